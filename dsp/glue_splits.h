// The glue's three band splits of each channel: the audio split (what is
// compressed and summed back; its bands add up to the input exactly), the
// detector split (what the gain computer listens to) and the saturation
// split (what feeds the saturators), with their coefficients and states.
//
// Life cycle: the glue designs the coefficients in its prepare and clears
// the state with its own; the one-sample split and the block kernels run on
// the audio thread, never allocate and never fail. Every block kernel gives
// exactly what the one-sample split gives sample after sample, bit for bit.
#pragma once

#include "dsp/glue_filters.h"
#include "dsp/glue_gain.h"
#include "dsp/simd_dispatch.h"

namespace hsg {

struct GlueSplitCoefs {
    // One-pole gains by corner frequency.
    double g120 = 0.0, g160 = 0.0, g200 = 0.0, g1800 = 0.0, g2200 = 0.0, g3200 = 0.0;
    GlueHighPass detectHigh[2];  // the detector's fourth-order Butterworth high band as two sections

    void design(double sampleRate);
};

// Filter states; in every array the last index is the channel (0 left,
// 1 right). All zero is the cleared state.
struct GlueSplitState {
    double audio[2][2];           // LP1800, LP160 of the audio split
    double detectLow[2][2];       // LP120 twice
    double detectMid[4][2];       // HP120 twice, then LP3200 twice
    double detectHighZ[2][2][2];  // [section][z1, z2][channel]
    double satLow[4][2];          // LP200, LP2200, LP200, LP2200
    double satMid[4][2];          // HP200, LP2200, HP200, LP2200
    double satHigh[2][2];         // HP2200 twice
};

// One stereo sample x = {left, right}: band b of channel c of each split
// into audio[b][c], detect[b][c] and sat[b][c].
void glueSplit(const GlueSplitCoefs& k, GlueSplitState& s, const double x[2], double audio[kGlueBands][2],
               double detect[kGlueBands][2], double sat[kGlueBands][2]);

// n stereo pairs (left, right, left, right, ...), sample i into audio[i],
// detect[i] and sat[i].
using GlueSplitBlockKernel = void (*)(const GlueSplitCoefs& k, GlueSplitState& s, const double* pairs, int n,
                                      double (*audio)[kGlueBands][2], double (*detect)[kGlueBands][2],
                                      double (*sat)[kGlueBands][2]);

void glueSplitBlockPortable(const GlueSplitCoefs& k, GlueSplitState& s, const double* pairs, int n,
                            double (*audio)[kGlueBands][2], double (*detect)[kGlueBands][2],
                            double (*sat)[kGlueBands][2]);
#if QM_SIMD_X86
// The processor must have AVX2.
void glueSplitBlockAvx2(const GlueSplitCoefs& k, GlueSplitState& s, const double* pairs, int n,
                        double (*audio)[kGlueBands][2], double (*detect)[kGlueBands][2],
                        double (*sat)[kGlueBands][2]);
// The processor must have AVX-512 F, DQ and VL: the same filters eight
// lanes to a register, the same results bit for bit.
void glueSplitBlockAvx512(const GlueSplitCoefs& k, GlueSplitState& s, const double* pairs, int n,
                          double (*audio)[kGlueBands][2], double (*detect)[kGlueBands][2],
                          double (*sat)[kGlueBands][2]);
#endif

}  // namespace hsg
