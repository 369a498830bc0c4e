#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/glue.h"
#include "dsp/simd_dispatch.h"

// One stereo sample through the glue at 48 kHz, switched on, at glue amounts
// 0, 0.5 and 1 (the first argument is the amount in percent), with the
// kernels this processor gets (simd:1), with the portable ones (simd:0) and,
// for the block process, with the AVX2 ones where the processor has more
// (simd:2);
// plus the bypassed stage. The input is a vocal-level two-tone signal that
// never decays, so no subnormal numbers arise (the plug-in also runs with
// flush-to-zero). "ms_per_s" is CPU milliseconds per second of stereo audio
// (Google Benchmark prints it with an "s" unit); repeated runs also report
// their minimum, the figure least disturbed by other work on the machine.
namespace {

using qm::simd::Level;

constexpr double kRate = 48000.0;

// The kernel level a benchmark's second argument asks for.
Level levelFor(long arg) {
    const Level best = qm::simd::detectedLevel();
    if (arg == 0) return Level::Portable;
    if (arg == 2 && best > Level::Avx2) return Level::Avx2;
    return best;
}

std::vector<double> testInput() {
    std::vector<double> in(2 * 4096);
    for (size_t i = 0; i < 4096; ++i) {
        const double t = static_cast<double>(i);
        in[2 * i] = 0.3 * std::sin(0.0613 * t) + 0.1 * std::sin(0.71 * t);
        in[2 * i + 1] = 0.3 * std::sin(0.0577 * t) + 0.1 * std::sin(0.83 * t);
    }
    return in;
}

double minimum(const std::vector<double>& v) {
    double m = v.empty() ? 0.0 : v[0];
    for (const double x : v) m = x < m ? x : m;
    return m;
}

void runGlue(benchmark::State& state, bool on) {
    const std::vector<double> in = testInput();
    const Level level = levelFor(state.range(1));
    auto glue = std::make_unique<hsg::Glue>();
    glue->enable = on ? 1.0 : 0.0;
    glue->amount = static_cast<double>(state.range(0)) / 100.0;
    qm::simd::capLevel(level);
    glue->prepare(kRate);
    qm::simd::capLevel(Level::Avx512);
    size_t i = 0;
    for (auto _ : state) {
        double x[2] = {in[2 * i], in[2 * i + 1]};
        glue->step(x);
        benchmark::DoNotOptimize(x);
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["ms_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) / (kRate * 1000.0),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(qm::simd::levelName(level));
}

void BM_GlueStepOn(benchmark::State& state) { runGlue(state, true); }
void BM_GlueStepBypassed(benchmark::State& state) { runGlue(state, false); }

// The same through `process` in the chain's 64-sample chunks; one iteration
// is one chunk, items are stereo samples.
void runProcess(benchmark::State& state, int kChunk, bool on = true) {
    const std::vector<double> in = testInput();
    const Level level = levelFor(state.range(1));
    auto glue = std::make_unique<hsg::Glue>();
    glue->enable = on ? 1.0 : 0.0;
    glue->amount = static_cast<double>(state.range(0)) / 100.0;
    qm::simd::capLevel(level);
    glue->prepare(kRate);
    qm::simd::capLevel(Level::Avx512);
    std::vector<double> pairs(2 * kChunk), enableAfter(kChunk), amountAfter(kChunk);
    size_t i = 0;
    for (auto _ : state) {
        const auto from = in.begin() + static_cast<long>(2 * i);
        std::copy(from, from + 2 * kChunk, pairs.begin());
        glue->process(pairs.data(), kChunk, enableAfter.data(), amountAfter.data());
        benchmark::DoNotOptimize(pairs.data());
        i += kChunk;
        if (i + kChunk > 4096) i = 0;
    }
    state.SetItemsProcessed(state.iterations() * kChunk);
    state.counters["ms_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kChunk / (kRate * 1000.0),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(qm::simd::levelName(level));
}

void BM_GlueProcessOn(benchmark::State& state) { runProcess(state, 64); }
// Switched off (the defaults): the 40-sample delay and the smoothed values
// the chain's trim reads, over 64-sample chunks.
void BM_GlueProcessBypassed(benchmark::State& state) { runProcess(state, 64, false); }

// Hosts that cut the render into short slices: chunks of 1 to 56 samples
// (the third argument) at amount 100 %; 32 is every run of a 32-frame host
// block, 36, 48 and 56 the last run of a 100-, 240- and 120-frame one, and
// 100 such a block whole (a run of 64, then one of 36).
void BM_GlueProcessShort(benchmark::State& state) { runProcess(state, static_cast<int>(state.range(2))); }

// The gain computer alone over the chain's 64-sample chunks at amount 100 %
// (one row for the block, as while the amount has settled): detector bands
// of the test input, ns per stereo sample.
void BM_GlueGainsBlock(benchmark::State& state) {
    const std::vector<double> in = testInput();
    const hsg::GlueKernels k = hsg::glueKernels(levelFor(state.range(0)));
    hsg::GlueSplitCoefs coefs;
    coefs.design(kRate);
    hsg::GlueSplitState split{};
    constexpr int kChunk = hsg::kGlueMaxRun;
    std::vector<double[hsg::kGlueBands][2]> audio(4096), detect(4096), sat(4096);
    for (int i = 0; i < 4096; i += kChunk)
        hsg::glueSplitBlockPortable(coefs, split, in.data() + 2 * i, kChunk, &audio[i], &detect[i], &sat[i]);
    hsg::GlueDetectorCoefs detector;
    for (int b = 0; b < hsg::kGlueBands; ++b) {
        detector.attack[b] = 0.02;
        detector.release[b] = 1e-4;
        detector.smooth[b] = 0.004;
    }
    const hsg::GlueRow row = hsg::glueRow(1.0);
    const double fade[kChunk] = {};
    hsg::GlueEnvelopes env{};
    float grDb[hsg::kGlueBands] = {};
    hsg::GlueBandGains gains[kChunk];
    size_t i = 0;
    for (auto _ : state) {
        k.gainsBlock(&detect[i], hsg::GlueRows{&row, 0}, fade, kChunk, detector, env, grDb, gains);
        benchmark::DoNotOptimize(gains);
        i = (i + kChunk) & 4095;
    }
    state.SetItemsProcessed(state.iterations() * kChunk);
    state.SetLabel(qm::simd::levelName(levelFor(state.range(0))));
}

// The three band splits alone over 64-sample chunks, ns per stereo sample.
void BM_GlueSplitBlock(benchmark::State& state) {
    const std::vector<double> in = testInput();
    const hsg::GlueKernels k = hsg::glueKernels(levelFor(state.range(0)));
    hsg::GlueSplitCoefs coefs;
    coefs.design(kRate);
    hsg::GlueSplitState split{};
    constexpr int kChunk = hsg::kGlueMaxRun;
    double audio[kChunk][hsg::kGlueBands][2], detect[kChunk][hsg::kGlueBands][2], sat[kChunk][hsg::kGlueBands][2];
    size_t i = 0;
    for (auto _ : state) {
        k.splitBlock(coefs, split, in.data() + 2 * i, kChunk, audio, detect, sat);
        benchmark::DoNotOptimize(audio);
        benchmark::DoNotOptimize(detect);
        benchmark::DoNotOptimize(sat);
        i = (i + kChunk) & 4095;
    }
    state.SetItemsProcessed(state.iterations() * kChunk);
    state.SetLabel(qm::simd::levelName(levelFor(state.range(0))));
}

}  // namespace

BENCHMARK(BM_GlueSplitBlock)->ArgNames({"simd"})->Args({1})->Args({2})->Args({0})->ComputeStatistics("min", minimum);
BENCHMARK(BM_GlueGainsBlock)->ArgNames({"simd"})->Args({1})->Args({0})->ComputeStatistics("min", minimum);
BENCHMARK(BM_GlueStepOn)
    ->ArgNames({"amount", "simd"})
    ->ArgsProduct({{0, 50, 100}, {1, 0}})
    ->ComputeStatistics("min", minimum);
BENCHMARK(BM_GlueProcessOn)
    ->ArgNames({"amount", "simd"})
    ->ArgsProduct({{0, 50, 100}, {1, 2, 0}})
    ->ComputeStatistics("min", minimum);
BENCHMARK(BM_GlueProcessShort)
    ->ArgNames({"amount", "simd", "chunk"})
    ->ArgsProduct({{100}, {1}, {1, 2, 4, 8, 16, 24, 32, 36, 40, 48, 56, 100}})
    ->ComputeStatistics("min", minimum);
BENCHMARK(BM_GlueProcessBypassed)->ArgNames({"amount", "simd"})->Args({50, 1})->ComputeStatistics("min", minimum);
BENCHMARK(BM_GlueStepBypassed)->ArgNames({"amount", "simd"})->Args({50, 1})->ComputeStatistics("min", minimum);
