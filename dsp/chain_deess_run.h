// The de-esser's run over n pairs, as Chain::runDeess gives it: one body
// compiled twice, for baseline x86-64 (chain_process.cpp) and with AVX-512
// encodings (chain_deess_avx512.cpp: three-operand forms and 32 vector
// registers, no fused multiply-add), so both give the same bits.
//
// Header-only and included by those two files alone, after everything it
// uses; templates only (each compilation instantiates its own), no state,
// nothing allocates, nothing fails.
#pragma once

#include <algorithm>
#include <cmath>

#include "dsp/chain.h"
#include "dsp/chain_laws.h"
#include "dsp/chain_stereo.h"

namespace qm::chain_deess {

// The largest of `most` and the attenuations -gr[0..n) as floats, as
// most = max(most, float(-gr[t])) one after another would leave it: four
// running maxima, so that no one chain of compares runs through the whole
// run (a NaN figure is passed over either way).
template <int Variant>
inline float mostAttenuation(float most, const double* gr, int n) {
    float m4[4] = {most, most, most, most};
    int t = 0;
    for (; t + 4 <= n; t += 4)
        for (int j = 0; j < 4; ++j) m4[j] = std::max(m4[j], static_cast<float>(-gr[t + j]));
    for (; t < n; ++t) m4[0] = std::max(m4[0], static_cast<float>(-gr[t]));
    return std::max(std::max(m4[0], m4[1]), std::max(m4[2], m4[3]));
}

// Variant only tells the two compilations apart.
template <int Variant>
inline void run(Chain& ch, double* pairs, int n, const Chain::BlockCoefs& k, Chain::BlockMax& m) {
    using chain_laws::kneeGainDb;

    // The filters and the detector in one pass. While its levels stay
    // clearly under the knee (the law gives exactly 0 dB) the ballistics run
    // along in the same pass, and while the gain is exactly 0 dB the sample
    // is done there; from the first louder level on the ballistics wait for
    // the dB figures of the rest of the run, taken in one vector pass. Then
    // the gains, and the band scaled by them, from the first sample not done.
    alignas(16) double band[Chain::kLimiterRun][2];  // the split high-pass's band
    double db[Chain::kLimiterRun];
    double grRun[Chain::kLimiterRun];             // the de-esser gain of each sample, dB
    double packed[Chain::kLimiterRun];            // levels, then gains, that need a conversion...
    int which[Chain::kLimiterRun];                // ...and the sample each belongs to
    bool quiet[Chain::kLimiterRun];

    // The tuning statics and the knee floor for them, read once for the run.
    const double thr = Chain::deThr, knee = Chain::deKnee, slope = Chain::deSlope;
    (void)ch.deessFloor.below(0.0, thr, knee);
    const double floorLevel = ch.deessFloor.level;

    StereoSection detect0(ch.deessDetect[0]), detect1(ch.deessDetect[1]), split(ch.deessSplit);
    const double attackZero = (1.0 - k.deessAttack) * 0.0, releaseZero = (1.0 - k.deessRelease) * 0.0;
    double env = ch.deessEnv, gr = ch.deessGr;
    int count = 0;
    int start = n;  // the first sample not finished in the first pass
    for (int t = 0; t < n; ++t) {
        const Stereo in = loadStereo(pairs + 2 * t);
        const Stereo d = absStereo(detect1.step(detect0.step(in)));
        const Stereo b = split.step(in);
        env = std::max(env * k.deessDecay, std::max(d[0], d[1]));
        quiet[t] = env + 1e-20 < floorLevel;  // as KneeFloor::below decides
        if (!quiet[t] && start == n) start = t;
        if (start == n || (quiet[t] && count == 0)) {
            // The law gives 0 dB: gr * c + (1 - c) * 0, the second product
            // taken once per run.
            const bool attack = gr > 0.0;
            gr = gr * (attack ? k.deessAttack : k.deessRelease) + (attack ? attackZero : releaseZero);
            grRun[t] = gr;
            // Between sibilants the gain decays to exactly 0 dB, where the
            // exponential is not needed (below 2^-54 it returns exactly 1).
            if (start == n && std::abs(gr) < 1e-17) {
                storeStereo(pairs + 2 * t, in + 0.0 * b);
                continue;
            }
            if (start == n) start = t;
        }
        storeStereo(band[t], b);
        if (!quiet[t]) {
            packed[count] = env;
            which[count++] = t;
        }
    }
    ch.deessEnv = env;
    detect0.save(ch.deessDetect[0]);
    detect1.save(ch.deessDetect[1]);
    split.save(ch.deessSplit);
    if (count > 0) {
        ch.levels.levelsDb(packed, packed, count);
        for (int i = 0; i < count; ++i) db[which[i]] = packed[i];
        for (int t = which[0]; t < n; ++t) {
            const double f = quiet[t] ? 0.0 : kneeGainDb(db[t] - thr, knee, slope);
            const double c = gr > f ? k.deessAttack : k.deessRelease;
            gr = gr * c + (1.0 - c) * f;
            grRun[t] = gr;
        }
    }
    ch.deessGr = gr;

    m.deess = mostAttenuation<Variant>(m.deess, grRun, n);
    if (start == n) return;

    double scale[Chain::kLimiterRun];  // the band's gain less 1
    count = 0;
    for (int t = start; t < n; ++t) {
        scale[t] = 0.0;
        if (std::abs(grRun[t]) >= 1e-17) {
            packed[count] = grRun[t];
            which[count++] = t;
        }
    }
    ch.levels.gainsFromDb(packed, packed, count);
    for (int i = 0; i < count; ++i) scale[which[i]] = packed[i] - 1.0;

    // Only the band above the split is scaled.
    for (int t = start; t < n; ++t) {
        double* x = pairs + 2 * t;
        storeStereo(x, loadStereo(x) + scale[t] * loadStereo(band[t]));
    }
}

// The AVX-512 compilation; defined only where AVX-512 kernels are compiled
// (QM_SIMD_X86).
void runAvx512(Chain& ch, double* pairs, int n, const Chain::BlockCoefs& k, Chain::BlockMax& m);

}  // namespace qm::chain_deess
