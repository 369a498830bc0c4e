// The glue's block saturation with AVX-512: the lane kernel of
// dsp/glue_lane_block.h with eight samples per register, four registers
// sharing each coefficient. Every operation on a sample is the one the AVX2
// kernel does (the tanh too), so both levels give the same output bit for
// bit.
#include "dsp/glue_kernels.h"

#if QM_SIMD_X86

#include <immintrin.h>

#include "dsp/simd_math_avx2.h"

#define QM_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma")))
#define QM_GLUE_TARGET QM_AVX512

namespace hsg {
namespace {

// The AVX2 tanh of dsp/simd_math_avx2.h on eight values: every operation
// the same, so every value comes out bit for bit as there. The zero-masked
// forms with a full mask stand where the plain ones pass the compiler's
// "undefined" source register, which GCC 12 reports as possibly
// uninitialised.
namespace wide {

constexpr __mmask8 kAll = 0xFF;

template <int Lo, int Count>
QM_AVX512 inline __m512d estrin(const __m512d (&tPow)[4], const double* c) {
    if constexpr (Count == 1) {
        return _mm512_set1_pd(c[Lo]);
    } else {
        constexpr int h = qm::simd::avx2::halfPowerOfTwo(Count);
        return _mm512_fmadd_pd(estrin<Lo + h, Count - h>(tPow, c), tPow[qm::simd::avx2::log2Exact(h)],
                               estrin<Lo, h>(tPow, c));
    }
}

template <int N>
QM_AVX512 inline __m512d polynomial(__m512d t, const double (&c)[N]) {
    __m512d tPow[4];
    tPow[0] = t;
    for (int k = 1; k < 4; ++k) tPow[k] = _mm512_mul_pd(tPow[k - 1], tPow[k - 1]);
    return estrin<0, N>(tPow, &c[0]);
}

QM_AVX512 inline __m512d expm1Series(__m512d r) {
    constexpr double c[13] = {1.0 / 1,         1.0 / 2,         1.0 / 6,         1.0 / 24,       1.0 / 120,
                              1.0 / 720,       1.0 / 5040,      1.0 / 40320,     1.0 / 362880,   1.0 / 3628800,
                              1.0 / 39916800,  1.0 / 479001600, 1.0 / 6227020800};
    return polynomial(r, c);
}

QM_AVX512 inline __m512d tanh(__m512d x) {
    namespace a2 = qm::simd::avx2;
    const __m512d signBit = _mm512_set1_pd(-0.0);
    const __m512d a = _mm512_maskz_min_pd(kAll, _mm512_andnot_pd(signBit, x), _mm512_set1_pd(20.0));
    const __m512d twoA = _mm512_add_pd(a, a);
    const __m512d n = _mm512_maskz_roundscale_pd(kAll, _mm512_mul_pd(twoA, _mm512_set1_pd(a2::kLog2e)),
                                                 _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512d r = _mm512_fnmadd_pd(n, _mm512_set1_pd(a2::kLn2Hi), twoA);
    r = _mm512_fnmadd_pd(n, _mm512_set1_pd(a2::kLn2Lo), r);
    const __m512i biased = _mm512_maskz_add_epi64(
        kAll, _mm512_maskz_cvtepi32_epi64(kAll, _mm512_maskz_cvtpd_epi32(kAll, n)), _mm512_set1_epi64(1023));
    const __m512d scale = _mm512_castsi512_pd(_mm512_maskz_slli_epi64(kAll, biased, 52));
    const __m512d em1 =
        _mm512_fmadd_pd(scale, _mm512_mul_pd(r, expm1Series(r)), _mm512_sub_pd(scale, _mm512_set1_pd(1.0)));
    const __m512d t = _mm512_div_pd(em1, _mm512_add_pd(em1, _mm512_set1_pd(2.0)));
    return _mm512_or_pd(t, _mm512_and_pd(signBit, x));
}

// ln x for positive normal x, log10 and e^x: as in dsp/simd_math_avx2.h.
QM_AVX512 inline __m512d log(__m512d x) {
    namespace a2 = qm::simd::avx2;
    const __m512i bits = _mm512_castpd_si512(x);
    const __m512i biasedExp = _mm512_maskz_srli_epi64(kAll, bits, 52);
    const __m512d two52 = _mm512_set1_pd(4503599627370496.0);
    __m512d k = _mm512_sub_pd(_mm512_castsi512_pd(_mm512_or_si512(biasedExp, _mm512_castpd_si512(two52))), two52);
    k = _mm512_sub_pd(k, _mm512_set1_pd(1023.0));
    const __m512i mantissa = _mm512_and_si512(bits, _mm512_set1_epi64(0x000FFFFFFFFFFFFFLL));
    __m512d m = _mm512_castsi512_pd(_mm512_or_si512(mantissa, _mm512_castpd_si512(_mm512_set1_pd(1.0))));
    const __mmask8 big = _mm512_cmp_pd_mask(m, _mm512_set1_pd(0x1.6a09e667f3bcdp+0), _CMP_GT_OQ);
    m = _mm512_mask_blend_pd(big, m, _mm512_mul_pd(m, _mm512_set1_pd(0.5)));
    k = _mm512_add_pd(k, _mm512_maskz_mov_pd(big, _mm512_set1_pd(1.0)));
    const __m512d f = _mm512_sub_pd(m, _mm512_set1_pd(1.0));
    const __m512d s = _mm512_div_pd(f, _mm512_add_pd(m, _mm512_set1_pd(1.0)));
    const __m512d s2 = _mm512_mul_pd(s, s);
    constexpr double c[10] = {1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9,  1.0 / 11,
                              1.0 / 13, 1.0 / 15, 1.0 / 17, 1.0 / 19, 1.0 / 21};
    const __m512d p = _mm512_mul_pd(polynomial(s2, c), s2);
    const __m512d twoS = _mm512_add_pd(s, s);
    const __m512d lnM = _mm512_fmadd_pd(twoS, p, twoS);
    return _mm512_fmadd_pd(k, _mm512_set1_pd(a2::kLn2Hi), _mm512_fmadd_pd(k, _mm512_set1_pd(a2::kLn2Lo), lnM));
}

QM_AVX512 inline __m512d log10(__m512d x) {
    namespace a2 = qm::simd::avx2;
    const __m512d l = log(x);
    return _mm512_fmadd_pd(l, _mm512_set1_pd(a2::kLog10eHi), _mm512_mul_pd(l, _mm512_set1_pd(a2::kLog10eLo)));
}

QM_AVX512 inline __m512d exp(__m512d x) {
    namespace a2 = qm::simd::avx2;
    x = _mm512_maskz_max_pd(kAll, _mm512_maskz_min_pd(kAll, x, _mm512_set1_pd(700.0)), _mm512_set1_pd(-700.0));
    const __m512d n = _mm512_maskz_roundscale_pd(kAll, _mm512_mul_pd(x, _mm512_set1_pd(a2::kLog2e)),
                                                 _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512d r = _mm512_fnmadd_pd(n, _mm512_set1_pd(a2::kLn2Hi), x);
    r = _mm512_fnmadd_pd(n, _mm512_set1_pd(a2::kLn2Lo), r);
    const __m512d e = _mm512_fmadd_pd(r, expm1Series(r), _mm512_set1_pd(1.0));
    const __m512i biased = _mm512_maskz_add_epi64(
        kAll, _mm512_maskz_cvtepi32_epi64(kAll, _mm512_maskz_cvtpd_epi32(kAll, n)), _mm512_set1_epi64(1023));
    return _mm512_mul_pd(e, _mm512_castsi512_pd(_mm512_maskz_slli_epi64(kAll, biased, 52)));
}

}  // namespace wide

struct Avx512Vector {
    using T = __m512d;
    static constexpr int kWidth = 8;
    static constexpr int kBlock = 4;  // 12 accumulators of 32 registers
    QM_AVX512 static T zero() { return _mm512_setzero_pd(); }
    QM_AVX512 static T set1(double v) { return _mm512_set1_pd(v); }
    QM_AVX512 static T loadu(const double* p) { return _mm512_loadu_pd(p); }
    QM_AVX512 static void storeu(double* p, T v) { _mm512_storeu_pd(p, v); }
    QM_AVX512 static T add(T a, T b) { return _mm512_add_pd(a, b); }
    QM_AVX512 static T sub(T a, T b) { return _mm512_sub_pd(a, b); }
    QM_AVX512 static T mul(T a, T b) { return _mm512_mul_pd(a, b); }
    QM_AVX512 static T div(T a, T b) { return _mm512_div_pd(a, b); }
    // The zero-masked forms with a full mask: the plain ones pass the
    // compiler's "undefined" source register, which GCC 12 reports as
    // possibly uninitialised.
    QM_AVX512 static T min(T a, T b) { return _mm512_maskz_min_pd(0xFF, a, b); }
    QM_AVX512 static T max(T a, T b) { return _mm512_maskz_max_pd(0xFF, a, b); }
    QM_AVX512 static T fmadd(T a, T b, T c) { return _mm512_fmadd_pd(a, b, c); }
    QM_AVX512 static T fmsub(T a, T b, T c) { return _mm512_fmsub_pd(a, b, c); }
    QM_AVX512 static T tanh(T v) { return wide::tanh(v); }
};

}  // namespace
}  // namespace hsg

#include "dsp/glue_lane_block.h"

namespace hsg {

namespace {

// The gain law of the AVX2 kernel (gainLaw there) on eight samples of each
// band: the soft-knee reduction r, the band factor and its quarter power.
struct WideLaw {
    __m512d r, gain, pre, quarter;
};

// All three bands, each step over every band before the next, so that the
// bands' long chains of dependent operations (log10, divisions, exp, square
// roots) overlap.
QM_AVX512 inline void gainLaw(const __m512d (&env2)[kGlueBands], const __m512d (&dT)[kGlueBands],
                              const __m512d (&mix)[kGlueBands], WideLaw (&out)[kGlueBands]) {
    const __m512d signBit = _mm512_set1_pd(-0.0);
    __m512d over[kGlueBands], halfKnee[kGlueBands], inKnee[kGlueBands], r[kGlueBands], gain[kGlueBands];
    for (int b = 0; b < kGlueBands; ++b) {
        const __m512d level = _mm512_sub_pd(
            _mm512_mul_pd(_mm512_set1_pd(20.0), wide::log10(_mm512_add_pd(env2[b], _mm512_set1_pd(1e-12)))),
            _mm512_set1_pd(3.0103));
        over[b] = _mm512_sub_pd(_mm512_sub_pd(level, _mm512_set1_pd(kChC[b][kThresholdDb])), dT[b]);
    }
    for (int b = 0; b < kGlueBands; ++b) {
        const __m512d knee = _mm512_set1_pd(kChC[b][kKneeDb]);
        const __m512d slope = _mm512_set1_pd(kChC[b][kSlope]);
        halfKnee[b] = _mm512_mul_pd(_mm512_set1_pd(0.5), knee);
        const __m512d d = _mm512_add_pd(over[b], halfKnee[b]);
        inKnee[b] = _mm512_div_pd(_mm512_mul_pd(_mm512_mul_pd(slope, d), d), _mm512_add_pd(knee, knee));
    }
    for (int b = 0; b < kGlueBands; ++b) {
        const __m512d slope = _mm512_set1_pd(kChC[b][kSlope]);
        r[b] = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(over[b], halfKnee[b], _CMP_GE_OQ), inKnee[b],
                                    _mm512_mul_pd(slope, over[b]));
        const __mmask8 below =
            _mm512_cmp_pd_mask(over[b], _mm512_sub_pd(_mm512_setzero_pd(), halfKnee[b]), _CMP_LE_OQ);
        r[b] = _mm512_maskz_mov_pd(static_cast<__mmask8>(~below), r[b]);
    }
    constexpr double kLn10Over20 = 0.11512925464970229;
    for (int b = 0; b < kGlueBands; ++b) {
        const __m512d oneMinusMix = _mm512_sub_pd(_mm512_set1_pd(1.0), mix[b]);
        const __m512d wet = wide::exp(
            _mm512_mul_pd(_mm512_set1_pd(kLn10Over20), _mm512_sub_pd(_mm512_set1_pd(kChC[b][kMakeupDb]), r[b])));
        gain[b] = _mm512_fmadd_pd(wet, mix[b], oneMinusMix);
    }
    out[0] = {r[0], gain[0], gain[0], _mm512_set1_pd(1.0)};  // the low band takes all of it before
    for (int b = 1; b < kGlueBands; ++b) {
        const __m512d quarter =
            _mm512_maskz_sqrt_pd(wide::kAll, _mm512_maskz_sqrt_pd(wide::kAll, _mm512_andnot_pd(signBit, gain[b])));
        const __m512d pre = _mm512_or_pd(_mm512_mul_pd(_mm512_mul_pd(quarter, quarter), quarter),
                                         _mm512_and_pd(signBit, gain[b]));
        out[b] = {r[b], gain[b], pre, quarter};
    }
}

// One sample of the detector envelopes, the bands side by side: the AVX2
// kernel's envelope step.
QM_AVX512 inline void envelopeStep(const double (&detect)[kGlueBands][2], __m256d attack, __m256d release,
                                   __m256d smooth, __m256d& env1, __m256d& env2) {
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d e = _mm256_max_pd(
        _mm256_andnot_pd(signBit, _mm256_setr_pd(detect[0][0], detect[1][0], detect[2][0], 0.0)),
        _mm256_andnot_pd(signBit, _mm256_setr_pd(detect[0][1], detect[1][1], detect[2][1], 0.0)));
    const __m256d rising = _mm256_cmp_pd(e, env1, _CMP_GT_OQ);
    const __m256d coef = _mm256_blendv_pd(release, attack, rising);
    env1 = _mm256_fmadd_pd(_mm256_sub_pd(e, env1), coef, env1);
    env2 = _mm256_fmadd_pd(_mm256_sub_pd(env1, env2), smooth, env2);
}

QM_AVX512 inline __m256d bandsOf(const double (&v)[kGlueBands]) { return _mm256_setr_pd(v[0], v[1], v[2], 0.0); }

}  // namespace

QM_AVX512 void glueGainsBlockAvx512(const double (*detect)[kGlueBands][2], const GlueRow* rows,
                                    const double* enableSmoothed, int n, const GlueDetectorCoefs& coefs,
                                    GlueEnvelopes& env, float (&grDb)[kGlueBands], GlueBandGains* out) {
    // Band-major copies padded to whole registers with harmless values, as
    // in the AVX2 block kernel.
    constexpr int kLen = kGlueMaxRun + 8;
    alignas(64) double env2[kGlueBands][kLen], mix[kGlueBands][kLen], dT[kGlueBands][kLen], fade[kLen];
    {
        alignas(32) double bySample[kGlueMaxRun][4];
        const __m256d attack = bandsOf(coefs.attack), release = bandsOf(coefs.release), smooth = bandsOf(coefs.smooth);
        __m256d e1 = bandsOf(env.env1);
        __m256d e2 = bandsOf(env.env2);
        for (int s = 0; s < n; ++s) {
            envelopeStep(detect[s], attack, release, smooth, e1, e2);
            _mm256_store_pd(bySample[s], e2);
        }
        alignas(32) double v[4];
        _mm256_store_pd(v, e1);
        for (int b = 0; b < kGlueBands; ++b) env.env1[b] = v[b];
        _mm256_store_pd(v, e2);
        for (int b = 0; b < kGlueBands; ++b) env.env2[b] = v[b];
        for (int s = 0; s < n; ++s)
            for (int b = 0; b < kGlueBands; ++b) env2[b][s] = bySample[s][b];
    }
    for (int s = 0; s < n; ++s) {
        for (int b = 0; b < kGlueBands; ++b) {
            mix[b][s] = rows[s].mix[b];
            dT[b][s] = rows[s].dT[b];
        }
        fade[s] = enableSmoothed[s];
    }
    for (int s = n; s < n + 7; ++s) {
        for (int b = 0; b < kGlueBands; ++b) env2[b][s] = mix[b][s] = dT[b][s] = 0.0;
        fade[s] = 0.0;
    }

    const __m512d zero = _mm512_setzero_pd();
    const __m512d one = _mm512_set1_pd(1.0);
    __m512d shownMax[kGlueBands] = {zero, zero, zero};
    for (int s = 0; s < n; s += 8) {
        __m512d m[kGlueBands];
        __mmask8 wet = 0;
        for (int b = 0; b < kGlueBands; ++b) {
            m[b] = _mm512_load_pd(mix[b] + s);
            wet = static_cast<__mmask8>(wet | _mm512_cmp_pd_mask(m[b], zero, _CMP_NEQ_UQ));
        }
        if (wet == 0) {  // no wet share in any band (amount 0): every factor is exactly 1
            for (int g = s; g < s + 8 && g < n; ++g)
                for (int b = 0; b < kGlueBands; ++b) out[g].gain[b] = out[g].pre[b] = out[g].post[b] = 1.0;
            continue;
        }
        const __m512d e = _mm512_load_pd(fade + s);
        __m512d level[kGlueBands], offset[kGlueBands];
        for (int b = 0; b < kGlueBands; ++b) {
            level[b] = _mm512_load_pd(env2[b] + s);
            offset[b] = _mm512_load_pd(dT[b] + s);
        }
        WideLaw laws[kGlueBands];
        gainLaw(level, offset, m, laws);
        for (int b = 0; b < kGlueBands; ++b) {
            const WideLaw& law = laws[b];
            alignas(64) double gain[8], pre[8], post[8];
            _mm512_store_pd(gain, law.gain);
            _mm512_store_pd(pre, law.pre);
            _mm512_store_pd(post, law.quarter);
            for (int g = 0; g < 8 && s + g < n; ++g) {
                out[s + g].gain[b] = gain[g];
                out[s + g].pre[b] = pre[g];
                out[s + g].post[b] = post[g];
            }
            const __m512d shows = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(m[b], _mm512_set1_pd(0.001), _CMP_GT_OQ), one);
            shownMax[b] = _mm512_maskz_max_pd(wide::kAll, shownMax[b], _mm512_mul_pd(_mm512_mul_pd(shows, e), law.r));
        }
    }
    for (int b = 0; b < kGlueBands; ++b) {
        alignas(64) double v[8];
        _mm512_store_pd(v, shownMax[b]);
        double largest = v[0];
        for (int i = 1; i < 8; ++i) largest = largest > v[i] ? largest : v[i];
        grDb[b] = grDb[b] > static_cast<float>(largest) ? grDb[b] : static_cast<float>(largest);
    }
}

QM_AVX512 void glueSaturateBlockAvx512(OsLane (&lanes)[kGlueBands][2], const double (*u)[kGlueBands][2],
                                       const GlueRow* rows, int n, double (*z)[kGlueBands][2]) {
    laneblock::saturateRun<Avx512Vector>(lanes, u, rows, n, z, glueSaturateAvx2);
}

}  // namespace hsg

#endif  // QM_SIMD_X86
