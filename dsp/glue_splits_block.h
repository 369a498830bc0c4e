// The glue's band splits for a block on four-wide vectors: the filter
// states stay in registers for the whole block instead of going through
// memory every sample, and chains of one-pole filters that share their
// corners run side by side, four lanes in one register:
//   sat:    {low L, low R, mid L, mid R}: LP200 | HP200, LP2200, LP200 | HP200, LP2200;
//   detect: {low L, low R, mid L, mid R}: LP120 | HP120, LP120 | HP120, then
//           the low lanes start the audio split (LP1800, LP160 of the input)
//           while the mid lanes run LP3200 twice;
// the saturation high band and the detector's high-pass sections run as
// stereo pairs. A high-pass is the input minus the low-pass, chosen per lane,
// so every lane does exactly the one-channel arithmetic of glueSplit: the
// same results bit for bit.
//
// Included only by split kernel files (today the AVX2 one), each of which
// turns off the fusing of multiplies into adds (which would round
// differently) and defines QM_SPLIT_TARGET and QM_SPLIT_INLINE (its target
// attribute, alone and with always_inline) first; everything here has
// internal linkage.
#pragma once

#include "dsp/glue_splits.h"

#ifndef QM_SPLIT_TARGET
#error "define QM_SPLIT_TARGET before including dsp/glue_splits_block.h"
#endif

#include <immintrin.h>


namespace hsg {

namespace {

constexpr int kHighLanes = 0b1100;  // blend mask: lanes 2 and 3 from the second operand

// Two stereo states side by side: {a L, a R, b L, b R}.
QM_SPLIT_TARGET inline __m256d joined(const double (&a)[2], const double (&b)[2]) {
    return _mm256_set_m128d(_mm_loadu_pd(b), _mm_loadu_pd(a));
}

QM_SPLIT_TARGET inline void split(__m256d v, double (&a)[2], double (&b)[2]) {
    _mm_storeu_pd(a, _mm256_castpd256_pd128(v));
    _mm_storeu_pd(b, _mm256_extractf128_pd(v, 1));
}

// One-pole low-pass on every lane: v = (x - s) G, y = s + v, s = y + v.
QM_SPLIT_TARGET inline __m256d lowPass(__m256d& s, __m256d x, __m256d G) {
    const __m256d v = _mm256_mul_pd(_mm256_sub_pd(x, s), G);
    const __m256d y = _mm256_add_pd(s, v);
    s = _mm256_add_pd(y, v);
    return y;
}

QM_SPLIT_TARGET inline __m128d lowPass(__m128d& s, __m128d x, __m128d G) {
    const __m128d v = _mm_mul_pd(_mm_sub_pd(x, s), G);
    const __m128d y = _mm_add_pd(s, v);
    s = _mm_add_pd(y, v);
    return y;
}

// The low-pass on lanes 0 and 1, the high-pass (x - y) on lanes 2 and 3.
QM_SPLIT_TARGET inline __m256d lowThenHigh(__m256d& s, __m256d x, __m256d G) {
    const __m256d y = lowPass(s, x, G);
    return _mm256_blend_pd(y, _mm256_sub_pd(x, y), kHighLanes);
}

// The detector's high-pass section in transposed direct form II.
struct Section {
    __m128d b0, b1, b2, a1, a2;
    QM_SPLIT_TARGET explicit Section(const GlueHighPass& f)
        : b0(_mm_set1_pd(f.b0)), b1(_mm_set1_pd(f.b1)), b2(_mm_set1_pd(f.b2)), a1(_mm_set1_pd(f.a1)),
          a2(_mm_set1_pd(f.a2)) {}
    QM_SPLIT_TARGET __m128d step(__m128d x, __m128d& z1, __m128d& z2) const {
        const __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), z1);
        z1 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1, x), _mm_mul_pd(a1, y)), z2);
        z2 = _mm_sub_pd(_mm_mul_pd(b2, x), _mm_mul_pd(a2, y));
        return y;
    }
};

