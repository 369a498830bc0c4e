// The whole plug-in as a host runs it: Quelm.component from the build tree,
// stereo, rendered with AudioUnitRender pulling a sung voice from the host's
// input callback. One benchmark per cell of the matrix
//   setup (defaults, "Glue On" at 100 %, low latency)
//   × rate (44.1, 48, 96, 192 kHz) × block (1, 32, 256, 512, 1024, 4096 frames),
// named "AudioUnitRender/<setup>/<rate>kHz/<block>".
// The ratio targets (every block size against 512 frames at 48 kHz, 192
// against 48 kHz) also have a paired form,
// "AudioUnitRenderPair/<setup>/<a>_vs_<b>": two instances take turns, about
// 96 ms of audio each, so both see the same state of a machine whose speed
// drifts; "ratio" is a's CPU time per second of audio over b's.
// Figures: CPU ms per second of audio ("ms/s"), the real-time factor ("xRT",
// seconds of audio per second of CPU) and ns per stereo sample
// ("ns/sample"). Each instance first renders half a second of the voice, so
// the pitch corrector has locked and the reverb and delay carry a tail; then
// one benchmark iteration renders the voice's whole loop (about 2 s) in
// blocks of the cell's size, so every cell measures the same sung phrase
// whatever its block size and however many iterations it runs.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/component_host.h"

namespace {

using qbench::Setup;

constexpr double kRates[] = {44100.0, 48000.0, 96000.0, 192000.0};
constexpr UInt32 kBlocks[] = {1, 32, 256, 512, 1024, 4096};
constexpr UInt32 kMaxFrames = 4096;
constexpr double kWarmUpSeconds = 0.5;

std::string rateName(double rate) {
    char text[16];
    std::snprintf(text, sizeof text, "%gkHz", rate / 1000.0);
    return text;
}

void renderCell(benchmark::State& state, Setup setup, double rate, UInt32 block) {
    qbench::LoopedVoice voice(rate);
    qbench::BenchUnit unit(kMaxFrames);
    if (!unit.create()) {
        state.SkipWithError("Quelm.component not found in the build tree");
        return;
    }
    if (unit.initialize(rate, kMaxFrames, setup, &voice) != noErr) {
        state.SkipWithError("Initialize failed");
        return;
    }
    const auto warmUpBlocks = static_cast<long>(kWarmUpSeconds * rate / block);
    for (long i = 0; i < warmUpBlocks; ++i) {
        if (unit.render(block) != noErr) {
            state.SkipWithError("render failed");
            return;
        }
    }
    const std::size_t loop = qbench::LoopedVoice::loopFrames(rate);
    bool failed = false;
    for (auto _ : state) {
        for (std::size_t done = 0; done < loop && !failed; done += block) {
            failed = unit.render(block) != noErr;
            benchmark::DoNotOptimize(unit.left());
            benchmark::ClobberMemory();
        }
        if (failed) {
            state.SkipWithError("render failed");
            break;
        }
    }
    const double samples = static_cast<double>(state.iterations()) * static_cast<double>(loop);
    const double audioSeconds = samples / rate;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    // Rate counters divide by the CPU time: (CPU s) / (audio s · 1e-3) is
    // CPU ms per second of audio.
    state.counters["ms/s"] = benchmark::Counter(audioSeconds * 1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["xRT"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["ns/sample"] = benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// This thread's CPU time, s.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Side {
    double rate;
    UInt32 block;
};

void renderPair(benchmark::State& state, Setup setup, Side a, Side b) {
    constexpr double kSliceSeconds = 0.096;  // whole 32- and 512-frame blocks at 48 and 192 kHz
    qbench::LoopedVoice voiceA(a.rate), voiceB(b.rate);
    qbench::BenchUnit unitA(kMaxFrames), unitB(kMaxFrames);
    if (!unitA.create() || !unitB.create()) {
        state.SkipWithError("Quelm.component not found in the build tree");
        return;
    }
    if (unitA.initialize(a.rate, kMaxFrames, setup, &voiceA) != noErr ||
        unitB.initialize(b.rate, kMaxFrames, setup, &voiceB) != noErr) {
        state.SkipWithError("Initialize failed");
        return;
    }
    bool failed = false;
    // One slice of whole blocks; its CPU seconds and audio seconds are added
    // to the side's totals (a block size that does not divide the slice
    // renders a little more or less audio, which is counted as it is).
    auto slice = [&failed](qbench::BenchUnit& unit, Side side, double seconds, double& cpu, double& audio) {
        const long blocks = std::max(1L, static_cast<long>(seconds * side.rate / side.block + 0.5));
        const double t0 = threadSeconds();
        for (long i = 0; i < blocks && !failed; ++i) {
            failed = unit.render(side.block) != noErr;
            benchmark::DoNotOptimize(unit.left());
            benchmark::ClobberMemory();
        }
        cpu += threadSeconds() - t0;
        audio += static_cast<double>(blocks) * side.block / side.rate;
    };
    double cpuA = 0.0, cpuB = 0.0, audioA = 0.0, audioB = 0.0;
    slice(unitA, a, kWarmUpSeconds, cpuA, audioA);
    slice(unitB, b, kWarmUpSeconds, cpuB, audioB);
    cpuA = cpuB = audioA = audioB = 0.0;
    for (auto _ : state) {
        for (int k = 0; k < 10; ++k) {  // about 1 s of audio on each side per iteration
            slice(unitA, a, kSliceSeconds, cpuA, audioA);
            slice(unitB, b, kSliceSeconds, cpuB, audioB);
        }
        if (failed) {
            state.SkipWithError("render failed");
            break;
        }
    }
    if (audioA > 0.0 && audioB > 0.0 && cpuB > 0.0) {
        state.counters["a ms/s"] = 1e3 * cpuA / audioA;
        state.counters["b ms/s"] = 1e3 * cpuB / audioB;
        state.counters["ratio"] = (cpuA / audioA) / (cpuB / audioB);
    }
}

const bool kRegistered = [] {
    for (const Setup setup : {Setup::Defaults, Setup::GlueOn100, Setup::LowLatency}) {
        for (const double rate : kRates) {
            for (const UInt32 block : kBlocks) {
                const std::string name = std::string("AudioUnitRender/") + qbench::setupName(setup) + "/" +
                                         rateName(rate) + "/" + std::to_string(block);
                benchmark::RegisterBenchmark(name.c_str(), renderCell, setup, rate, block)
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
    for (const Setup setup : {Setup::Defaults, Setup::GlueOn100, Setup::LowLatency}) {
        const std::string prefix = std::string("AudioUnitRenderPair/") + qbench::setupName(setup) + "/";
        for (const UInt32 block : kBlocks) {
            if (block == 512) continue;
            benchmark::RegisterBenchmark((prefix + "48kHz_" + std::to_string(block) + "_vs_48kHz_512").c_str(),
                                         renderPair, setup, Side{48000.0, block}, Side{48000.0, 512})
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark((prefix + "192kHz_512_vs_48kHz_512").c_str(), renderPair, setup,
                                     Side{192000.0, 512}, Side{48000.0, 512})
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
