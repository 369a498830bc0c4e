// What `quelm process` and `quelm demo` tell the user about each file:
// levels in and out, latency, the largest gain reduction of every stage, the
// suggested key, the median pitch deviation the plug-in measured, the speed.
// As text for people and as JSON for scripts (--json).
//
// Plain data and pure formatting functions.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "host/json_writer.h"
#include "host/loudness_meter.h"

namespace qh {

// The stages whose largest reduction the report lists, in this order; AIR is
// the high shelf's energy gain, shown with them as the strip shows it.
constexpr std::array<const char*, 9> kStageLabels = {"PUNCH",    "DE-ESS",   "LIMIT",     "GATE", "FX DUCK",
                                                      "GLUE low", "GLUE mid", "GLUE high", "AIR"};

struct FileReport {
    std::string input, output;
    int exitStatus = 0;  // kExitOk, or the failure's status
    std::string error;   // why it failed, naming the file

    int sampleRate = 0;
    int channels = 0;
    int64_t inputFrames = 0, outputFrames = 0, tailFrames = 0;
    int latencySamples = 0;
    bool compensated = true;
    bool bypass = false;
    Levels in{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL}, out{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    std::array<double, kStageLabels.size()> largestDb{};
    int keyCode = 0;          // 0 none, 1..12 major, 13..24 minor
    double keyProgress = 0;   // 0..1
    double medianCents = NAN; // median |cents| of voiced blocks; NaN when none
    int64_t voicedBlocks = 0;
    double speed = 0;         // audio seconds per second of wall time
};

// "A minor", "C# major"; "" for code 0.
std::string keyName(int code);
// keyName, or "not enough singing yet (45 %)", or "no clear key".
std::string keyText(int code, double progress);

std::string formatReport(const FileReport& report);
void writeReportJson(JsonWriter& json, const FileReport& report);

}  // namespace qh
