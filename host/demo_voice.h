// The demo vocal: 20 s at 48 kHz of a voice-like source singing a melody in
// A minor whose notes are 15 to 40 cents off pitch. Band-limited glottal
// harmonics shaped by vowel formants, with vibrato, scoops into phrases,
// portamento between notes, consonant noise bursts and breaths.
//
// Deterministic: every call returns the same samples. Standard library only.
#pragma once

#include <vector>

namespace qh {

constexpr int kDemoSampleRate = 48000;
constexpr double kDemoSeconds = 20.0;
// The melody's key as the component's "Key" and "Scale" value names.
constexpr const char* kDemoKeyName = "A";
constexpr const char* kDemoScaleName = "Minor";

// Mono, kDemoSeconds × kDemoSampleRate samples, peak at -6 dBFS.
std::vector<float> synthesizeDemoVoice();

}  // namespace qh
