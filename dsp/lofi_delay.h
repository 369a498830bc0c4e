// qm::LoFiDelay: the chain's tempo-synchronised echo ("LoFi · 60% feedback").
// Band-limited repeats (155 Hz high-pass, steep low-pass near 5.2 kHz) with a
// soft saturator in the feedback path, mixed into the working pair in place.
//
// Life cycle: construction sets defaults and holds no buffers; `prepare` (the
// only call that allocates) sizes the ring and designs the filters; `reset`
// clears the ring and the filter states between blocks; `step` runs once per
// sample on the render thread and never fails. `prepare` comes before `step`.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/biquad.h"
#include "dsp/delay_line.h"
#include "dsp/simd_dispatch.h"

namespace qm {

struct LoFiDelay {
    // The echo ring: what was fed back, dry input plus 60 % of the coloured
    // echo, softly clipped. Room for 2.5 s plus a 16-sample margin, so that
    // the longest delay (2.4 s) and its interpolation neighbour always fit.
    DelayLine echo;
    // The echo's colour, run in this order on the tap of each channel.
    BQ hp;   // "hp" 155 Hz, Q 0.7071: removes the rumble of repeats
    BQ lpA;  // "lp" 5200 Hz, Q 0.54  } a steep, slightly peaked
    BQ lpB;  // "lp" 5200 Hz, Q 1.31  } sixth-order low-pass
    BQ lpC;  // "lp" 5600 Hz, Q 0.71  }
    double sampleRate = 48000.0;   // Hz, as given to `prepare`
    double delaySamples = 24000.0; // current (gliding) delay time, samples
    double feedback = 0.6;         // fixed: never changed after construction
    // 1 - exp(-1 / (0.04 * sampleRate)): the step of the 40 ms one-pole glide
    // of the delay time, computed where the rate is set.
    double glideStep = 1.0 - std::exp(-1.0 / (0.04 * 48000.0));
    // The mix law for the last mix seen: the chain's smoothed mix sits still
    // most of the time, so the cosine and the power are only recomputed when
    // it moves. A pure cache of `mix`: reset need not touch it.
    double lawMix = -1.0;
    double lawDry = 1.0;  // cos(pi/2 * lawMix)
    double lawWet = 0.0;  // lawMix^0.96
    // The delay time asked for by the last tempo and division seen: a pure
    // cache, recomputed whenever either changes (NaN: nothing cached yet;
    // `prepare` empties it, as the rate changes the answer).
    double targetBpm = std::numeric_limits<double>::quiet_NaN();
    int targetSync = 0;
    double target = 0.0;

    // Sizes the ring, designs the filters, sets the delay time to half a
    // second and clears everything. May throw std::bad_alloc.
    void prepare(double rate);

    // Zero-fills the ring, sets its write index to 0 and clears the four
    // filter states. The delay time and the coefficients are kept.
    void reset();

    // One stereo sample, x[0] = left and x[1] = right, changed in place.
    // mix: 0..1 (at or below 1e-5 x is left untouched while the ring and the
    // filters keep running); bpm: tempo, limited to 40..240; delaySync:
    // 0 = 1/4, 1 = 1/8, 2 = dotted 1/8, anything else 1/4; duckGain: linear
    // gain of the echo only.
    void step(double* x, double mix, double bpm, int delaySync, double duckGain);

    // `frames` samples at once, exactly as many calls of `step` would run
    // them: pairs holds (left, right) of each sample in turn, changed in
    // place; mix and duckGain hold each sample's mix and duck gain.
    void process(double* pairs, const double* mix, double bpm, int delaySync, const double* duckGain, int frames);

    // The kernels for this processor: the portable ones (the reference) or,
    // as the owner asks with the processor's vector level, the AVX2 ones
    // (saturator, colour, settled taps, mix, ring writes) and on AVX-512 the
    // eight-wide saturator. Call between blocks; no allocation.
    void useVectorKernels(simd::Level level);
    // The older switch: true asks for the AVX2 kernels, false for the portable.
    void useVectorSaturator(bool avx2) { useVectorKernels(avx2 ? simd::Level::Avx2 : simd::Level::Portable); }

    // The feedback saturator over `count` values in place.
    void (*saturate)(double* v, int count) = saturatePortable;
    static void saturatePortable(double* v, int count);

    // The echo colour: `frames` taps v[t] = (left, right) through the four
    // sections in order, in place, each section's state carried on.
    using ColourKernel = void (*)(BQ& highPass, BQ& lowPass1, BQ& lowPass2, BQ& lowPass3, double (*v)[2], int frames);
    ColourKernel colour = colourPortable;
    static void colourPortable(BQ& highPass, BQ& lowPass1, BQ& lowPass2, BQ& lowPass3, double (*v)[2], int frames);

    // The taps of a settled delay time along a stretch of the ring that does
    // not wrap: taps[t] = newerWeight · (left[t], right[t]) + olderWeight ·
    // (left[t - 1], right[t - 1]).
    using TapKernel = void (*)(const double* left, const double* right, double newerWeight, double olderWeight,
                               double (*taps)[2], int frames);
    TapKernel readSettled = tapsPortable;
    static void tapsPortable(const double* left, const double* right, double newerWeight, double olderWeight,
                             double (*taps)[2], int frames);

    // A run whose mix is one value above 1e-5 throughout: fed[t] = x +
    // feedback · e, then x = dry · x + (wetLaw · duckGain[t]) · e, with x the
    // pair t of `pairs` and e = echo[t].
    using MixKernel = void (*)(double* pairs, const double (*echo)[2], double dry, double wetLaw,
                               const double* duckGain, double feedback, double (*fed)[2], int frames);
    MixKernel mixRun = mixPortable;
    static void mixPortable(double* pairs, const double (*echo)[2], double dry, double wetLaw,
                            const double* duckGain, double feedback, double (*fed)[2], int frames);

    // The pairs into the two channel rings: left[t] = pairs[t][0], right[t] =
    // pairs[t][1].
    using StoreKernel = void (*)(const double (*pairs)[2], double* left, double* right, int frames);
    StoreKernel storeRun = storePortable;
    static void storePortable(const double (*pairs)[2], double* left, double* right, int frames);

    // The delay time the tempo and division ask for, in samples: one
    // division minus 6 samples at 48 kHz (scaled with the rate), limited to
    // 2.4 s and then to at least 64 samples.
    double targetDelaySamples(double bpm, int delaySync) const;

private:
    // One run of up to 64 samples (no tap of a run reaches a sample written
    // in it): glides the delay time sample by sample and reads both
    // channels' taps, by linear interpolation between the sample n back and
    // the one n + 1 back, into taps[t] = (left, right).
    void readTaps(double (*taps)[2], int frames);
    // Pushes v[0..frames) = (left, right) into the ring, oldest first.
    void writeRun(const double (*v)[2], int frames);
};

// The vector kernels (defined where they are compiled): the saturators
// within a few units in the last place of the portable one, every other
// kernel bit for bit its portable counterpart.
void saturateAvx2(double* v, int count);
void saturateAvx512(double* v, int count);  // bit for bit the AVX2 saturator
void colourAvx2(BQ& hp, BQ& lpA, BQ& lpB, BQ& lpC, double (*v)[2], int frames);
void tapsAvx2(const double* left, const double* right, double newerWeight, double olderWeight, double (*taps)[2],
              int frames);
void mixAvx2(double* pairs, const double (*echo)[2], double dry, double wetLaw, const double* duckGain,
             double feedback, double (*fed)[2], int frames);
void storeAvx2(const double (*pairs)[2], double* left, double* right, int frames);

}  // namespace qm
