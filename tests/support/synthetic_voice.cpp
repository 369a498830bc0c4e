/*
 * Synthesises sung tones and noise with known properties, and measures pitch back from samples.
 * Pitch curves are functions from seconds to Hz; syntheticVoice reads one per sample, sums
 * harmonics, passes them through three resonators in series, then applies gain, fades and a final
 * peak scaling. trackPitch works apart from that path, comparing a window with delayed copies of
 * itself. Working state is local to a call, and the noise is seeded, so it repeats exactly.
 */
#include "tests/support/synthetic_voice.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qmtest {

namespace {

constexpr double kTwoPi = 6.28318530717958647692;

struct Formant {
    double hz, bandwidthHz;
};

// Three formants per vowel (adult male averages, Peterson & Barney 1952).
void formantsOf(Vowel v, Formant (&f)[3]) {
    switch (v) {
        case Vowel::Ee: f[0] = {270, 60}; f[1] = {2290, 100}; f[2] = {3010, 150}; break;
        case Vowel::Oo: f[0] = {300, 60}; f[1] = {870, 90}; f[2] = {2240, 150}; break;
        case Vowel::Ah:
        default: f[0] = {730, 90}; f[1] = {1090, 110}; f[2] = {2440, 170}; break;
    }
}

// Klatt's two-pole resonator, unity gain at DC.
struct Resonator {
    // y1 and y2 hold the last two outputs. design leaves them alone, so a resonator starts from
    // rest only when newly made.
    double a = 1.0, b = 0.0, c = 0.0, y1 = 0.0, y2 = 0.0;
    void design(double hz, double bandwidthHz, double fs) {
        // A positive bandwidth gives r below 1, which makes the ringing die away; a wider band
        // makes it die faster.
        const double r = std::exp(-kTwoPi / 2.0 * bandwidthHz / fs);
        c = -r * r;
        b = 2.0 * r * std::cos(kTwoPi * hz / fs);
        a = 1.0 - b - c;
    }
    double step(double x) {
        const double y = a * x + b * y1 + c * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

void scaleToPeak(std::vector<double>& x, double peak) {
    double p = 0.0;
    for (double v : x) p = std::max(p, std::abs(v));
    // A silent signal stays silent rather than being divided by a zero peak.
    if (p > 0.0)
        for (double& v : x) v *= peak / p;
}

}  // namespace

double midiToHz(double midiNote) { return 440.0 * std::exp2((midiNote - 69.0) / 12.0); }

// Positive when hz is above refHz: 880 against 440 gives 1200. Both must be above zero.
double centsBetween(double hz, double refHz) { return 1200.0 * std::log2(hz / refHz); }

PitchCurve heldNote(double midiNote, double cents) {
    const double hz = midiToHz(midiNote + cents / 100.0);
    return [hz](double) { return hz; };
}

// Interpolates in note numbers, so the pitch moves by equal ratios in equal times: halfway from 57
// to 69 is note 63, about 311 Hz, not 330. An end at or before the start makes a step at startSec.
PitchCurve glide(double fromNote, double toNote, double startSec, double endSec) {
    return [=](double t) {
        const double u = endSec > startSec ? std::clamp((t - startSec) / (endSec - startSec), 0.0, 1.0)
                                           : (t < startSec ? 0.0 : 1.0);
        return midiToHz(fromNote + u * (toNote - fromNote));
    };
}

// A note ends just before its summed end time: with lengths 0.4 and 0.3, t = 0.4 already belongs
// to the second. The last note holds after the end, and an empty list gives 0 Hz, which
// syntheticVoice renders without a source.
PitchCurve melody(std::vector<Note> notes) {
    return [notes = std::move(notes)](double t) {
        double end = 0.0;
        for (const Note& n : notes) {
            end += n.seconds;
            if (t < end) return midiToHz(n.midi);
        }
        return notes.empty() ? 0.0 : midiToHz(notes.back().midi);
    };
}

std::vector<double> syntheticVoice(const PitchCurve& f0Hz, double seconds, double sampleRate,
                                   const VoiceShape& shape) {
    const auto n = static_cast<size_t>(std::max(0.0, std::round(seconds * sampleRate)));
    std::vector<double> out(n);
    Formant formants[3];
    formantsOf(shape.vowel, formants);
    Resonator tract[3];
    for (int k = 0; k < 3; ++k) tract[k].design(formants[k].hz, formants[k].bandwidthHz, sampleRate);

    const double topHz = 0.45 * sampleRate;     // harmonics stop here...
    const double taperHz = 0.05 * sampleRate;   // ...fading in over this band, so none switches on abruptly
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        double hz = f0Hz(t);
        if (shape.vibratoCents != 0.0)
            hz *= std::exp2(shape.vibratoCents * std::sin(kTwoPi * shape.vibratoHz * t) / 1200.0);

        // Sum of sin(h*phase)/h^2 by the Chebyshev recurrence.
        double source = 0.0;
        if (hz > 0.0) {
            // sin((h+1)p) = 2 cos(p) sin(hp) - sin((h-1)p), so one sine and one cosine serve the
            // whole harmonic sum. prev starts at 0 because sin(0) is 0.
            const double twoCos = 2.0 * std::cos(phase);
            double prev = 0.0, cur = std::sin(phase);
            for (int h = 1; h * hz < topHz; ++h) {
                // At 48000 Hz the limit is 21600 and the band 2400 wide, so a harmonic at 20400 Hz
                // is halved.
                const double taper = std::min(1.0, (topHz - h * hz) / taperHz);
                source += cur * taper / (static_cast<double>(h) * h);
                const double next = twoCos * cur - prev;
                prev = cur;
                cur = next;
            }
        }
        double y = source;
        for (Resonator& r : tract) y = r.step(y);

        double gain = shape.envelope ? shape.envelope(t) : 1.0;
        if (shape.fadeSec > 0.0) {
            // Distance to the nearer end in fade lengths: 0 at the first sample gives silence, 0.5
            // gives half gain, and 1 or more leaves the gain alone.
            const double edge = std::min(t, seconds - t) / shape.fadeSec;
            if (edge < 1.0) gain *= 0.5 - 0.5 * std::cos(kTwoPi / 2.0 * std::max(edge, 0.0));
        }
        out[i] = y * gain;
        // Adding up phase keeps the wave continuous when the pitch changes. Dropping whole turns
        // is harmless because harmonics are whole multiples of the phase.
        phase = std::fmod(phase + kTwoPi * hz / sampleRate, kTwoPi);
    }
    // Comes last, so the peak holds whatever the vowel, envelope and fades did to the level.
    scaleToPeak(out, shape.peak);
    return out;
}

std::vector<double> noise(double seconds, double sampleRate, double rmsLevel, uint32_t seed, double highPassHz) {
    const auto n = static_cast<size_t>(std::max(0.0, std::round(seconds * sampleRate)));
    std::vector<double> out(n);
    uint32_t state = seed != 0 ? seed : 0x9E3779B9u;  // xorshift32 must not start at 0
    for (double& v : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Maps the 32-bit state to between -1 and 1.
        v = static_cast<double>(state) / 2147483648.0 - 1.0;
    }
    if (highPassHz > 0.0) {
        // RBJ cookbook high-pass, Q = 1/sqrt(2), direct form I.
        const double w0 = kTwoPi * highPassHz / sampleRate;
        const double alpha = std::sin(w0) / std::sqrt(2.0);
        const double cs = std::cos(w0);
        const double a0 = 1.0 + alpha;
        const double b0 = (1.0 + cs) / 2.0 / a0, b1 = -(1.0 + cs) / a0, b2 = b0;
        const double a1 = -2.0 * cs / a0, a2 = (1.0 - alpha) / a0;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (double& v : out) {
            const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
    // The level is measured after the high-pass, so rmsLevel describes the noise as returned, not
    // before filtering.
    double acc = 0.0;
    for (double v : out) acc += v * v;
    const double actual = n > 0 ? std::sqrt(acc / static_cast<double>(n)) : 0.0;
    if (actual > 0.0)
        for (double& v : out) v *= rmsLevel / actual;
    return out;
}

namespace {

// Normalised correlation of x[s .. s+len) with x[s+lag .. s+lag+len).
double correlation(const std::vector<double>& x, size_t s, size_t lag, size_t len) {
    double num = 0.0, e0 = 0.0, e1 = 0.0;
    for (size_t i = 0; i < len; ++i) {
        const double a = x[s + i], b = x[s + lag + i];
        num += a * b;
        e0 += a * a;
        e1 += b * b;
    }
    return num / std::sqrt(e0 * e1 + 1e-300);
}

// Peak offset of a parabola through three equally spaced values.
double parabolicOffset(double before, double at, double after) {
    const double den = before - 2.0 * at + after;
    return std::abs(den) > 1e-15 ? std::clamp(0.5 * (before - after) / den, -0.5, 0.5) : 0.0;
}

}  // namespace

std::vector<PitchFrame> trackPitch(const std::vector<double>& x, double sampleRate, double windowSec, double hopSec,
                                   double minHz, double maxHz) {
    std::vector<PitchFrame> frames;
    const auto win = static_cast<size_t>(std::round(windowSec * sampleRate));
    const auto hopLen = std::max<size_t>(1, static_cast<size_t>(std::round(hopSec * sampleRate)));
    const auto lagMin = std::max<size_t>(2, static_cast<size_t>(std::floor(sampleRate / maxHz)));
    // A lag may not exceed half the window, so a short window raises the lowest pitch that can be
    // found above minHz.
    const size_t lagMax = std::min(win / 2, static_cast<size_t>(std::ceil(sampleRate / minHz)));
    // Too few lags to search gives an empty result; passing this test also means the unsigned
    // subtraction below can't wrap.
    if (lagMax <= lagMin + 2) return frames;
    const size_t len = win - lagMax - 1;  // same length for every lag of the coarse search

    std::vector<double> r(lagMax + 2);
    for (size_t s = 0; s + win <= x.size(); s += hopLen) {
        PitchFrame frame{(static_cast<double>(s) + 0.5 * static_cast<double>(win)) / sampleRate, 0.0, 0.0};
        // One extra lag on either side gives the peak test and the parabola their neighbours. The
        // largest, lagMax + 1, ends exactly at the window's end.
        for (size_t lag = lagMin - 1; lag <= lagMax + 1; ++lag) r[lag] = correlation(x, s, lag, len);
        double best = 0.0;
        for (size_t lag = lagMin; lag <= lagMax; ++lag) best = std::max(best, r[lag]);
        frame.clarity = best;
        // The first clear local peak is the period (later peaks are its multiples).
        size_t lag1 = 0;
        // Taking the highest peak could land on a multiple: if lag 400 scores 0.98 and lag 200
        // scores 0.95, 200 passes the 0.83 threshold and wins. Below a best of 0.5 nothing is
        // searched, and the frame keeps 0 Hz with its clarity.
        for (size_t lag = lagMin; lag <= lagMax && best >= 0.5; ++lag) {
            if (r[lag] >= 0.85 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
                lag1 = lag;
                break;
            }
        }
        if (lag1 == 0) {
            frames.push_back(frame);
            continue;
        }
        double periodLen = static_cast<double>(lag1) + parabolicOffset(r[lag1 - 1], r[lag1], r[lag1 + 1]);

        // Refine on the peak near the largest multiple that fits half the
        // window: its position error is shared among k periods.
        const auto k = static_cast<size_t>(std::floor(0.5 * static_cast<double>(win) / periodLen));
        if (k >= 2) {
            const auto centre = static_cast<size_t>(std::lround(static_cast<double>(k) * periodLen));
            // A third of a period keeps the search away from the neighbouring multiples.
            const size_t radius = std::max<size_t>(2, static_cast<size_t>(periodLen / 3.0));
            const size_t lo = centre - std::min(radius, centre - 1), hi = centre + radius;
            // Leaves at least one sample to correlate; otherwise the coarse period stands.
            if (hi + 2 < win) {
                const size_t len2 = win - hi - 2;
                size_t at = lo + 1;
                // Below any possible correlation, so the first lag tried replaces it.
                double atValue = -2.0;
                for (size_t lag = lo + 1; lag < hi; ++lag) {
                    const double v = correlation(x, s, lag, len2);
                    if (v > atValue) {
                        atValue = v;
                        at = lag;
                    }
                }
                const double offset =
                    parabolicOffset(correlation(x, s, at - 1, len2), atValue, correlation(x, s, at + 1, len2));
                periodLen = (static_cast<double>(at) + offset) / static_cast<double>(k);
            }
        }
        frame.hz = sampleRate / periodLen;
        frames.push_back(frame);
    }
    return frames;
}

}  // namespace qmtest
