// The plug-in's custom meter property as this host reads it: 18 floats,
// handed over and cleared by every read, so each read covers the time since
// the previous one (peaks are the largest since then, "latest" values are
// what the last render block left).
//
// Plain data; HostedUnit::readMeters fills it.
#pragma once

#include "platform/audio_unit_types.h"

namespace qh {

// Custom property id of the meter snapshot, global scope, 72 bytes.
constexpr AudioUnitPropertyID kMeterSnapshotProperty = 64300;

struct MeterSnapshot {
    float inPeakL, inPeakR, outPeakL, outPeakR;  // linear peaks
    float grPunch, grDeess, grLimit;              // dB of gain reduction (>= 0)
    float meterNote;   // target MIDI note of the pitch corrector, -1 when unvoiced
    float meterCents;  // sung pitch minus target note, cents
    float meterShift;  // correction being applied, semitones
    float grDuck, grGate;                         // dB (>= 0)
    float grGlueLow, grGlueMid, grGlueHigh;       // dB (>= 0)
    float air;           // energy gain of the tone EQ's high shelf, dB (>= 0)
    float suggestedKey;  // 0 none, 1..12 C..B major, 13..24 C..B minor
    float keyProgress;   // 0..1 of the singing the key detection needs
};
static_assert(sizeof(MeterSnapshot) == 72, "eighteen 32-bit floats");

}  // namespace qh
