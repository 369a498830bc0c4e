#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "dsp/pitch_corrector.h"
#include "dsp/pitch_difference.h"
#include "tests/support/synthetic_voice.h"

// The pitch corrector at 48 kHz on a sung voice: the whole per-sample step
// with tune on (the hop's analysis included, one in 96 samples), one analysis
// alone, and the difference function that dominates it.

namespace {

constexpr double kRate = 48000.0;

// Two seconds of out-of-tune singing with vibrato, so that the corrector
// detects, retunes and splices as it does on a real vocal.
const std::vector<double>& voice() {
    static const std::vector<double> v = qmtest::syntheticVoice(
        qmtest::melody({{62.4, 0.4}, {63.5, 0.35}, {57.7, 0.45}, {66.5, 0.3}, {71.5, 0.5}}), 2.0, kRate,
        qmtest::VoiceShape{}.withVibrato(5.5, 30.0));
    return v;
}

std::unique_ptr<qm::PitchCorrector> warmedUp() {
    auto pc = std::make_unique<qm::PitchCorrector>();
    pc->prepare(kRate);
    for (size_t i = 0; i < 24000; ++i) {
        double frame[2] = {voice()[i], voice()[i]};
        pc->step(frame, true, 9, 0);
    }
    return pc;
}

}  // namespace

// ns per stereo sample = 1e9 / items_per_second.
static void BM_PitchStepTuneOn48k(benchmark::State& state) {
    auto pc = warmedUp();
    const auto& v = voice();
    size_t i = 0;
    for (auto _ : state) {
        double frame[2] = {v[i], v[i]};
        pc->step(frame, true, 9, 0);
        benchmark::DoNotOptimize(frame);
        if (++i == v.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PitchStepTuneOn48k);

static void BM_PitchAnalyze48k(benchmark::State& state) {
    auto pc = warmedUp();
    for (auto _ : state) {
        auto result = pc->analyze(9, 0);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PitchAnalyze48k);

// The difference function alone over the 48 kHz sizes: 686 lags of 240 terms.
static void BM_PitchDifference48k(benchmark::State& state) {
    std::vector<float> x(qm::PitchCorrector::kScratchSize);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(voice()[i + 20000]);
    std::vector<double> d(qm::PitchCorrector::kCmndfSize);
    for (auto _ : state) {
        qm::pitchDifference(x.data(), 240, 2, 686, d.data());
        benchmark::DoNotOptimize(d.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PitchDifference48k);
