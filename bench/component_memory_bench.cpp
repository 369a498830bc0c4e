// The memory of one instance at 44.1, 48, 96 and 192 kHz, object plus heap:
// the allocator's bytes in use (glibc's mallinfo2: every arena plus the
// mmap'ed blocks, chunk headers included) from before the instance is opened
// to after Initialize, with stereo formats and a 4096-frame limit.
// Counters (bytes): "instance_bytes" after Initialize, "open_bytes" after
// open alone (the record and the engine objects), "left_after_dispose" what
// stays in use once the instance is disposed (0 when nothing leaks).
// A first instance is opened and disposed beforehand, so what the process
// builds once and keeps (the glue's oversampling tables, the registry) is not
// counted per instance. One iteration per run: this is a measurement of
// size, not of time.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <string>

#include "bench/component_host.h"

namespace {

using qbench::Setup;

constexpr UInt32 kMaxFrames = 4096;

double heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks) + static_cast<double>(m.hblkhd);
}

void instanceMemory(benchmark::State& state, double rate) {
    {
        qbench::BenchUnit first(kMaxFrames);
        if (!first.create() || first.initialize(rate, kMaxFrames, Setup::Defaults, nullptr) != noErr) {
            state.SkipWithError("Quelm.component not found or Initialize failed");
            return;
        }
    }
    double opened = 0, initialized = 0, left = 0;
    for (auto _ : state) {
        qbench::BenchUnit unit(kMaxFrames);
        const double before = heapInUse();
        if (!unit.create()) {
            state.SkipWithError("no instance");
            break;
        }
        opened = heapInUse() - before;
        if (unit.initialize(rate, kMaxFrames, Setup::Defaults, nullptr) != noErr) {
            state.SkipWithError("Initialize failed");
            break;
        }
        initialized = heapInUse() - before;
        unit.dispose();
        left = heapInUse() - before;
    }
    state.counters["instance_bytes"] = initialized;
    state.counters["open_bytes"] = opened;
    state.counters["left_after_dispose"] = left;
}

const bool kRegistered = [] {
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        char name[48];
        std::snprintf(name, sizeof name, "InstanceMemory/%gkHz", rate / 1000.0);
        benchmark::RegisterBenchmark(name, instanceMemory, rate)->Iterations(1)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
