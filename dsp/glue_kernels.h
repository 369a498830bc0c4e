// The glue's hot spots as exchangeable kernels: the band gain computer, the
// oversampled saturation of the bands whose drive is on, and (per block) the
// band splits.
//
// Life cycle: the glue picks one kernel of each kind in `prepare` for the
// processor it runs on (`glueKernels`) and calls them from `step` and
// `process`; they hold no state of their own, work on the glue's state
// passed in, never allocate and never fail. The portable kernels are the
// reference: the vector ones agree with them to within 1e-12 of the signal
// (tested), the rounding of reordered sums and of vector exp, log10 and tanh
// being the only difference; the split kernels agree bit for bit.
#pragma once

#include "dsp/glue_gain.h"
#include "dsp/glue_oversampling.h"
#include "dsp/glue_splits.h"
#include "dsp/simd_dispatch.h"

namespace hsg {

// Drive at or below which a band's saturator is skipped (its lane and
// residue filter keep their state).
inline constexpr double kMinDrive = 0.001;

// Longest block the block kernels take.
inline constexpr int kGlueMaxRun = 64;

// The table rows of a block's samples: rows[s] is sample s's. While the
// amount has settled one row serves every sample (step 0), which spares
// writing it out per sample and lets the kernels take it as a constant.
struct GlueRows {
    const GlueRow* first = nullptr;
    int step = 1;  // 1: a row per sample; 0: first serves them all
    const GlueRow& operator[](int s) const { return first[s * step]; }
    bool constant() const { return step == 0; }
};

// running[b]: how many of the n rows have band b's saturator on. Counted in
// locals: counters in an array go through memory on every row.
inline void glueCountRunning(GlueRows rows, int n, int (&running)[kGlueBands]) {
    if (rows.constant()) {
        for (int b = 0; b < kGlueBands; ++b) running[b] = rows[0].K[b] > kMinDrive ? n : 0;
        return;
    }
    int low = 0, mid = 0, high = 0;
    for (int s = 0; s < n; ++s) {
        low += rows[s].K[0] > kMinDrive ? 1 : 0;
        mid += rows[s].K[1] > kMinDrive ? 1 : 0;
        high += rows[s].K[2] > kMinDrive ? 1 : 0;
    }
    running[0] = low;
    running[1] = mid;
    running[2] = high;
}

// Per band, each 1 - exp(-1 / (T fs)).
struct GlueDetectorCoefs {
    double attack[kGlueBands] = {};
    double release[kGlueBands] = {};
    double smooth[kGlueBands] = {};
};

// The gain computer's state, shared by both channels (stereo link): env1 is
// each band's attack/release peak follower, env2 its smoothed copy.
struct GlueEnvelopes {
    double env1[kGlueBands];
    double env2[kGlueBands];
};

// What the gain computer hands on, per band.
struct GlueBandGains {
    double gain[kGlueBands];  // the band's overall factor Gb
    double pre[kGlueBands];   // part of Gb applied before the saturator
    double post[kGlueBands];  // part applied after it (pre * post = Gb)
};

// One sample of the gain computer: detect[b][c] is band b of channel c of the
// detector split. Updates the envelopes, raises grDb[b] to the band's shown
// reduction (0 while its mix is off) and fills `out`.
using GlueGainKernel = void (*)(const double (&detect)[kGlueBands][2], const GlueRow& row, double enableSmoothed,
                                const GlueDetectorCoefs& coefs, GlueEnvelopes& env, float (&grDb)[kGlueBands],
                                GlueBandGains& out);

// One sample of saturation: for every band b with row.K[b] > kMinDrive,
// lanes[b][c] takes u[b][c] and z[b][c] receives the shaped residue
// sat(K y) / K - y of the input 40 samples ago (tanh for the high band, a
// clamped cubic for the others). Other bands are left alone.
using GlueSaturationKernel = void (*)(OsLane (&lanes)[kGlueBands][2], const double (&u)[kGlueBands][2],
                                      const GlueRow& row, double (&z)[kGlueBands][2]);

// The same for n consecutive samples (n <= kGlueMaxRun), sample s with
// detect[s], rows[s] and enableSmoothed[s] (gains) or u[s], rows[s] and z[s]
// (saturation): exactly what n calls of the one-sample kernel of the same
// level give, in less time, the long chains of one sample overlapping with
// the next one's. The gain kernels take out = nullptr for a block whose rows
// are one row with no wet share in any band (amount 0): every factor is
// then exactly 1, and only the envelopes and grDb move.
using GlueGainBlockKernel = void (*)(const double (*detect)[kGlueBands][2], GlueRows rows,
                                     const double* enableSmoothed, int n, const GlueDetectorCoefs& coefs,
                                     GlueEnvelopes& env, float (&grDb)[kGlueBands], GlueBandGains* out);
using GlueSaturationBlockKernel = void (*)(OsLane (&lanes)[kGlueBands][2], const double (*u)[kGlueBands][2],
                                           GlueRows rows, int n, double (*z)[kGlueBands][2]);

// The glue's output pass over a block in which every band's saturator runs
// throughout: what the glue's own loop does, on the glue's rings and block
// scratch handed in here. Returns the rings' position after the block.
struct GlueMixRun {
    const double (*audio)[kGlueBands][2];    // the audio split of each sample
    const double (*residue)[kGlueBands][2];  // each band's saturator residue
    const GlueBandGains* gains;              // each sample's factors
    const double* fade;                      // the smoothed on/off each sample uses
    double (*postGain)[kGlueBands];          // kDelay-sample rings of the glue
    double (*bandDelay)[kGlueBands][2];
    double (*dryIn)[2];
    double (*residueState)[2][2];  // the residue filters [band][stage][channel]
    double g200, g2200;            // their one-pole gains
    int ringPos;                   // the rings' position at the block's start
    int ringLength;                // the rings' length, kDelay of the glue
};
using GlueMixKernel = int (*)(const GlueMixRun& run, double* pairs, int n);
// The bypass's delay: each of the n pairs swapped with the slot of the
// ring dryIn (ringLength pairs) it reaches from ringPos on, the ring
// advancing by one per pair. Returns the ring's position after the block.
using GlueBypassKernel = int (*)(double (*dryIn)[2], int ringPos, int ringLength, double* pairs, int n);
// n copies of v into out (the smoothed values of a run in which they stay put).
using GlueFillKernel = void (*)(double* out, int n, double v);

struct GlueKernels {
    GlueGainKernel gains;
    GlueSaturationKernel saturate;
    GlueGainBlockKernel gainsBlock;
    GlueSaturationBlockKernel saturateBlock;
    GlueSplitBlockKernel splitBlock;
    GlueMixKernel mixAllOn;  // null: the glue's own loop
    // The same at amount 0 (every factor exactly 1, no saturator; gains and
    // residue unused): null, the glue's own loop.
    GlueMixKernel mixDry;
    GlueBypassKernel bypass;  // null: the glue's own loop
    GlueFillKernel fill;      // null: the glue's own loop
};

// The kernels for a vector level.
GlueKernels glueKernels(qm::simd::Level level);

void glueGainsPortable(const double (&detect)[kGlueBands][2], const GlueRow& row, double enableSmoothed,
                       const GlueDetectorCoefs& coefs, GlueEnvelopes& env, float (&grDb)[kGlueBands],
                       GlueBandGains& out);
void glueSaturatePortable(OsLane (&lanes)[kGlueBands][2], const double (&u)[kGlueBands][2], const GlueRow& row,
                          double (&z)[kGlueBands][2]);
void glueGainsBlockPortable(const double (*detect)[kGlueBands][2], GlueRows rows, const double* enableSmoothed,
                            int n, const GlueDetectorCoefs& coefs, GlueEnvelopes& env, float (&grDb)[kGlueBands],
                            GlueBandGains* out);
void glueSaturateBlockPortable(OsLane (&lanes)[kGlueBands][2], const double (*u)[kGlueBands][2],
                               GlueRows rows, int n, double (*z)[kGlueBands][2]);

#if QM_SIMD_X86
// The processor must have AVX2 and FMA.
void glueGainsAvx2(const double (&detect)[kGlueBands][2], const GlueRow& row, double enableSmoothed,
                   const GlueDetectorCoefs& coefs, GlueEnvelopes& env, float (&grDb)[kGlueBands], GlueBandGains& out);
void glueSaturateAvx2(OsLane (&lanes)[kGlueBands][2], const double (&u)[kGlueBands][2], const GlueRow& row,
                      double (&z)[kGlueBands][2]);
void glueGainsBlockAvx2(const double (*detect)[kGlueBands][2], GlueRows rows, const double* enableSmoothed,
                        int n, const GlueDetectorCoefs& coefs, GlueEnvelopes& env, float (&grDb)[kGlueBands],
                        GlueBandGains* out);
void glueSaturateBlockAvx2(OsLane (&lanes)[kGlueBands][2], const double (*u)[kGlueBands][2], GlueRows rows,
                           int n, double (*z)[kGlueBands][2]);
// The processor must have AVX-512 F, DQ and VL besides AVX2 and FMA. The
// same output as glueSaturateBlockAvx2 and glueGainsBlockAvx2, bit for bit.
void glueSaturateBlockAvx512(OsLane (&lanes)[kGlueBands][2], const double (*u)[kGlueBands][2],
                             GlueRows rows, int n, double (*z)[kGlueBands][2]);
// Run lengths the AVX-512 row kernel takes.
inline constexpr bool glueRowRunLength(int n) { return n == kGlueMaxRun || n == kGlueMaxRun / 2; }
// Lane (band, channel) through n samples, glueRowRunLength(n), with its drive
// on for all of them: what glueSaturateBlockAvx512 gives that lane, bit for
// bit.
void glueLaneRunAvx512(OsLane& lane, int band, int channel, const double (*u)[kGlueBands][2], GlueRows rows,
                       int n, double (*z)[kGlueBands][2]);
// The processor must have AVX-512 F, DQ and VL. The same values as the
// glue's own loop, bit for bit.
int glueMixAllOnAvx512(const GlueMixRun& run, double* pairs, int n);
int glueMixDryAvx512(const GlueMixRun& run, double* pairs, int n);
int glueBypassAvx512(double (*dryIn)[2], int ringPos, int ringLength, double* pairs, int n);
void glueFillAvx512(double* out, int n, double v);
void glueGainsBlockAvx512(const double (*detect)[kGlueBands][2], GlueRows rows, const double* enableSmoothed,
                          int n, const GlueDetectorCoefs& coefs, GlueEnvelopes& env, float (&grDb)[kGlueBands],
                          GlueBandGains* out);
#endif

}  // namespace hsg
