// The PUNCH compressor's run over n pairs, as Chain::runPunch gives it on
// baseline x86-64 (chain_process.cpp). The AVX-512 run
// (chain_punch_avx512.cpp) keeps these recurrences operation for operation
// and takes what does not depend on the sample before eight samples at a
// time with the same operations, so both give the same bits.
//
// Header-only and included by those two files alone, after everything it
// uses; no state of its own, nothing allocates, nothing fails.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/chain.h"
#include "dsp/chain_laws.h"

namespace qm::chain_punch {

// Variant only tells the two compilations apart.
template <int Variant>
inline void run(Chain& ch, double* pairs, int n, const Chain::BlockCoefs& k, Chain::BlockMax& m) {
    using chain_laws::kneeGainDb;
    using chain_laws::peakOf;

    if (n <= 0) return;
    // In passes over the run: the detector, the dB figures of its levels
    // (those clearly under the knee need none), the static law and the
    // ballistics, the make-up gains, then the parallel mix and clip guard.
    double db[Chain::kLimiterRun], makeDb[Chain::kLimiterRun], make[Chain::kLimiterRun];
    double loud[Chain::kLimiterRun];  // the levels that need a dB figure, packed
    int which[Chain::kLimiterRun];    // ... and the sample each belongs to
    bool quiet[Chain::kLimiterRun];

    // The tuning statics and the knee floor for them, read once for the run.
    const double thr = Chain::hcThr, knee = Chain::hcKnee, slope = Chain::hcSlope;
    const double makeUp = Chain::hcMake, mix = Chain::hcMix;
    (void)ch.punchFloor.below(0.0, thr, knee);
    const double floorLevel = ch.punchFloor.level;

    double e = ch.punchEnv;
    int count = 0;
    for (int t = 0; t < n; ++t) {
        e = std::max(e * k.punchDecay, peakOf(pairs + 2 * t));
        quiet[t] = e + 1e-20 < floorLevel;  // as KneeFloor::below decides
        // Packed without a branch: a quiet level is overwritten by the next.
        loud[count] = e;
        which[count] = t;
        count += quiet[t] ? 0 : 1;
    }
    ch.punchEnv = e;
    if (count == n) {  // all loud, as a sung phrase mostly is: in place
        ch.levels.levelsDb(loud, db, n);
    } else {
        ch.levels.levelsDb(loud, loud, count);
        for (int i = 0; i < count; ++i) db[which[i]] = loud[i];
    }

    double gr = ch.punchGr;
    double deepest = std::numeric_limits<double>::infinity();  // the lowest gr (a NaN passed over)
    for (int t = 0; t < n; ++t) {
        const double g = quiet[t] ? 0.0 : kneeGainDb(db[t] - thr, knee, slope);
        const double c = gr > g ? k.punchAttack : k.punchRelease;
        gr = gr * c + (1.0 - c) * g;
        makeDb[t] = makeUp + gr;
        deepest = std::min(deepest, gr);
    }
    ch.punchGr = gr;
    // The float of -gr rises with -gr: the largest float is that of the
    // lowest gr.
    m.punch = std::max(m.punch, static_cast<float>(-deepest));
    ch.levels.gainsFromDb(makeDb, make, n);

    double clip = ch.punchClip;
    for (int t = 0; t < n; ++t) {
        double* x = pairs + 2 * t;
        const double gain = (make[t] * mix + (1.0 - mix)) * k.punchOut;
        const double y0 = x[0] * gain, y1 = x[1] * gain;

        // Clip guard: instant down to exactly full scale, 35 ms back up.
        const double q = std::max(std::abs(y0), std::abs(y1));
        if (clip * q > 1.0)
            clip = 1.0 / q;
        else
            clip = 1.0 - (1.0 - clip) * k.punchClipRelease;
        x[0] = y0 * clip;
        x[1] = y1 * clip;
    }
    ch.punchClip = clip;
}

// The AVX-512 compilation; defined only where AVX-512 kernels are compiled
// (QM_SIMD_X86).
void runAvx512(Chain& ch, double* pairs, int n, const Chain::BlockCoefs& k, Chain::BlockMax& m);

}  // namespace qm::chain_punch
