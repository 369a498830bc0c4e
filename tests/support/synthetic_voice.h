// A synthetic sung voice for tests, and an independent pitch tracker to
// measure what comes out.
//
// The voice is a band-limited glottal-like pulse train (harmonics below
// 0.45 fs with a -12 dB/octave tilt) through three vowel formants, with an f0
// given as a function of time, optional vibrato and an amplitude envelope.
// Everything is deterministic: the same call gives the same samples.
// The tracker (normalised autocorrelation, refined over many periods) shares
// nothing with the product's detector.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace qmtest {

double midiToHz(double midiNote);
// Interval from refHz up to hz in cents (negative when hz is lower).
double centsBetween(double hz, double refHz);

// f0 in Hz at time t seconds from the start of the voice.
using PitchCurve = std::function<double(double)>;

// One note held throughout, `cents` off its equal-tempered pitch.
PitchCurve heldNote(double midiNote, double cents = 0.0);
// Holds `fromNote` until startSec, moves linearly in semitones to `toNote` at
// endSec, then holds it.
PitchCurve glide(double fromNote, double toNote, double startSec, double endSec);
// Notes one after the other, instant steps; the last note is held on.
struct Note {
    double midi;
    double seconds;
};
PitchCurve melody(std::vector<Note> notes);

enum class Vowel { Ah, Ee, Oo };

struct VoiceShape {
    Vowel vowel = Vowel::Ah;
    double vibratoHz = 0.0;
    double vibratoCents = 0.0;  // peak deviation of the vibrato
    double peak = 0.5;          // largest |sample| of the result
    double fadeSec = 0.01;      // raised-cosine fade at both ends
    std::function<double(double)> envelope;  // optional gain over time (s); unset = 1

    // Chainable setters: VoiceShape{}.withVowel(Vowel::Ee).withVibrato(5.5, 30)
    VoiceShape& withVowel(Vowel v) { vowel = v; return *this; }
    VoiceShape& withVibrato(double hz, double cents) { vibratoHz = hz; vibratoCents = cents; return *this; }
    VoiceShape& withPeak(double p) { peak = p; return *this; }
    VoiceShape& withFade(double seconds) { fadeSec = seconds; return *this; }
    VoiceShape& withEnvelope(std::function<double(double)> gain) { envelope = std::move(gain); return *this; }
};

std::vector<double> syntheticVoice(const PitchCurve& f0Hz, double seconds, double sampleRate,
                                   const VoiceShape& shape = {});

// Deterministic white noise of the given RMS, optionally through a
// second-order high-pass (an "s"-like hiss at 4 kHz and up).
std::vector<double> noise(double seconds, double sampleRate, double rmsLevel, uint32_t seed = 1,
                          double highPassHz = 0.0);

// One window of the tracker. hz = 0 when no clear period was found.
struct PitchFrame {
    double timeSec;  // centre of the window
    double hz;
    double clarity;  // peak normalised autocorrelation, 0..1
};

// Pitch per window of x, searching minHz..maxHz. The window must hold at
// least twice the longest period.
std::vector<PitchFrame> trackPitch(const std::vector<double>& x, double sampleRate, double windowSec = 0.05,
                                   double hopSec = 0.05, double minHz = 60.0, double maxHz = 1100.0);

}  // namespace qmtest
