#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "dsp/pitch_corrector.h"
#include "dsp/pitch_difference.h"
#include "dsp/simd_dispatch.h"
#include "tests/support/synthetic_voice.h"

// The pitch corrector on a sung voice: the whole per-sample step with tune
// on (the hop's analysis included, one every 2 ms) at 44.1, 48, 96 and
// 192 kHz, the same through the block `process` in the chain's 64-frame
// runs, and its stretch alone (no analyses); one analysis alone (voiced,
// and silent: the level sums only) and the difference function that
// dominates it at 48 kHz. Each runs with the portable kernels (simd:0), the
// AVX2 ones (simd:1) and the AVX-512 ones (simd:2), as far as the processor
// has them (the silent analysis uses no kernel: AVX-512 only).
// "ms_per_s" is CPU milliseconds per second of stereo audio (Google
// Benchmark prints it with an "s" unit); ns per stereo sample = 1e9 /
// items_per_second. Repeated runs report their minimum too, the figure least
// disturbed by other work on the machine.

namespace {

using qm::simd::Level;

// Two seconds of out-of-tune singing with vibrato, so that the corrector
// detects, retunes and splices as it does on a real vocal.
const std::vector<double>& voice(double rate) {
    static std::map<double, std::vector<double>> voices;
    auto& v = voices[rate];
    if (v.empty())
        v = qmtest::syntheticVoice(
            qmtest::melody({{62.4, 0.4}, {63.5, 0.35}, {57.7, 0.45}, {66.5, 0.3}, {71.5, 0.5}}), 2.0, rate,
            qmtest::VoiceShape{}.withVibrato(5.5, 30.0));
    return v;
}

// A corrector half a second into the voice, with the given kernels.
std::unique_ptr<qm::PitchCorrector> warmedUp(double rate, Level level) {
    qm::simd::capLevel(level);
    auto pc = std::make_unique<qm::PitchCorrector>();
    pc->prepare(rate);
    qm::simd::capLevel(Level::Avx512);
    const auto& v = voice(rate);
    for (size_t i = 0; i < v.size() / 4; ++i) {
        double frame[2] = {v[i], v[i]};
        pc->step(frame, true, 9, 0);
    }
    return pc;
}

// The kernel level asked for by an argument (0 portable, 1 AVX2, 2 AVX-512),
// no higher than this processor has.
Level levelArg(const benchmark::State& state, int index) {
    const auto asked = static_cast<Level>(state.range(index));
    return asked < qm::simd::detectedLevel() ? asked : qm::simd::detectedLevel();
}

// The chain runs with denormals flushed to zero; so do these benchmarks.
struct FlushToZero {
#if defined(__SSE2__)
    unsigned saved = _mm_getcsr();
    FlushToZero() { _mm_setcsr(saved | 0x8040); }  // flush-to-zero and denormals-are-zero
    ~FlushToZero() { _mm_setcsr(saved); }
#endif
};

void perSecondOfAudio(benchmark::State& state, double rate) {
    state.SetItemsProcessed(state.iterations());
    // time / (iterations / (rate * 1000)) = CPU ms per second of audio.
    state.counters["ms_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) / (rate * 1000.0),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

double minimum(const std::vector<double>& v) {
    double m = v.empty() ? 0.0 : v[0];
    for (const double x : v) m = x < m ? x : m;
    return m;
}

// Arguments: rate in Hz, kernel level.
void BM_PitchStepTuneOn(benchmark::State& state) {
    [[maybe_unused]] FlushToZero flush;
    const double rate = static_cast<double>(state.range(0));
    const Level level = levelArg(state, 1);
    auto pc = warmedUp(rate, level);
    const auto& v = voice(rate);
    size_t i = 0;
    for (auto _ : state) {
        double frame[2] = {v[i], v[i]};
        pc->step(frame, true, 9, 0);
        benchmark::DoNotOptimize(frame);
        if (++i == v.size()) i = 0;
    }
    perSecondOfAudio(state, rate);
    state.SetLabel(qm::simd::levelName(level));
}

// The voice through `pc` in calls of 64 frames, tune on in A minor; items
// are stereo samples, with the CPU per second of audio beside them.
void processVoice(benchmark::State& state, qm::PitchCorrector& pc, double rate, Level level) {
    constexpr int kFrames = 64;
    const auto& v = voice(rate);
    double pairs[2 * kFrames];
    size_t i = 0;
    for (auto _ : state) {
        for (int j = 0; j < kFrames; ++j) {
            pairs[2 * j] = pairs[2 * j + 1] = v[i];
            if (++i == v.size()) i = 0;
        }
        pc.process(pairs, kFrames, true, 9, 0);
        benchmark::DoNotOptimize(pairs);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["ms_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames / (rate * 1000.0),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(qm::simd::levelName(level));
}

// Arguments: rate in Hz, kernel level; 64 frames per call, as the chain runs it.
void BM_PitchProcessTuneOn(benchmark::State& state) {
    [[maybe_unused]] FlushToZero flush;
    const double rate = static_cast<double>(state.range(0));
    const Level level = levelArg(state, 1);
    auto pc = warmedUp(rate, level);
    processVoice(state, *pc, rate, level);
}

// Arguments: kernel level; 48 kHz, 64 frames per call. The stretch alone:
// after the warm-up the analyses stop (the hop is pushed out of reach), so
// the detector's last pitch and correction hold, and every call is the
// conditioning, the retune smoothing, the head movement with its splices and
// the reads of 64 frames.
void BM_PitchStretch48k(benchmark::State& state) {
    constexpr double kRate = 48000.0;
    [[maybe_unused]] FlushToZero flush;
    const Level level = levelArg(state, 0);
    auto pc = warmedUp(kRate, level);
    pc->hop = 1 << 30;
    processVoice(state, *pc, kRate, level);
}

// Arguments: frames per call; 48 kHz with the best kernels. The chain hands
// the corrector its host's block (up to its own chunk), so the cost per
// frame at a short block shows what each call costs beyond its frames.
void BM_PitchProcessBlockSize48k(benchmark::State& state) {
    constexpr double kRate = 48000.0;
    [[maybe_unused]] FlushToZero flush;
    const int frames = static_cast<int>(state.range(0));
    auto pc = warmedUp(kRate, qm::simd::detectedLevel());
    const auto& v = voice(kRate);
    std::vector<double> pairs(2 * static_cast<size_t>(frames));
    size_t i = 0;
    for (auto _ : state) {
        for (int j = 0; j < frames; ++j) {
            pairs[2 * static_cast<size_t>(j)] = pairs[2 * static_cast<size_t>(j) + 1] = v[i];
            if (++i == v.size()) i = 0;
        }
        pc->process(pairs.data(), frames, true, 9, 0);
        benchmark::DoNotOptimize(pairs.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

void BM_PitchAnalyze48k(benchmark::State& state) {
    const Level level = levelArg(state, 0);
    auto pc = warmedUp(48000.0, level);
    for (auto _ : state) {
        auto result = pc->analyze(9, 0);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(qm::simd::levelName(level));
}

// One analysis of a silent hop: only the level and sibilance sums run (the
// serial chain of 384 pair adds that every analysis starts with), so this is
// their cost and the floor under any voiced analysis.
void BM_PitchAnalyzeSilence48k(benchmark::State& state) {
    const Level level = levelArg(state, 0);
    auto pc = warmedUp(48000.0, level);
    for (int i = 0; i < 2 * pc->energyWin; ++i) {
        double frame[2] = {0.0, 0.0};
        pc->step(frame, true, 9, 0);
    }
    for (auto _ : state) {
        auto result = pc->analyze(9, 0);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(qm::simd::levelName(level));
}

// The difference function alone over the 48 kHz sizes: 686 lags of 240 terms.
void BM_PitchDifference48k(benchmark::State& state) {
    const Level level = levelArg(state, 0);
    const qm::PitchDifferenceKernel kernel = qm::pitchDifferenceKernel(level);
    std::vector<float> x(qm::PitchCorrector::kBandFloatSize);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(voice(48000.0)[i + 20000]);
    std::vector<double> d(qm::PitchCorrector::kCmndfSize);
    for (auto _ : state) {
        kernel(x.data(), 240, 2, 1, 686, d.data());
        benchmark::DoNotOptimize(d.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(qm::simd::levelName(level));
}

}  // namespace

BENCHMARK(BM_PitchStepTuneOn)
    ->ArgNames({"rate", "simd"})
    ->ArgsProduct({{44100, 48000, 96000, 192000}, {2, 1, 0}})
    ->ComputeStatistics("min", minimum);
BENCHMARK(BM_PitchProcessTuneOn)
    ->ArgNames({"rate", "simd"})
    ->ArgsProduct({{44100, 48000, 96000, 192000}, {2, 1, 0}})
    ->ComputeStatistics("min", minimum);
BENCHMARK(BM_PitchStretch48k)->ArgName("simd")->Arg(2)->Arg(1)->Arg(0)->ComputeStatistics("min", minimum);
BENCHMARK(BM_PitchProcessBlockSize48k)->ArgName("frames")->Arg(32)->Arg(512)->ComputeStatistics("min", minimum);
BENCHMARK(BM_PitchAnalyze48k)->ArgName("simd")->Arg(2)->Arg(1)->Arg(0)->ComputeStatistics("min", minimum);
BENCHMARK(BM_PitchAnalyzeSilence48k)->ArgName("simd")->Arg(2)->ComputeStatistics("min", minimum);
BENCHMARK(BM_PitchDifference48k)->ArgName("simd")->Arg(2)->Arg(1)->Arg(0)->ComputeStatistics("min", minimum);
