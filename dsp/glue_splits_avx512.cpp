// The glue's band splits for a block with AVX-512: the four-lane chains of
// the AVX2 kernel (dsp/glue_splits_block.h) joined into one eight-lane
// chain, so that each of its four filter stages is a single run of
// instructions on one register:
//   lanes 0-3: the saturation split's low and mid bands, {low L, low R, mid L, mid R};
//   lanes 4-7: the detector's low and mid bands, {low L, low R, mid L, mid R},
//              the low lanes taking up the audio split at the third stage;
// the saturation high band and the detector's high-pass sections stay
// stereo pairs. As in the AVX2 kernel the stages run one sample apart, and
// every lane does exactly the one-channel arithmetic of glueSplit (a
// high-pass is the input minus the low-pass, chosen per lane): the same
// results bit for bit. The pragma keeps the compiler from fusing a multiply
// into an add, which would round differently.
#include "dsp/glue_splits.h"

#if QM_SIMD_X86

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <immintrin.h>

#define QM_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx2")))
#define QM_AVX512_INLINE __attribute__((target("avx512f,avx512dq,avx512vl,avx2"), always_inline))

namespace hsg {

namespace {

// Lanes that take the high-pass, per stage.
constexpr __mmask8 kHighAtFirst = 0xCC;   // saturation mid, detector mid
constexpr __mmask8 kHighAtSecond = 0xC0;  // detector mid
constexpr __mmask8 kHighAtThird = 0x0C;   // saturation mid
constexpr __mmask8 kInputAtThird = 0x30;  // the audio split starts on the input here

// Four stereo states side by side.
QM_AVX512 inline __m512d joined(const double (&a)[2], const double (&b)[2], const double (&c)[2],
                                const double (&d)[2]) {
    const __m256d low = _mm256_set_m128d(_mm_loadu_pd(b), _mm_loadu_pd(a));
    const __m256d high = _mm256_set_m128d(_mm_loadu_pd(d), _mm_loadu_pd(c));
    return _mm512_maskz_insertf64x4(0xFF, _mm512_castpd256_pd512(low), high, 1);
}

QM_AVX512 inline void split(__m512d v, double (&a)[2], double (&b)[2], double (&c)[2], double (&d)[2]) {
    _mm_storeu_pd(a, _mm512_maskz_extractf64x2_pd(0x3, v, 0));
    _mm_storeu_pd(b, _mm512_maskz_extractf64x2_pd(0x3, v, 1));
    _mm_storeu_pd(c, _mm512_maskz_extractf64x2_pd(0x3, v, 2));
    _mm_storeu_pd(d, _mm512_maskz_extractf64x2_pd(0x3, v, 3));
}

// One-pole low-pass on every lane, the high-pass (x - y) on the lanes of
// `high`: v = (x - s) G, y = s + v, s = y + v.
QM_AVX512_INLINE inline __m512d onePole(__m512d& s, __m512d x, __m512d G, __mmask8 high) {
    const __m512d v = _mm512_mul_pd(_mm512_sub_pd(x, s), G);
    const __m512d y = _mm512_add_pd(s, v);
    s = _mm512_add_pd(y, v);
    return _mm512_mask_sub_pd(y, high, x, y);
}

QM_AVX512_INLINE inline __m128d lowPass(__m128d& s, __m128d x, __m128d G) {
    const __m128d v = _mm_mul_pd(_mm_sub_pd(x, s), G);
    const __m128d y = _mm_add_pd(s, v);
    s = _mm_add_pd(y, v);
    return y;
}

// The detector's high-pass section in transposed direct form II.
struct Section {
    __m128d b0, b1, b2, a1, a2;
    QM_AVX512 explicit Section(const GlueHighPass& f)
        : b0(_mm_set1_pd(f.b0)), b1(_mm_set1_pd(f.b1)), b2(_mm_set1_pd(f.b2)), a1(_mm_set1_pd(f.a1)),
          a2(_mm_set1_pd(f.a2)) {}
    QM_AVX512_INLINE __m128d step(__m128d x, __m128d& z1, __m128d& z2) const {
        const __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), z1);
        z1 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1, x), _mm_mul_pd(a1, y)), z2);
        z2 = _mm_sub_pd(_mm_mul_pd(b2, x), _mm_mul_pd(a2, y));
        return y;
    }
};

QM_AVX512 inline __m512d gains(double sat0, double sat1, double det0, double det1) {
    return _mm512_setr_pd(sat0, sat0, sat1, sat1, det0, det0, det1, det1);
}

}  // namespace

