#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/pitch_difference.h"
#include "dsp/simd_dispatch.h"

// The pitch detector's difference function alone, with the sizes the
// corrector uses at each rate (window terms, window stride, largest lag), for
// each kernel (simd: 0 portable, 1 AVX2, 2 AVX-512, as far as the processor
// has them). The corrector hands the kernel a window that starts one float
// further on at every sample, so the start moves through all sixteen float
// alignments here as it does there. The time is that of one analysis;
// "lag_terms_per_ns" is the lags times the terms summed, per nanosecond.

namespace {

using qm::simd::Level;

struct Sizes {
    int terms, stride, maxLag;
};

// The corrector's sizes: anaWin / decim terms with stride decim, lags 1..maxLag.
Sizes sizesAt(int rate) {
    const double fs = rate;
    const int anaWin = std::clamp(static_cast<int>(std::lround(0.01 * fs)), 220, 1920);
    const int decim = std::max(static_cast<int>(std::lround(fs / 24000.0)), 1);
    const int minLag = std::max(static_cast<int>(std::lround(fs / 1000.0)), 16);
    const int maxLag = std::min(std::max(static_cast<int>(std::lround(fs / 70.0)), minLag + 32), 2040);
    return {anaWin / decim, decim, maxLag};
}

Level levelArg(const benchmark::State& state, int index) {
    const auto asked = static_cast<Level>(state.range(index));
    return asked < qm::simd::detectedLevel() ? asked : qm::simd::detectedLevel();
}

void BM_DifferenceKernel(benchmark::State& state) {
    const Sizes s = sizesAt(static_cast<int>(state.range(0)));
    const Level level = levelArg(state, 1);
    const qm::PitchDifferenceKernel kernel = qm::pitchDifferenceKernel(level);
    constexpr int kAlignments = 16;
    // A band-limited, voice-like signal; the kernel's cost does not depend on it.
    std::vector<float> x(static_cast<size_t>((s.terms - 1) * s.stride + s.maxLag + 1 + kAlignments));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(0.3 * std::sin(0.031 * i) + 0.1 * std::sin(0.173 * i + 1.0));
    std::vector<double> d(static_cast<size_t>(s.maxLag) + 1);
    int offset = 0;
    for (auto _ : state) {
        kernel(x.data() + offset, s.terms, s.stride, 1, s.maxLag, d.data());
        benchmark::DoNotOptimize(d.data());
        benchmark::ClobberMemory();
        offset = (offset + 1) & (kAlignments - 1);
    }
    const double lagTerms = static_cast<double>(s.terms) * s.maxLag;
    state.counters["lag_terms_per_ns"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * lagTerms * 1e-9, benchmark::Counter::kIsRate);
    state.SetLabel(qm::simd::levelName(level));
}

}  // namespace

BENCHMARK(BM_DifferenceKernel)
    ->ArgNames({"rate", "simd"})
    ->ArgsProduct({{22050, 44100, 48000, 96000, 176400, 192000}, {2, 1, 0}});
