// qm::HallReverb: the chain's hall ("HALL 1 · 3.0 s", "17 ms pre · dark EQ").
// A 17 ms pre-delay, two series allpass diffusers per channel, eight early
// reflections per channel, an eight-line feedback delay network with a
// Hadamard mixing matrix and two-band decay (3.35 s below, 2.4 s above about
// 1750 Hz), three slowly modulated lines, a dark output EQ and a mid/side
// width stage. It is an insert: it mixes its own wet signal into the working
// pair with an equal-power law.
//
// Life cycle: construction holds no buffers; `prepare` (the only call that
// allocates) sizes every ring for the rate, computes lengths, gains and
// filters, then resets; `reset` clears all signal state without allocating;
// `step` runs once per sample on the render thread and never fails.
// `prepare` must come before the first `step`.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/delay_line.h"
#include "dsp/hall_reverb_lfo.h"
#include "dsp/hall_reverb_kernels.h"

namespace qm {

struct HallReverb {
    static constexpr int kLineCount = 8;
    static constexpr int kTapCount = 8;  // early reflections per channel
    static constexpr bool isModulated(int line) { return line == 0 || line == 3 || line == 6; }
    static constexpr int kMaxRun = hall_kernels::kMaxRun;  // longest run of samples per pass of `process`

    // The feedback delay lines. A modulated line's ring (lines 0, 3, 6) holds
    // `lineLen` samples plus room for the deepest excursion of its reads (11
    // samples at 48 kHz, scaled with the rate) and the interpolation's second
    // tap, so a modulated read never crosses the write position. A fixed
    // line's ring holds exactly `lineLen`: each sample reads the cell it is
    // about to overwrite.
    std::array<std::vector<double>, kLineCount> lines;
    // Allpass rings, first and second, each holding exactly its allpass
    // length of (left, right) pairs, so both channels run as one.
    std::array<std::vector<double>, 2> diffuser;
    std::array<int32_t, kLineCount> lineLen{};    // delay of each line, samples
    std::array<int32_t, kLineCount> lineWrite{};  // read/write position in each ring
    std::array<int32_t, kLineCount> lineSize{};   // ring size: `lineLen` (+ modulation room)
    std::array<int32_t, 2> diffLen{};             // first and second allpass length (both channels)
    std::array<int32_t, 2> diffWrite{};           // their positions, shared by both channels
    std::array<double, kLineCount> damped{};      // one-pole low-pass state of each line's output
    std::array<double, kLineCount> gainLow{};     // per-pass gain below the split (T60 3.35 s)
    std::array<double, kLineCount> gainHigh{};    // per-pass gain above the split (T60 2.4 s)
    std::array<double, kLineCount> gainLowExtra{};  // gainLow - gainHigh: the low band's extra gain
    double dampCoef = 0.0;     // exp(-2π · 1750 / rate): the split between the two decay bands
    double lfoPhase = 0.0;     // modulation phase, radians, 0 <= phase <= 2π
    double lfoStep = 0.0;      // phase step per sample, radians (0.55 Hz)
    HallLfo lfo;               // the three offsets for lfoPhase
    double sampleRate = 48000.0;
    double rateScale = 1.0;    // sampleRate / 48000: the tables' lengths are at 48 kHz
    // The undelayed input: the pre-delay reads it `preDelay` samples back and
    // the early reflections tap it directly. Room for 100 ms plus 16.
    DelayLine pre;
    int32_t preDelay = 816;    // samples
    // Early-reflection tap delays in samples at the prepared rate.
    std::array<int32_t, kTapCount> erTapL{};
    std::array<int32_t, kTapCount> erTapR{};
    // The taps' gains, the left ones then the right ones.
    double erGain[2 * kTapCount] = {};
    BQ eqLowShelf;   // "ls" 370 Hz, -6.2 dB, Q 0.62
    BQ eqHighShelf;  // "hs" 5400 Hz, -8 dB, Q 0.56
    BQ eqHighPass;   // "hp1" 195 Hz
    double wetGain = 1.66;
    // The equal-power law for the last mix seen, a pure cache of the mix
    // (NaN: nothing yet), so the square roots are only taken when it moves.
    double lawMix = std::numeric_limits<double>::quiet_NaN();
    double lawDry = 1.0;  // √(1 - lawMix)
    double lawWet = 0.0;  // √lawMix
    // Longest run `process` hands to one pass: kMaxRun, or less where a ring
    // is so short (very low rates) that a run would read what it writes.
    int runLimit = kMaxRun;
    // The kernels for this processor's vector level, chosen in `prepare`.
    hall_kernels::Kernels kernels;

    // Sizes all rings, computes lengths, gains and filters, then `reset`.
    // May throw std::bad_alloc.
    void prepare(double rate);

    // Takes the kernels of `level` or of this processor's, whichever is lower
    // (`prepare` takes the processor's). All levels give the same results bit
    // for bit; tests compare them.
    void useKernels(simd::Level level);

    // Zero-fills every ring and filter state, puts every position and the
    // modulation phase back to 0. Sizes, gains and coefficients are kept.
    void reset();

    // One stereo sample, x[0] = left and x[1] = right, changed in place.
    // mix: the equal-power dry/wet balance, 0..1; at or below 1e-5 nothing
    // moves (x is untouched and the tail is frozen until the mix rises).
    // duckGain: linear gain of the wet signal only.
    void step(double* x, double mix, double duckGain);

    // `frames` samples at once, exactly as many calls of `step` would run
    // them: pairs holds (left, right) of each sample in turn, changed in
    // place; mix and duckGain hold each sample's mix and duck gain. Faster
    // than the calls one by one: each stage of the hall runs over a run of
    // samples before the next.
    void process(double* pairs, const double* mix, const double* duckGain, int frames);

    // The network's mixing matrix: out = H8 · y / √8, the Sylvester-ordered
    // 8 × 8 Hadamard matrix (row i, column j has the sign (-1)^popcount(i & j)),
    // as a fast Walsh-Hadamard butterfly. Orthonormal, so it keeps energy.
    // V is double for one sample, or a vector of the same line's values at
    // several samples: each lane does the scalar sums in the same order.
    template <class V>
    static void mixLines(const V* y, V* out) {
        V a[kLineCount];
#pragma GCC unroll 4
        for (int i = 0; i < kLineCount; i += 2) {
            a[i] = y[i] + y[i + 1];
            a[i + 1] = y[i] - y[i + 1];
        }
        V b[kLineCount];
#pragma GCC unroll 2
        for (int i = 0; i < kLineCount; i += 4) {
            b[i] = a[i] + a[i + 2];
            b[i + 1] = a[i + 1] + a[i + 3];
            b[i + 2] = a[i] - a[i + 2];
            b[i + 3] = a[i + 1] - a[i + 3];
        }
        constexpr double h = 0.3535533905932738;  // 1 / √8
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            out[i] = h * (b[i] + b[i + 4]);
            out[i + 4] = h * (b[i] - b[i + 4]);
        }
    }

private:
    // n (1..runLimit) samples, none of them frozen.
    void runActive(double* pairs, const double* mix, const double* duckGain, int n);
    // The run's early reflections into earlyL and earlyR (n each), once its
    // input is in the ring from index first on.
    void addEarlyReflections(int32_t first, int n, double* earlyL, double* earlyR) const;
};

}  // namespace qm
