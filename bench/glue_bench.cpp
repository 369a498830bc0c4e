#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/glue.h"

// One stereo sample through the glue at 48 kHz, switched on, at glue amounts
// 0, 0.5 and 1 (the argument is the amount in percent); plus the bypassed
// stage. The input is a vocal-level two-tone signal that never decays, so
// no subnormal numbers arise (the plug-in also runs with flush-to-zero).
namespace {

std::vector<double> testInput() {
    std::vector<double> in(2 * 4096);
    for (size_t i = 0; i < 4096; ++i) {
        const double t = static_cast<double>(i);
        in[2 * i] = 0.3 * std::sin(0.0613 * t) + 0.1 * std::sin(0.71 * t);
        in[2 * i + 1] = 0.3 * std::sin(0.0577 * t) + 0.1 * std::sin(0.83 * t);
    }
    return in;
}

void runGlue(benchmark::State& state, bool on) {
    const std::vector<double> in = testInput();
    hsg::Glue glue;
    glue.enable = on ? 1.0 : 0.0;
    glue.amount = static_cast<double>(state.range(0)) / 100.0;
    glue.prepare(48000.0);
    size_t i = 0;
    for (auto _ : state) {
        double x[2] = {in[2 * i], in[2 * i + 1]};
        glue.step(x);
        benchmark::DoNotOptimize(x);
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GlueStepOn(benchmark::State& state) { runGlue(state, true); }
void BM_GlueStepBypassed(benchmark::State& state) { runGlue(state, false); }

}  // namespace

BENCHMARK(BM_GlueStepOn)->Arg(0)->Arg(50)->Arg(100);
BENCHMARK(BM_GlueStepBypassed)->Arg(50);
