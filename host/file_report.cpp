/*
 * Turns one FileReport into aligned text or a JSON object. Both forms start with the paths and,
 * when exitStatus is nonzero, end after the error, so the measurements are used only for files
 * that succeeded. A successful report needs a positive sampleRate, because frame counts and
 * latency are divided by it. The key's wording comes from the same function in both forms, so they
 * agree.
 */
#include "host/file_report.h"

#include <cstdio>

namespace qh {

namespace {

// Semitones upward from C, spelled with sharps; the order must match the key codes.
constexpr const char* kTonics[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// v with `decimals` decimals, right-aligned in `width` characters.
std::string fixed(double v, int decimals, int width = 0) {
    // A result longer than 63 characters is cut short, not written past the buffer.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
    return buf;
}

// "-6.0 dBFS", or "-inf dBFS" for silence.
std::string level(double db, const char* unit) {
    // The literal is six characters wide, like "  -6.0", so the columns stay aligned. NaN and
    // positive infinity also print as -inf.
    return (std::isfinite(db) ? fixed(db, 1, 6) : std::string("  -inf")) + " " + unit;
}

void writeLevels(JsonWriter& json, const char* key, const Levels& l) {
    json.beginObject(key)
        .value("peakDbfs", l.peakDb)
        .value("truePeakDbtp", l.truePeakDb)
        .value("loudnessLufs", l.loudnessLufs)
        .endObject();
}

}  // namespace

// Code 10 gives kTonics[9], "A major", and code 22 gives the same entry as "A minor". Codes
// outside 1..24 give an empty string.
std::string keyName(int code) {
    if (code >= 1 && code <= 12) return std::string(kTonics[code - 1]) + " major";
    if (code >= 13 && code <= 24) return std::string(kTonics[code - 13]) + " minor";
    return "";
}

// A valid code wins even while progress is below 1. The floor keeps 0.999 at 99 %, where plain
// rounding would show 100 % for an unfinished estimate.
std::string keyText(int code, double progress) {
    if (code >= 1 && code <= 24) return keyName(code);
    if (progress < 1.0) return "not enough singing yet (" + fixed(std::floor(progress * 100), 0) + " %)";
    return "no clear key";
}

std::string formatReport(const FileReport& r) {
    std::string t = r.input + " -> " + r.output + "\n";
    if (r.exitStatus != 0) return t + "  failed: " + r.error + "\n";
    const double rate = r.sampleRate;
    t += "  format          " + std::to_string(r.sampleRate) + " Hz, " + (r.channels == 1 ? "mono" : "stereo") +
         ", " + fixed(double(r.inputFrames) / rate, 2) + " s" + " in, " +
         fixed(double(r.outputFrames) / rate, 2) + " s" + " out (tail " + fixed(double(r.tailFrames) / rate, 2) + " s" +
         ")" + (r.bypass ? ", bypassed" : "") + "\n";
    t += "                  peak         true peak    loudness\n";
    t += "  input        " + level(r.in.peakDb, "dBFS") + "  " + level(r.in.truePeakDb, "dBTP") + "  " +
         level(r.in.loudnessLufs, "LUFS") + "\n";
    t += "  output       " + level(r.out.peakDb, "dBFS") + "  " + level(r.out.truePeakDb, "dBTP") + "  " +
         level(r.out.loudnessLufs, "LUFS") + "\n";
    // The factor 1000.0 makes this floating-point arithmetic: 480 samples at 48000 Hz print as
    // 10.00 ms.
    t += "  latency         " + std::to_string(r.latencySamples) + " samples (" +
         fixed(1000.0 * r.latencySamples / rate, 2) + " ms" + "), " +
         (r.compensated ? "trimmed from the output" : "left in the output (--no-compensate)") + "\n";
    t += "  largest gain reduction\n   ";
    // Labels and reductions share an index. Five stages go on the first line and four on the
    // second; indexes 4 and 8 end a line and so take no comma. These numbers must change along
    // with kStageLabels.
    for (std::size_t i = 0; i < kStageLabels.size(); ++i) {
        if (i == 5) t += "\n   ";
        t += std::string(" ") + kStageLabels[i] + " " + fixed(r.largestDb[i], 1) + " dB" + (i == 4 || i == 8 ? "" : ",");
    }
    t += "\n  suggested key   " + keyText(r.keyCode, r.keyProgress) + "\n";
    t += "  pitch           ";
    // NaN compares unequal to everything, itself included, so isnan is the test for "no voiced
    // blocks".
    t += std::isnan(r.medianCents) ? std::string("no voiced blocks")
                                   : "sung " + fixed(r.medianCents, 1) + " cents off the target notes" +
                                         " (median of " + std::to_string(r.voicedBlocks) + " voiced blocks)";
    t += "\n  speed           " + fixed(r.speed, 1) + " x real time" + "\n";
    return t;
}

// The object opened here is closed on both paths, so the caller can write the next report straight
// after.
void writeReportJson(JsonWriter& json, const FileReport& r) {
    json.beginObject().value("input", r.input).value("output", r.output);
    if (r.exitStatus != 0) {
        json.value("error", r.error).value("exitStatus", r.exitStatus).endObject();
        return;
    }
    json.value("sampleRate", r.sampleRate)
        .value("channels", r.channels)
        .value("inputFrames", static_cast<long long>(r.inputFrames))
        .value("outputFrames", static_cast<long long>(r.outputFrames))
        .value("tailFrames", static_cast<long long>(r.tailFrames))
        .value("latencySamples", r.latencySamples)
        .value("latencyMs", 1000.0 * r.latencySamples / r.sampleRate)
        .value("compensated", r.compensated)
        .value("bypass", r.bypass);
    writeLevels(json, "in", r.in);
    writeLevels(json, "out", r.out);
    json.beginObject("largestGainReductionDb");
    // The display labels serve as JSON keys too, so rewording one changes what scripts must look
    // up.
    for (std::size_t i = 0; i < kStageLabels.size(); ++i) json.value(kStageLabels[i], r.largestDb[i]);
    json.endObject();
    // Gives the raw code and progress beside the wording; "name" is empty when no key was found,
    // while "text" then says why.
    json.beginObject("suggestedKey").value("code", r.keyCode).value("progress", r.keyProgress);
    json.value("name", keyName(r.keyCode)).value("text", keyText(r.keyCode, r.keyProgress)).endObject();
    json.value("medianPitchDeviationCents", r.medianCents)
        .value("voicedBlocks", static_cast<long long>(r.voicedBlocks))
        .value("speed", r.speed)
        .endObject();
}

}  // namespace qh