QM_AVX512 void glueSplitBlockAvx512(const GlueSplitCoefs& k, GlueSplitState& st, const double* pairs, int n,
                                    double (*audio)[kGlueBands][2], double (*detect)[kGlueBands][2],
                                    double (*sat)[kGlueBands][2]) {
    __m512d s[4] = {joined(st.satLow[0], st.satMid[0], st.detectLow[0], st.detectMid[0]),
                    joined(st.satLow[1], st.satMid[1], st.detectLow[1], st.detectMid[1]),
                    joined(st.satLow[2], st.satMid[2], st.audio[0], st.detectMid[2]),
                    joined(st.satLow[3], st.satMid[3], st.audio[1], st.detectMid[3])};
    __m128d highS[2] = {_mm_loadu_pd(st.satHigh[0]), _mm_loadu_pd(st.satHigh[1])};
    __m128d z00 = _mm_loadu_pd(st.detectHighZ[0][0]), z01 = _mm_loadu_pd(st.detectHighZ[0][1]);
    __m128d z10 = _mm_loadu_pd(st.detectHighZ[1][0]), z11 = _mm_loadu_pd(st.detectHighZ[1][1]);

    const __m512d G[4] = {gains(k.g200, k.g200, k.g120, k.g120), gains(k.g2200, k.g2200, k.g120, k.g120),
                          gains(k.g200, k.g200, k.g1800, k.g3200), gains(k.g2200, k.g2200, k.g160, k.g3200)};
    const __m128d g2200pair = _mm_set1_pd(k.g2200);
    const Section high0(k.detectHigh[0]);
    const Section high1(k.detectHigh[1]);

    // Stage k works on sample i - k in tick i, on what stage k - 1 handed
    // it in the tick before; the stages run last to first.
    __m512d in1 = _mm512_setzero_pd(), in2 = in1, in3 = in1;
    __m128d highIn = _mm_setzero_pd(), sectionIn = highIn;
    auto tick = [&](int i, bool first, bool second, bool third, bool fourth) QM_AVX512_INLINE {
        if (fourth) {
            const int j = i - 3;
            const __m512d out = onePole(s[3], in3, G[3], 0);
            _mm256_storeu_pd(&sat[j][0][0], _mm512_maskz_extractf64x4_pd(0xF, out, 0));  // sat[j][0] and sat[j][1]
            _mm_storeu_pd(detect[j][1], _mm512_maskz_extractf64x2_pd(0x3, out, 3));
            // Audio bands: LP160(LP1800(x)), LP1800(x) minus that, x - LP1800(x).
            const __m128d below1800 = _mm512_maskz_extractf64x2_pd(0x3, in3, 2);
            const __m128d low = _mm512_maskz_extractf64x2_pd(0x3, out, 2);
            _mm_storeu_pd(audio[j][0], low);
            _mm_storeu_pd(audio[j][1], _mm_sub_pd(below1800, low));
            _mm_storeu_pd(audio[j][2], _mm_sub_pd(_mm_loadu_pd(pairs + 2 * j), below1800));
        }
        if (third) {
            const __m512d x = _mm512_maskz_broadcast_f64x2(0xFF, _mm_loadu_pd(pairs + 2 * (i - 2)));
            in3 = onePole(s[2], _mm512_mask_mov_pd(in2, kInputAtThird, x), G[2], kHighAtThird);
        }
        if (second) {
            const int j = i - 1;
            in2 = onePole(s[1], in1, G[1], kHighAtSecond);
            _mm_storeu_pd(detect[j][0], _mm512_maskz_extractf64x2_pd(0x3, in2, 2));
            _mm_storeu_pd(sat[j][2], _mm_sub_pd(highIn, lowPass(highS[1], highIn, g2200pair)));
            _mm_storeu_pd(detect[j][2], high1.step(sectionIn, z10, z11));
        }
        if (first) {
            const __m128d x = _mm_loadu_pd(pairs + 2 * i);
            in1 = onePole(s[0], _mm512_maskz_broadcast_f64x2(0xFF, x), G[0], kHighAtFirst);
            highIn = _mm_sub_pd(x, lowPass(highS[0], x, g2200pair));
            sectionIn = high0.step(x, z00, z01);
        }
    };
    auto edge = [&](int i) QM_AVX512_INLINE { tick(i, i < n, i >= 1 && i <= n, i >= 2 && i <= n + 1, i >= 3); };
    int t = 0;
    for (; t < 3 && t < n; ++t) edge(t);
    for (; t < n; ++t) tick(t, true, true, true, true);
    for (; t < n + 3; ++t) edge(t);

    split(s[0], st.satLow[0], st.satMid[0], st.detectLow[0], st.detectMid[0]);
    split(s[1], st.satLow[1], st.satMid[1], st.detectLow[1], st.detectMid[1]);
    split(s[2], st.satLow[2], st.satMid[2], st.audio[0], st.detectMid[2]);
    split(s[3], st.satLow[3], st.satMid[3], st.audio[1], st.detectMid[3]);
    for (int i = 0; i < 2; ++i) _mm_storeu_pd(st.satHigh[i], highS[i]);
    _mm_storeu_pd(st.detectHighZ[0][0], z00);
    _mm_storeu_pd(st.detectHighZ[0][1], z01);
    _mm_storeu_pd(st.detectHighZ[1][0], z10);
    _mm_storeu_pd(st.detectHighZ[1][1], z11);
}

}  // namespace hsg

#endif  // QM_SIMD_X86
