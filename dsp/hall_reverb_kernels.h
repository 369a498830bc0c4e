// The hall's vector kernels over one run of samples: the feedback network
// (the two-band decay of the eight line outputs, the wet pair they give
// before the dark EQ, and the Hadamard feedback written back into the lines)
// and the output (the dark EQ, the width and the equal-power mix), each as a
// portable kernel; the AVX-512 kernels run the two in one pass and give the
// same results bit for bit.
//
// Life cycle: stateless functions; the hall chooses its kernels in `prepare`
// and calls them from its render-thread passes. Nothing allocates, locks or
// fails.
#pragma once

#include <cstdint>

#include "dsp/biquad.h"
#include "dsp/hall_reverb_lfo.h"
#include "dsp/hall_reverb_rings.h"
#include "dsp/simd_dispatch.h"

namespace qm::hall_kernels {

constexpr int kLines = 8;
constexpr int kMaxRun = 64;  // longest run of samples

// One run of n samples (n >= 1) through the network.
struct Run {
    const double* lineOut[kLines];  // each line's n outputs, in sample order
    double* lineIn[kLines];         // where each line's n feedback values go
    const double* netL;             // n network inputs from the diffusers, left
    const double* netR;             // ... and right
    const double* earlyL;           // n early reflections, left
    const double* earlyR;           // ... and right
    double* wetPairs;               // out: n (left, right) wet pairs before the EQ
    int n;
};

// The decay's constants and its state, all per line.
struct Decay {
    double* damped;              // one-pole low-pass state of each line's output (in and out)
    const double* gainHigh;      // per-pass gain above the split
    const double* gainLowExtra;  // gainLow - gainHigh
    double dampCoef;             // one-pole coefficient of the split
};

// Per sample and line: lp = lp·c + (1 - c)·d, y = gainHigh·d + gainLowExtra·lp;
// wet = 0.5·((y0 + y2 - y4 + y6), (y1 - y3 + y5 + y7)) + 0.16·early; each
// line's feedback is its row of H8·y/√8 plus ±eL or ±eR. Lines never read
// what the run writes (the caller's run limit), so lineIn may be lineOut.
void runPortable(const Run& run, const Decay& decay);

// One run of n samples (n >= 1) through the output stage.
struct Output {
    const double* wetPairs;  // n (left, right) wet pairs from the network
    double* pairs;           // n working pairs, the wet mixed in place
    const double* mix;       // n equal-power mixes, each above the freeze threshold
    const double* duckGain;  // n wet gains
    int n;
};

// The output stage's constants and state: the dark EQ's sections in the
// order they run, the wet gain, and the cache of the mix law.
struct OutputState {
    BQ* sections[3];  // high-pass, low shelf, high shelf (coefficients; state in and out)
    double wetGain;
    double* lawMix;   // the last mix seen (in and out)
    double* lawDry;   // √(1 - lawMix)
    double* lawWet;   // √lawMix
};

// Per sample: wet = hs(ls(hp(wetPair))) · wetGain; (mid, side) =
// ((l + r, l - r) · 0.5) · (0.84, 1.15); x = x · √(1 - mix) +
// duck · √mix · (mid + side, mid - side).
void outputPortable(const Output& run, const OutputState& state);

// Both channels' early reflections over a run: sumL[t] = Σ gain[k]·tap[k][t]
// over the left taps k = 0..7 and sumR[t] likewise over the right taps k =
// 8..15, each summed in tap order from 0; tap[k] points at tap k's cell for
// the run's first sample and the run's cells of every tap lie side by side.
constexpr int kTaps = 8;  // per channel
void tapsPortable(const double* const* tap, const double* gain, int n, double* sumL, double* sumR);

// A run's (left, right) pairs into two channel arrays: left[t] =
// scale·pairs[2t] and right[t] = scale·pairs[2t + 1].
void splitPortable(const double* pairs, int count, double scale, double* left, double* right);

// The diffusers over a stretch where no ring wraps: the pre-delayed input
// (left and right, one cell each per sample) through the first Schroeder
// allpass (gain g1) and the second (g2), and 0.25 times the result into
// netL and netR. Each allpass runs on cells of (left, right) pairs, one cell
// per sample: the cell holds v from one ring length ago, out = old - g·v
// with v = in + g·old (the rings are no shorter than a run, so no sample
// reads a cell the run has written).
void diffusePortable(const double* inL, const double* inR, double* cells0, double* cells1, int count, double g1,
                     double g2, double* netL, double* netR);

// The network and then the output stage over the same run (the output's
// wetPairs are the network's).
void latePortable(const Run& net, const Decay& decay, const Output& run, const OutputState& state);

// The kernels of one vector level. `modulated` reads a modulated line as
// hall_rings::readModulated describes (that is its portable form).
struct Kernels {
    void (*late)(const Run&, const Decay&, const Output&, const OutputState&) = latePortable;
    void (*taps)(const double* const* tap, const double* gain, int n, double* sumL, double* sumR) = tapsPortable;
    void (*modulated)(const double* ring, int32_t write, int32_t size, double length, const double* offset, double r,
                      double deepest, int n, double* out) = hall_rings::readModulated;
    void (*split)(const double* pairs, int count, double scale, double* left, double* right) = splitPortable;
    void (*diffuse)(const double* inL, const double* inR, double* cells0, double* cells1, int count, double g1,
                    double g2, double* netL, double* netR) = diffusePortable;
    void (*lfoEmit)(const HallLfo& lfo, int first, int count, double* out0, double* out3,
                    double* out6) = HallLfo::emitPortable;  // the modulation's offsets
};

// The best kernels of `level` (the AVX-512 ones need Level::Avx512 and an
// x86-64 build; below that the portable ones).
Kernels kernelsFor(simd::Level level);

}  // namespace qm::hall_kernels