QM_SPLIT_TARGET inline void splitBlock(const GlueSplitCoefs& k, GlueSplitState& st, const double* pairs, int n,
                                       double (*audio)[kGlueBands][2], double (*detect)[kGlueBands][2],
                                       double (*sat)[kGlueBands][2]) {
    __m256d satS[4];
    for (int i = 0; i < 4; ++i) satS[i] = joined(st.satLow[i], st.satMid[i]);
    __m256d detS[4] = {joined(st.detectLow[0], st.detectMid[0]), joined(st.detectLow[1], st.detectMid[1]),
                       joined(st.audio[0], st.detectMid[2]), joined(st.audio[1], st.detectMid[3])};
    __m128d highS[2] = {_mm_loadu_pd(st.satHigh[0]), _mm_loadu_pd(st.satHigh[1])};
    __m128d z[2][2];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) z[i][j] = _mm_loadu_pd(st.detectHighZ[i][j]);

    const __m256d g120 = _mm256_set1_pd(k.g120);
    const __m256d g200 = _mm256_set1_pd(k.g200);
    const __m256d g2200 = _mm256_set1_pd(k.g2200);
    const __m256d g1800or3200 = _mm256_setr_pd(k.g1800, k.g1800, k.g3200, k.g3200);
    const __m256d g160or3200 = _mm256_setr_pd(k.g160, k.g160, k.g3200, k.g3200);
    const __m128d g2200pair = _mm_set1_pd(k.g2200);
    const Section high0(k.detectHigh[0]);
    const Section high1(k.detectHigh[1]);

    // The filters of each chain run one sample apart: in one tick, stage k
    // of every chain works on sample i - k, on what stage k - 1 handed it
    // in the tick before. The stages of one tick are then independent of
    // each other, and only each filter's own state links one tick to the
    // next, so the processor overlaps the whole chain instead of waiting for
    // each stage of a sample in turn. The stages run last to first, each
    // taking its input before the stage ahead of it replaces it.
    __m256d satIn1 = _mm256_setzero_pd(), satIn2 = satIn1, satIn3 = satIn1;  // the sat chain's stages 1-3
    __m256d detIn1 = satIn1, lowAndMid = satIn1, below = satIn1;             // the detector chain's
    __m128d highIn = _mm_setzero_pd(), sectionIn = highIn;                   // the two-stage chains'
    auto tick = [&](int i, bool first, bool second, bool third, bool fourth) QM_SPLIT_INLINE {
        if (fourth) {
            const int j = i - 3;
            _mm256_storeu_pd(&sat[j][0][0], lowPass(satS[3], satIn3, g2200));  // sat[j][0] and sat[j][1]
            const __m256d last = lowPass(detS[3], below, g160or3200);
            _mm_storeu_pd(detect[j][1], _mm256_extractf128_pd(last, 1));
            // Audio bands: LP160(LP1800(x)), LP1800(x) minus that, x - LP1800(x).
            const __m128d below1800 = _mm256_castpd256_pd128(below);
            const __m128d low = _mm256_castpd256_pd128(last);
            _mm_storeu_pd(audio[j][0], low);
            _mm_storeu_pd(audio[j][1], _mm_sub_pd(below1800, low));
            _mm_storeu_pd(audio[j][2], _mm_sub_pd(_mm_loadu_pd(pairs + 2 * j), below1800));
        }
        if (third) {
            const __m128d x = _mm_loadu_pd(pairs + 2 * (i - 2));
            satIn3 = lowThenHigh(satS[2], satIn2, g200);
            // The low lanes start the audio split on the input.
            below = lowPass(detS[2], _mm256_blend_pd(_mm256_set_m128d(x, x), lowAndMid, kHighLanes), g1800or3200);
        }
        if (second) {
            const int j = i - 1;
            satIn2 = lowPass(satS[1], satIn1, g2200);
            _mm_storeu_pd(sat[j][2], _mm_sub_pd(highIn, lowPass(highS[1], highIn, g2200pair)));
            lowAndMid = lowThenHigh(detS[1], detIn1, g120);  // lanes 0, 1: the detector's low band
            _mm_storeu_pd(detect[j][0], _mm256_castpd256_pd128(lowAndMid));
            _mm_storeu_pd(detect[j][2], high1.step(sectionIn, z[1][0], z[1][1]));
        }
        if (first) {
            const __m128d x = _mm_loadu_pd(pairs + 2 * i);
            const __m256d xx = _mm256_set_m128d(x, x);
            satIn1 = lowThenHigh(satS[0], xx, g200);
            highIn = _mm_sub_pd(x, lowPass(highS[0], x, g2200pair));
            detIn1 = lowThenHigh(detS[0], xx, g120);
            sectionIn = high0.step(x, z[0][0], z[0][1]);
        }
    };
    auto edge = [&](int i) QM_SPLIT_INLINE { tick(i, i < n, i >= 1 && i <= n, i >= 2 && i <= n + 1, i >= 3); };
    int t = 0;
    for (; t < 3 && t < n; ++t) edge(t);
    for (; t < n; ++t) tick(t, true, true, true, true);
    for (; t < n + 3; ++t) edge(t);

    for (int i = 0; i < 4; ++i) split(satS[i], st.satLow[i], st.satMid[i]);
    split(detS[0], st.detectLow[0], st.detectMid[0]);
    split(detS[1], st.detectLow[1], st.detectMid[1]);
    split(detS[2], st.audio[0], st.detectMid[2]);
    split(detS[3], st.audio[1], st.detectMid[3]);
    for (int i = 0; i < 2; ++i) _mm_storeu_pd(st.satHigh[i], highS[i]);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) _mm_storeu_pd(st.detectHighZ[i][j], z[i][j]);
}

}  // namespace

}  // namespace hsg
