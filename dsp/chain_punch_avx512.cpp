// The PUNCH compressor's run with AVX-512 (see dsp/chain_avx512_begin.h):
// the recurrences of chain_punch_run.h (detector, ballistics, clip guard's
// recovery) stay one sample after another, operation for operation; what
// does not depend on the sample before (the pair peaks, the knee floor's
// decisions and the packing of the loud levels, the static law, the
// parallel mix and the clip test) goes eight samples at a time with the same
// operations in every lane, so it gives the baseline's bits.
// clang marks a product and sum for fusing where it reads them, so the
// headers' inline laws are read with fusing off too.
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/chain.h"
#include "dsp/simd_dispatch.h"

#if QM_SIMD_X86

#include <immintrin.h>

#include "dsp/chain_punch_run.h"

#include "dsp/chain_avx512_begin.h"

namespace qm::chain_punch {

namespace {

constexpr int kRun = Chain::kLimiterRun;
// The zero-masked forms with every lane on are the plain operations; GCC
// 12's plain forms start from an "undefined" register and warn about it.
constexpr __mmask8 kAll = 0xFF;

// Samples of a run in group g of eight (the last group may be short).
inline int groupLength(int n, int g) { return std::min(8, n - 8 * g); }
inline __mmask8 firstLanes(int count) { return static_cast<__mmask8>((1u << count) - 1u); }

inline int lanesOn(__mmask8 m) {
    int c = 0;
    for (unsigned v = m; v != 0; v &= v - 1) ++c;
    return c;
}

// The first `count` (1..8) pairs at p as two registers of four pairs, the
// lanes past them zero.
inline void loadPairs(const double* p, int count, __m512d& lo, __m512d& hi) {
    const unsigned lanes = count >= 8 ? 0xFFFFu : (1u << (2 * count)) - 1u;
    lo = _mm512_maskz_loadu_pd(static_cast<__mmask8>(lanes), p);
    hi = _mm512_maskz_loadu_pd(static_cast<__mmask8>(lanes >> 8), p + 8);
}

inline void storePairs(double* p, int count, __m512d lo, __m512d hi) {
    const unsigned lanes = count >= 8 ? 0xFFFFu : (1u << (2 * count)) - 1u;
    _mm512_mask_storeu_pd(p, static_cast<__mmask8>(lanes), lo);
    _mm512_mask_storeu_pd(p + 8, static_cast<__mmask8>(lanes >> 8), hi);
}

// max(|left|, |right|) of each pair, as peakOf takes it (std::max(a, b) is
// a < b ? b : a, which vmaxpd gives with its operands swapped).
inline __m512d pairPeaks(__m512d lo, __m512d hi) {
    const __m512i lefts = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i rights = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
    lo = _mm512_abs_pd(lo);
    hi = _mm512_abs_pd(hi);
    return _mm512_maskz_max_pd(kAll, _mm512_permutex2var_pd(lo, rights, hi), _mm512_permutex2var_pd(lo, lefts, hi));
}

// Each of eight values twice, for the two channels of its pair.
inline __m512d lowPairs(__m512d v) { return _mm512_maskz_permutexvar_pd(kAll, _mm512_set_epi64(3, 3, 2, 2, 1, 1, 0, 0), v); }
inline __m512d highPairs(__m512d v) { return _mm512_maskz_permutexvar_pd(kAll, _mm512_set_epi64(7, 7, 6, 6, 5, 5, 4, 4), v); }

}  // namespace

void runAvx512(Chain& ch, double* pairs, int n, const Chain::BlockCoefs& k, Chain::BlockMax& m) {
    if (n <= 0) return;
    const int groups = (n + 7) / 8;
    alignas(64) double level[kRun];  // the pair peaks, then the detector's levels
    alignas(64) double loud[kRun];   // the levels that need a dB figure, packed, then their dB figures
    alignas(64) double law[kRun];    // the static law's gain of each sample, dB
    alignas(64) double makeDb[kRun], make[kRun];
    // The clip guard's gain before each sample and after the last, were no
    // sample to clip: the recovery alone does not depend on the signal.
    alignas(64) double recovery[kRun + 8];  // 8 more: filled in whole groups
    __mmask8 loudLanes[kRun / 8];  // which samples of each group were packed

    // The tuning statics and the knee floor for them, read once for the run.
    const double thr = Chain::hcThr, knee = Chain::hcKnee, slope = Chain::hcSlope;
    const double makeUp = Chain::hcMake, mix = Chain::hcMix;
    (void)ch.punchFloor.below(0.0, thr, knee);
    const double floorLevel = ch.punchFloor.level;

    for (int g = 0; g < groups; ++g) {
        __m512d lo, hi;
        loadPairs(pairs + 16 * g, groupLength(n, g), lo, hi);
        _mm512_store_pd(level + 8 * g, pairPeaks(lo, hi));
    }

    // The detector, and beside it (while the guard is below 1: at exactly 1
    // it stays there) the first half of the clip guard's recovery, two
    // detector steps to one recovery step: the recovery's three operations
    // take longer than the detector's two, so each of the two serial passes
    // carries half of them.
    const double decay = k.punchDecay, clipRelease = k.punchClipRelease;
    const bool recovering = ch.punchClip != 1.0;
    double e = ch.punchEnv;
    double rec = ch.punchClip;
    recovery[0] = rec;
    int made = 0;  // recovery[1..made] worked out
    if (!recovering) {
        for (int t = 0; t < n; ++t) {
            e = std::max(e * decay, level[t]);
            level[t] = e;
        }
        for (int g = 0; g < groups; ++g) _mm512_storeu_pd(recovery + 1 + 8 * g, _mm512_set1_pd(1.0));
    } else {
        int t = 0;
        for (; t + 2 <= n; t += 2) {
            e = std::max(e * decay, level[t]);
            level[t] = e;
            e = std::max(e * decay, level[t + 1]);
            level[t + 1] = e;
            rec = 1.0 - (1.0 - rec) * clipRelease;
            recovery[++made] = rec;
        }
        if (t < n) {
            e = std::max(e * decay, level[t]);
            level[t] = e;
        }
    }
    ch.punchEnv = e;

    // Levels clearly under the knee (as KneeFloor::below decides) need no
    // dB figure: the others are packed, converted, and unpacked.
    int count = 0;
    for (int g = 0; g < groups; ++g) {
        const __m512d env = _mm512_load_pd(level + 8 * g);
        const __mmask8 lanes = firstLanes(groupLength(n, g));
        const __mmask8 quiet = _mm512_mask_cmp_pd_mask(lanes, _mm512_add_pd(env, _mm512_set1_pd(1e-20)),
                                                       _mm512_set1_pd(floorLevel), _CMP_LT_OQ);
        loudLanes[g] = static_cast<__mmask8>(lanes & ~quiet);
        _mm512_mask_compressstoreu_pd(loud + count, loudLanes[g], env);
        count += lanesOn(loudLanes[g]);
    }
    if (count > 0) ch.levels.levelsDb(loud, loud, count);

    // The soft-knee law, all three pieces in every lane and the right one
    // kept: -slope (o + knee)^2 / (4 knee) in the knee, -slope o above, 0
    // below it and for quiet levels.
    {
        const __m512d thrV = _mm512_set1_pd(thr), kneeV = _mm512_set1_pd(knee);
        const __m512d negKnee = _mm512_set1_pd(-knee), negSlope = _mm512_set1_pd(-slope);
        const __m512d fourKnee = _mm512_set1_pd(4.0 * knee);
        int at = 0;
        for (int g = 0; g < groups; ++g) {
            const __m512d db = _mm512_maskz_expandloadu_pd(loudLanes[g], loud + at);
            at += lanesOn(loudLanes[g]);
            const __m512d o = _mm512_sub_pd(db, thrV);
            const __m512d ok = _mm512_add_pd(o, kneeV);
            const __m512d inKnee = _mm512_div_pd(_mm512_mul_pd(_mm512_mul_pd(negSlope, ok), ok), fourKnee);
            __m512d gain = _mm512_mul_pd(negSlope, o);
            gain = _mm512_mask_mov_pd(gain, _mm512_cmp_pd_mask(o, kneeV, _CMP_LT_OQ), inKnee);
            const __mmask8 below = _mm512_cmp_pd_mask(o, negKnee, _CMP_LT_OQ);
            _mm512_store_pd(law + 8 * g, _mm512_maskz_mov_pd(static_cast<__mmask8>(loudLanes[g] & ~below), gain));
        }
    }

    // The ballistics, and beside them the rest of the recovery.
    double gr = ch.punchGr;
    double deepest = std::numeric_limits<double>::infinity();  // the lowest gr (a NaN passed over)
    const int rest = recovering ? n - made : 0;  // recovery steps still to make
    for (int t = 0; t < n; ++t) {
        const double c = gr > law[t] ? k.punchAttack : k.punchRelease;
        gr = gr * c + (1.0 - c) * law[t];
        makeDb[t] = makeUp + gr;
        deepest = std::min(deepest, gr);
        if (t < rest) {
            rec = 1.0 - (1.0 - rec) * clipRelease;
            recovery[++made] = rec;
        }
    }
    ch.punchGr = gr;
    // The float of -gr rises with -gr: the largest float is that of the
    // lowest gr.
    m.punch = std::max(m.punch, static_cast<float>(-deepest));
    ch.levels.gainsFromDb(makeDb, make, n);

    // The parallel mix and the clip test eight samples at a time while
    // nothing clips; from a sample that clips on, the guard runs one sample
    // after another.
    const double out = k.punchOut;
    int t = n;
    for (int g = 0; g < groups; ++g) {
        const int length = groupLength(n, g);
        const __mmask8 lanes = firstLanes(length);
        const __m512d gain = _mm512_mul_pd(
            _mm512_add_pd(_mm512_mul_pd(_mm512_maskz_loadu_pd(lanes, make + 8 * g), _mm512_set1_pd(mix)),
                          _mm512_set1_pd(1.0 - mix)),
            _mm512_set1_pd(out));
        __m512d lo, hi;
        loadPairs(pairs + 16 * g, length, lo, hi);
        lo = _mm512_mul_pd(lo, lowPairs(gain));
        hi = _mm512_mul_pd(hi, highPairs(gain));
        const __m512d before = _mm512_maskz_loadu_pd(lanes, recovery + 8 * g);
        const __mmask8 clips = _mm512_mask_cmp_pd_mask(lanes, _mm512_mul_pd(before, pairPeaks(lo, hi)),
                                                       _mm512_set1_pd(1.0), _CMP_GT_OQ);
        const int done = clips != 0 ? __builtin_ctz(clips) : length;
        const __m512d after = _mm512_maskz_loadu_pd(firstLanes(done), recovery + 8 * g + 1);
        if (done > 0) storePairs(pairs + 16 * g, done, _mm512_mul_pd(lo, lowPairs(after)), _mm512_mul_pd(hi, highPairs(after)));
        if (clips != 0) {
            t = 8 * g + done;
            break;
        }
    }
    double clip = recovery[t];
    for (; t < n; ++t) {
        double* x = pairs + 2 * t;
        const double gain = (make[t] * mix + (1.0 - mix)) * out;
        const double y0 = x[0] * gain, y1 = x[1] * gain;

        // Clip guard: instant down to exactly full scale, 35 ms back up.
        const double q = std::max(std::abs(y0), std::abs(y1));
        if (clip * q > 1.0)
            clip = 1.0 / q;
        else
            clip = 1.0 - (1.0 - clip) * clipRelease;
        x[0] = y0 * clip;
        x[1] = y1 * clip;
    }
    ch.punchClip = clip;
}

}  // namespace qm::chain_punch

#include "dsp/chain_avx512_end.h"

#endif  // QM_SIMD_X86
