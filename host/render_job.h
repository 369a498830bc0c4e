// One file through one fresh instance of the component: read the input at its
// own rate, render it through AudioUnitRender with this host's input callback
// and host callbacks, trim the reported latency (unless told not to), render
// on into silence until the output has stayed below -90 dBFS for 100 ms (at
// most the tail limit), and write the result atomically in the input's format.
//
// Life cycle: renderFile() runs on a worker thread and owns everything it
// creates; it never throws: a failure comes back in the report. Progress is
// published through atomics for the main thread's display.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "host/file_report.h"
#include "host/instance_setup.h"

namespace qh {

struct RenderSettings {
    double bpm = 120;             // reported by the beat-and-tempo callback
    uint32_t blockFrames = 512;   // render size, 1..4096
    bool bypass = false;          // the component's own bypass
    bool compensate = true;       // trim the latency from the start
    double tailSeconds = 10;      // longest render after the input ends
    std::vector<int> channels;    // zero-based channels to take from the file; empty: all
};

struct RenderProgress {
    std::atomic<int64_t> framesDone{0};      // output frames written
    std::atomic<int64_t> framesExpected{0};  // the input's length; 0 until known
    std::atomic<int> sampleRate{0};
    std::atomic<bool> running{false};
    std::atomic<bool> finished{false};
};

FileReport renderFile(AudioComponent component, const InstanceSetup& setup, const RenderSettings& settings,
                      const std::string& input, const std::string& output, RenderProgress& progress);

}  // namespace qh
