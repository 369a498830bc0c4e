// The portable glue kernels, the reference for the vector ones, and the
// choice between them.
#include "dsp/glue_kernels.h"

#include <algorithm>
#include <cmath>

namespace hsg {

namespace {

// The saturator's residue, sat(K y) / K - y: only what the saturation adds,
// so the clean band can travel through its own delay ring untouched.
// Low and mid bands: a cubic soft clip of K y clamped to [-1, 1].
struct CubicResidue {
    double K, invK;
    double operator()(double y) const {
        const double v = std::clamp(K * y, -1.0, 1.0);
        return (v - v * v * v / 3.0) * invK - y;
    }
};

// High band: tanh.
struct TanhResidue {
    double K, invK;
    double operator()(double y) const { return std::tanh(K * y) * invK - y; }
};

}  // namespace

void glueGainsPortable(const double (&detect)[kGlueBands][2], const GlueRow& row, double enableSmoothed,
                       const GlueDetectorCoefs& coefs, GlueEnvelopes& env, float (&grDb)[kGlueBands],
                       GlueBandGains& out) {
    for (int b = 0; b < kGlueBands; ++b) {
        const double e = std::max(std::fabs(detect[b][0]), std::fabs(detect[b][1]));
        double& env1 = env.env1[b];
        double& env2 = env.env2[b];
        env1 += (e - env1) * (e > env1 ? coefs.attack[b] : coefs.release[b]);
        env2 += (env1 - env2) * coefs.smooth[b];
        if (row.mix[b] == 0.0) {
            // No wet share (amount 0): the factor is exactly 1 whatever the
            // reduction, and nothing is shown.
            grDb[b] = std::max(grDb[b], 0.0f);
            out.gain[b] = out.pre[b] = out.post[b] = 1.0;
            continue;
        }
        const double r = glueReductionDb(b, env2, row.dT[b]);
        const double shown = (row.mix[b] > 0.001 ? 1.0 : 0.0) * enableSmoothed * r;
        grDb[b] = std::max(grDb[b], static_cast<float>(shown));

        out.gain[b] = glueBandFactor(b, r, row.mix[b]);
        glueSplitFactor(b, out.gain[b], out.pre[b], out.post[b]);
    }
}

void glueSaturatePortable(OsLane (&lanes)[kGlueBands][2], const double (&u)[kGlueBands][2], const GlueRow& row,
                          double (&z)[kGlueBands][2]) {
    for (int b = 0; b < kGlueBands; ++b) {
        const double K = row.K[b];
        if (K <= kMinDrive) continue;
        OsLane* const pair[2] = {&lanes[b][0], &lanes[b][1]};
        const double invK = 1.0 / K;
        if (b == 2)
            OsLane::stepLanes<2>(pair, u[b], TanhResidue{K, invK}, z[b]);
        else
            OsLane::stepLanes<2>(pair, u[b], CubicResidue{K, invK}, z[b]);
    }
}

void glueGainsBlockPortable(const double (*detect)[kGlueBands][2], GlueRows rows, const double* enableSmoothed,
                            int n, const GlueDetectorCoefs& coefs, GlueEnvelopes& env, float (&grDb)[kGlueBands],
                            GlueBandGains* out) {
    GlueBandGains unused;
    for (int s = 0; s < n; ++s)
        glueGainsPortable(detect[s], rows[s], enableSmoothed[s], coefs, env, grDb, out ? out[s] : unused);
}

void glueSaturateBlockPortable(OsLane (&lanes)[kGlueBands][2], const double (*u)[kGlueBands][2],
                               GlueRows rows, int n, double (*z)[kGlueBands][2]) {
    for (int s = 0; s < n; ++s) glueSaturatePortable(lanes, u[s], rows[s], z[s]);
}

GlueKernels glueKernels(qm::simd::Level level) {
#if QM_SIMD_X86
    if (level >= qm::simd::Level::Avx512)
        return {glueGainsAvx2,           glueSaturateAvx2,     glueGainsBlockAvx512, glueSaturateBlockAvx512,
                glueSplitBlockAvx512, glueMixAllOnAvx512,   glueMixDryAvx512,     glueBypassAvx512,
                glueFillAvx512};
    if (level >= qm::simd::Level::Avx2)
        return {glueGainsAvx2, glueSaturateAvx2, glueGainsBlockAvx2, glueSaturateBlockAvx2, glueSplitBlockAvx2, nullptr,
                nullptr,       nullptr,          nullptr};
#endif
    (void)level;
    return {glueGainsPortable,      glueSaturatePortable, glueGainsBlockPortable, glueSaturateBlockPortable,
            glueSplitBlockPortable, nullptr,              nullptr,                nullptr,
            nullptr};
}

}  // namespace hsg
