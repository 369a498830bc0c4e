#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "dsp/hall_reverb.h"

// One stereo sample through the hall at 48 kHz, fed with a cheap noise so the
// network is busy: at the default reverb mix (0.06) and frozen (mix 0); and
// the same in blocks of 64 through `process` at 48, 96 and 192 kHz, with this
// processor's kernels and with the portable ones; and in blocks of 32 (the
// runs a 32-frame host block gives) at 48 kHz, and in blocks of 1, 4 and 16.
namespace {

// Linear congruential noise in -0.5..0.5: no library call in the timed loop.
struct Noise {
    uint32_t state = 12345u;
    double next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state) / 4294967296.0 - 0.5;
    }
};

void runHall(benchmark::State& state, double mix) {
    qm::HallReverb hall;
    hall.prepare(48000.0);
    Noise noise;
    // Fill the network first so the timed samples see a running tail.
    for (int i = 0; i < 48000; ++i) {
        double x[2] = {noise.next(), noise.next()};
        hall.step(x, 0.06, 1.0);
    }
    for (auto _ : state) {
        double x[2] = {noise.next(), noise.next()};
        hall.step(x, mix, 1.0);
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations());
}

// The same through `process`, `block` (at most 64) samples a call, as the
// chain runs it.
void runProcess(benchmark::State& state, double rate, qm::simd::Level level = qm::simd::Level::Avx512,
                int block = 64) {
    qm::HallReverb hall;
    hall.prepare(rate);
    hall.useKernels(level);
    const qm::simd::Level used = std::min(qm::simd::detectedLevel(), level);
    state.SetLabel(used == qm::simd::Level::Avx512 ? "avx512" : "portable");
    Noise noise;
    double pairs[64][2];
    double mix[64], duck[64];
    for (int i = 0; i < 64; ++i) {
        mix[i] = 0.06;
        duck[i] = 1.0;
    }
    // Fill the network first so the timed samples see a running tail.
    for (int i = 0; i < static_cast<int>(rate) / 64; ++i) {
        for (auto& p : pairs) {
            p[0] = noise.next();
            p[1] = noise.next();
        }
        hall.process(&pairs[0][0], mix, duck, 64);
    }
    // Each timed call takes the next `block` pairs of a fresh 64, so a
    // block of 32 runs on the same noise as one of 64.
    const int perFill = 64 / block;
    int part = 0;
    for (auto _ : state) {
        if (part == 0) {
            for (auto& p : pairs) {
                p[0] = noise.next();
                p[1] = noise.next();
            }
        }
        hall.process(&pairs[part * block][0], mix, duck, block);
        benchmark::DoNotOptimize(pairs);
        part = part + 1 == perFill ? 0 : part + 1;
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["ns/sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * block * 1e-9,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HallReverbProcess64(benchmark::State& state) { runProcess(state, 48000.0); }
void BM_HallReverbProcess32(benchmark::State& state) {
    runProcess(state, 48000.0, qm::simd::Level::Avx512, 32);
}
// Argument: the rate in Hz. Per second of audio the cost should grow no
// faster than the rate.
void BM_HallReverbProcess64AtRate(benchmark::State& state) {
    runProcess(state, static_cast<double>(state.range(0)));
}

// Argument: the block in samples (a divisor of 64). Short runs show the
// hall's cost per run (its set-up and its recurrences' latency) apart from
// its cost per sample.
void BM_HallReverbProcessShort(benchmark::State& state) {
    runProcess(state, 48000.0, qm::simd::Level::Avx512, static_cast<int>(state.range(0)));
}

void BM_HallReverbProcess64Portable(benchmark::State& state) {
    runProcess(state, 48000.0, qm::simd::Level::Portable);
}

void BM_HallReverbStep(benchmark::State& state) { runHall(state, 0.06); }
void BM_HallReverbStepFrozen(benchmark::State& state) { runHall(state, 0.0); }

}  // namespace

BENCHMARK(BM_HallReverbStep);
BENCHMARK(BM_HallReverbStepFrozen);
BENCHMARK(BM_HallReverbProcess64);
BENCHMARK(BM_HallReverbProcess32);
BENCHMARK(BM_HallReverbProcess64Portable);
BENCHMARK(BM_HallReverbProcessShort)->ArgName("block")->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_HallReverbProcess64AtRate)->ArgName("rate")->Arg(96000)->Arg(192000);
