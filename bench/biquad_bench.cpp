#include <benchmark/benchmark.h>

#include "dsp/biquad.h"
#include "dsp/delay_line.h"

// One stereo sample through one biquad section, and one push plus read of a
// delay line, at 48 kHz.
static void BM_BiquadStereoStep(benchmark::State& state) {
    qm::BQ f;
    f.set("hs", 48000.0, 4816.871, 6.6059, 0.4936);
    double x = 0.1;
    for (auto _ : state) {
        x = f.step(x, 0) * 0.5 + 0.1;
        x = f.step(x, 1) * 0.5 + 0.1;
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BiquadStereoStep);

static void BM_DelayLinePushRead(benchmark::State& state) {
    qm::DelayLine d;
    d.allocate(4800, 16);
    double x = 0.1;
    for (auto _ : state) {
        d.push(x, -x);
        x = d.readLeft(4800) + d.readRight(4800) + 0.1;
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DelayLinePushRead);
