#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "dsp/lofi_delay.h"

// One stereo sample through the lo-fi delay at 48 kHz, 120 bpm, dotted 1/8,
// on a steady noise input (so that nothing decays into denormals), at the
// default mix 0.05 and at mix 0 (ring and filters still run, no mixing).
static void BM_LoFiDelayStep(benchmark::State& state) {
    const double mix = static_cast<double>(state.range(0)) / 100.0;
    qm::LoFiDelay d;
    d.prepare(48000.0);
    std::vector<double> input(4096);
    uint32_t seed = 1;
    for (auto& v : input) {
        seed = seed * 1664525u + 1013904223u;
        v = 0.3 * (static_cast<double>(seed) / 2147483648.0 - 1.0);
    }
    size_t i = 0;
    for (auto _ : state) {
        double x[2] = {input[i], -input[i]};
        d.step(x, mix, 120.0, 2, 1.0);
        benchmark::DoNotOptimize(x);
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoFiDelayStep)->Arg(5)->Arg(0);

// The processor's vector level, as the signal path's dispatch finds it (this
// benchmark links the delay alone), no higher than `cap`.
static qm::simd::Level levelUpTo(qm::simd::Level cap) {
    using qm::simd::Level;
    Level level = Level::Portable;
#if QM_SIMD_X86
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) level = Level::Avx2;
    if (level == Level::Avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        level = Level::Avx512;
#endif
    return level < cap ? level : cap;
}

// The same at the default mix through `process`, `frames` samples a call, as
// the chain runs it, with the kernels of a vector level (0 portable, 1 AVX2,
// 2 AVX-512; lowered to what the processor has).
static void processRuns(benchmark::State& state, int frames) {
    qm::LoFiDelay d;
    d.prepare(48000.0);
    const qm::simd::Level level = levelUpTo(static_cast<qm::simd::Level>(state.range(0)));
    d.useVectorKernels(level);
    static const char* const kNames[] = {"portable", "avx2", "avx512"};
    state.SetLabel(kNames[static_cast<int>(level)]);
    std::vector<double> input(4096);
    uint32_t seed = 1;
    for (auto& v : input) {
        seed = seed * 1664525u + 1013904223u;
        v = 0.3 * (static_cast<double>(seed) / 2147483648.0 - 1.0);
    }
    double pairs[64][2];
    double mix[64], duck[64];
    for (int i = 0; i < 64; ++i) {
        mix[i] = 0.05;
        duck[i] = 1.0;
    }
    size_t i = 0;
    for (auto _ : state) {
        for (int t = 0; t < frames; ++t) {
            pairs[t][0] = input[i];
            pairs[t][1] = -input[i];
            i = (i + 1) & 4095;
        }
        d.process(&pairs[0][0], mix, 120.0, 2, duck, frames);
        benchmark::DoNotOptimize(pairs);
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["ns/sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * frames * 1e-9,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 64 samples a call (the chain's run length) and 32 (a small host block).
static void BM_LoFiDelayProcess64(benchmark::State& state) { processRuns(state, 64); }
static void BM_LoFiDelayProcess32(benchmark::State& state) { processRuns(state, 32); }
BENCHMARK(BM_LoFiDelayProcess64)->Arg(2)->Arg(1)->Arg(0);
BENCHMARK(BM_LoFiDelayProcess32)->Arg(2)->Arg(1)->Arg(0);
