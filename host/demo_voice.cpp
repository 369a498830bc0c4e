#include "host/demo_voice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace qh {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = kDemoSampleRate;

enum Vowel { A, E, I, O, U };
enum Consonant { None, S, T, K };

struct Formant {
    double hz, bandwidthHz, gain;
};
using VowelShape = std::array<Formant, 4>;

// Sung vowel formants (centre, bandwidth, relative level), a mid voice.
constexpr VowelShape kVowels[] = {
    {{{800, 80, 1.0}, {1150, 90, 0.5}, {2900, 120, 0.25}, {3900, 130, 0.1}}},   // a
    {{{400, 70, 1.0}, {1700, 80, 0.35}, {2600, 100, 0.3}, {3300, 120, 0.1}}},   // e
    {{{300, 60, 1.0}, {2250, 90, 0.25}, {2900, 100, 0.3}, {3500, 120, 0.1}}},   // i
    {{{450, 70, 1.0}, {800, 80, 0.6}, {2830, 100, 0.12}, {3500, 130, 0.05}}},   // o
    {{{325, 50, 1.0}, {700, 60, 0.3}, {2530, 170, 0.08}, {3500, 180, 0.04}}},   // u
};

struct Note {
    int midi;
    double seconds;
    double cents;  // how far off pitch it is sung
    Vowel vowel;
    Consonant consonant;  // sounded at the note's start
};

// Four legato phrases in A natural minor; A, C and E carry the most time so the
// key is unambiguous. Every note is sung 15 to 40 cents sharp or flat.
constexpr double kLeadInSec = 0.35;
constexpr double kGapSec = 0.45;  // between phrases, with a breath
const std::vector<std::vector<Note>> kPhrases = {
    {{57, 0.55, +25, A, S}, {60, 0.50, -20, O, None}, {64, 1.00, +30, A, T}, {62, 0.50, -15, E, None},
     {60, 0.45, +18, O, None}, {59, 0.45, -38, I, K}, {57, 1.15, +28, A, None}},
    {{64, 0.55, -22, O, S}, {65, 0.50, +15, A, None}, {64, 0.50, -30, E, T}, {62, 0.50, +40, A, None},
     {60, 0.50, -18, O, None}, {62, 0.45, +22, I, None}, {64, 1.40, -26, A, None}},
    {{69, 0.60, +34, A, T}, {67, 0.40, -16, E, None}, {65, 0.45, +25, O, None}, {64, 0.85, -20, A, S},
     {60, 0.45, +32, U, None}, {62, 0.45, -15, E, None}, {64, 1.30, +20, A, None}},
    {{60, 0.55, -28, O, K}, {59, 0.45, +16, A, None}, {57, 0.65, -24, E, None}, {64, 0.65, +30, A, T},
     {60, 0.50, -19, O, None}, {59, 0.45, +38, I, None}, {57, 1.45, +22, A, None}},
};

// Legend of the performance constants (seconds unless noted):
constexpr double kAttackSec = 0.04;      // phrase onset fade-in
constexpr double kReleaseSec = 0.09;     // phrase end fade-out
constexpr double kScoopCents = -40;      // a phrase or consonant note starts this far below...
constexpr double kScoopSec = 0.08;       // ...and glides up over this time
constexpr double kGlideSec = 0.05;       // portamento between legato notes
constexpr double kVibratoHz = 5.4;
constexpr double kVibratoCents = 12;     // peak deviation once fully in
constexpr double kVibratoDelaySec = 0.25;
constexpr double kVowelBlendSec = 0.06;
constexpr double kBreathSec = 0.32;
constexpr int kSubBlock = 32;            // harmonic amplitudes are recomputed (and interpolated) per 32 samples

double smoothstep(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

// Raised-cosine window over [0, width], 0 outside.
double hann(double t, double width) { return t <= 0 || t >= width ? 0.0 : 0.5 - 0.5 * std::cos(2 * kPi * t / width); }

struct TimedNote {
    Note note;
    double start, end;
    bool phraseStart, phraseEnd;
};

std::vector<TimedNote> schedule() {
    std::vector<TimedNote> notes;
    double t = kLeadInSec;
    for (const auto& phrase : kPhrases) {
        for (std::size_t i = 0; i < phrase.size(); ++i) {
            notes.push_back({phrase[i], t, t + phrase[i].seconds, i == 0, i + 1 == phrase.size()});
            t += phrase[i].seconds;
        }
        t += kGapSec;
    }
    return notes;
}

double midiToHz(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }

// Normalised magnitude of a second-order band-pass: 1 at the centre.
double resonance(double hz, const Formant& f) {
    const double x = (hz * hz - f.hz * f.hz) / (hz * f.bandwidthHz);
    return f.gain / std::sqrt(1 + x * x);
}

// Deterministic noise (xorshift32), uniform in [-1, 1).
struct Noise {
    uint32_t state;
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return double(state) / 2147483648.0 - 1.0;
    }
};

