// MeterSnapshot: the 72 bytes of the custom property 64300, which the editor
// reads thirty times a second.
//
// Life cycle: a plain record copied out to the caller. Taking one exchanges
// every source slot with 0 (the instance's four peaks, the engine's fourteen
// meters), so each value covers the time since the previous read and a read
// with no render in between is all zeros. Safe on any thread, lock-free.
#pragma once

#include <cstdint>

#include "platform/audio_unit_types.h"

struct AUS;

inline constexpr AudioUnitPropertyID kMeterSnapshotProperty = 64300;

struct MeterSnapshot {
    float inPeakL, inPeakR;    // largest absolute input sample (linear); a mono input is duplicated
    float outPeakL, outPeakR;  // largest absolute output sample; a mono output's right is the discarded one
    float grPunch;             // compressor gain reduction, dB >= 0 (peak)
    float grDeess;             // de-esser gain reduction, dB >= 0 (peak)
    float grLimit;             // limiter gain reduction, dB >= 0 (peak)
    float meterNote;           // the pitch corrector's target, MIDI note, -1 none (latest)
    float meterCents;          // sung pitch minus target, cents (latest)
    float meterShift;          // correction requested, semitones within +-3 (latest)
    float grDuck;              // FX-duck attenuation of the effect returns, dB >= 0 (peak)
    float grGate;              // gate attenuation, dB >= 0 (peak)
    float grGlue[3];           // glue low, mid, high band gain reduction, dB >= 0 (peak)
    float air;                 // "AIR": energy gain of the tone EQ's high shelf, dB >= 0 (peak)
    float suggestedKey;        // 0 none, 1..12 C..B major, 13..24 C..B minor (latest)
    float keyProgress;         // key detection progress 0..1, at least 0.0001 after a render (latest)
};
static_assert(sizeof(MeterSnapshot) == 72, "eighteen floats");

// Hands over and clears the peaks and the engine's meters.
MeterSnapshot takeMeterSnapshot(AUS& s);