// RBJ cookbook band-pass (constant 0 dB peak) and high-pass, direct form I.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    static Biquad bandPass(double hz, double q) {
        const double w = 2 * kPi * hz / kRate, alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
        return {alpha / a0, 0, -alpha / a0, -2 * std::cos(w) / a0, (1 - alpha) / a0};
    }
    static Biquad highPass(double hz, double q) {
        const double w = 2 * kPi * hz / kRate, alpha = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + alpha;
        return {(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
    }
    double step(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};

// f0 (Hz), voice gain and vowel shape at every sample.
struct Performance {
    std::vector<double> f0, gain;
    std::vector<VowelShape> shape;  // per sub-block
};

Performance perform(const std::vector<TimedNote>& notes, std::size_t frames) {
    Performance p;
    p.f0.assign(frames, 0.0);
    p.gain.assign(frames, 0.0);
    p.shape.assign(frames / kSubBlock + 2, kVowels[A]);
    for (std::size_t n = 0; n < notes.size(); ++n) {
        const TimedNote& tn = notes[n];
        const TimedNote* prev = n > 0 && !tn.phraseStart ? &notes[n - 1] : nullptr;
        const TimedNote* next = n + 1 < notes.size() && !tn.phraseEnd ? &notes[n + 1] : nullptr;
        const double target = tn.note.midi + tn.note.cents / 100.0;
        const bool scoop = tn.phraseStart || tn.note.consonant != None;
        const std::size_t from = std::size_t(tn.start * kRate), to = std::min(frames, std::size_t(tn.end * kRate));
        for (std::size_t i = from; i < to; ++i) {
            const double t = double(i) / kRate, inNote = t - tn.start;
            double pitch = target;
            if (prev && !scoop) {  // legato: glide from the previous note across the boundary
                const double before = prev->note.midi + prev->note.cents / 100.0;
                pitch = before + (target - before) * smoothstep(inNote / kGlideSec + 0.5);
            } else if (scoop) {
                pitch += kScoopCents / 100.0 * (1 - smoothstep(inNote / kScoopSec));
            }
            const double depth = kVibratoCents * smoothstep((inNote - kVibratoDelaySec) / kVibratoDelaySec);
            pitch += depth / 100.0 * std::sin(2 * kPi * kVibratoHz * t);
            p.f0[i] = midiToHz(pitch);

            double g = 1.0;
            if (tn.phraseStart) g *= smoothstep(inNote / kAttackSec);
            if (tn.phraseEnd) g *= smoothstep((tn.end - t) / kReleaseSec);
            // The voice gives way around a consonant, at the end of one note and the start of the next.
            if (tn.note.consonant != None) g *= 1 - 0.8 * hann(inNote + 0.04, 0.08);
            if (next && next->note.consonant != None) g *= 1 - 0.8 * hann(t - next->start + 0.04, 0.08);
            p.gain[i] = g * (0.85 + 0.15 * std::sin(0.7 * double(n)));  // a little phrasing
        }
        // Vowel shapes per sub-block, blended from the previous note's around the boundary.
        for (std::size_t b = from / kSubBlock; b * kSubBlock < to && b < p.shape.size(); ++b) {
            const double t = double(b * kSubBlock) / kRate;
            const double mix = prev ? smoothstep((t - tn.start) / kVowelBlendSec + 0.5) : 1.0;
            const VowelShape& a = kVowels[prev ? prev->note.vowel : tn.note.vowel];
            const VowelShape& c = kVowels[tn.note.vowel];
            for (std::size_t k = 0; k < 4; ++k)
                p.shape[b][k] = {a[k].hz + (c[k].hz - a[k].hz) * mix,
                                 a[k].bandwidthHz + (c[k].bandwidthHz - a[k].bandwidthHz) * mix,
                                 a[k].gain + (c[k].gain - a[k].gain) * mix};
        }
    }
    return p;
}

// Harmonic amplitudes for one f0: a -6 dB/octave source (glottal roll-off
// with lip radiation) through the formants, tapered to nothing by 9 kHz.
void harmonicAmplitudes(double f0, const VowelShape& shape, std::vector<double>& amps) {
    std::fill(amps.begin(), amps.end(), 0.0);
    if (f0 <= 0) return;
    for (std::size_t k = 1; k < amps.size(); ++k) {
        const double hz = double(k) * f0;
        if (hz >= std::min(9000.0, 0.45 * kRate)) break;
        double formants = 0.02;
        for (const Formant& f : shape) formants += resonance(hz, f);
        const double taper = hz < 7000 ? 1.0 : 0.5 + 0.5 * std::cos(kPi * (hz - 7000) / 2000);
        amps[k] = formants * taper / double(k);
    }
}

void addVoice(const Performance& p, std::vector<double>& out) {
    constexpr std::size_t kMaxHarmonics = 64;
    std::vector<double> now(kMaxHarmonics), next(kMaxHarmonics);
    double phase = 0;
    for (std::size_t start = 0; start < out.size(); start += kSubBlock) {
        const std::size_t end = std::min(out.size(), start + kSubBlock);
        harmonicAmplitudes(p.f0[start], p.shape[start / kSubBlock], now);
        harmonicAmplitudes(p.f0[std::min(end, out.size() - 1)], p.shape[end / kSubBlock], next);
        for (std::size_t i = start; i < end; ++i) {
            phase = std::fmod(phase + 2 * kPi * p.f0[i] / kRate, 2 * kPi);
            if (p.gain[i] <= 0) continue;
            const double mix = double(i - start) / kSubBlock;
            // sin(k·phase) by the Chebyshev recurrence: s_k = 2cos(phase)·s_{k-1} - s_{k-2}.
            const double c2 = 2 * std::cos(phase);
            double s1 = 0, s2 = std::sin(phase), sum = 0;
            for (std::size_t k = 1; k < kMaxHarmonics; ++k) {
                const double a = now[k] + (next[k] - now[k]) * mix;
                if (a == 0 && now[k] == 0) break;
                sum += a * s2;
                const double s3 = c2 * s2 - s1;
                s1 = s2, s2 = s3;
            }
            out[i] += p.gain[i] * sum;
        }
    }
}

// Consonants at note starts and breaths in the gaps, as shaped noise.
void addNoises(const std::vector<TimedNote>& notes, std::vector<double>& out) {
    Noise noise{0x1234567u};
    auto burst = [&](double startSec, double seconds, double level, Biquad filter) {
        const std::size_t from = std::size_t(std::max(0.0, startSec) * kRate);
        const std::size_t n = std::size_t(seconds * kRate);
        for (std::size_t i = 0; i < n && from + i < out.size(); ++i)
            out[from + i] += level * hann(double(i) / kRate, seconds) * filter.step(noise.next());
    };
    for (std::size_t n = 0; n < notes.size(); ++n) {
        const TimedNote& tn = notes[n];
        switch (tn.note.consonant) {
        case S: burst(tn.start - 0.07, 0.10, 0.3, Biquad::bandPass(6500, 1.0)); break;
        case T: burst(tn.start - 0.03, 0.04, 0.35, Biquad::bandPass(4000, 1.2)); break;
        case K: burst(tn.start - 0.035, 0.045, 0.35, Biquad::bandPass(2200, 1.5)); break;
        case None: break;
        }
        if (tn.phraseStart) burst(tn.start - kBreathSec - 0.05, kBreathSec, 0.12, Biquad::bandPass(1200, 0.6));
    }
}

}  // namespace

std::vector<float> synthesizeDemoVoice() {
    const std::size_t frames = std::size_t(kDemoSeconds * kRate);
    const std::vector<TimedNote> notes = schedule();
    std::vector<double> voice(frames, 0.0);
    addVoice(perform(notes, frames), voice);
    addNoises(notes, voice);
    double peak = 0;
    for (double v : voice) peak = std::max(peak, std::fabs(v));
    const double scale = peak > 0 ? 0.5 / peak : 0.0;  // -6 dBFS
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) out[i] = float(voice[i] * scale);
    return out;
}

}  // namespace qh
