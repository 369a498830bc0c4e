// The AVX-512 vector type of the glue's lane kernels (dsp/glue_lane_block.h
// and the row kernel) and the wide forms of the AVX2 tanh, log10 and exp of
// dsp/simd_math_avx2.h, every operation the same so every value comes out
// bit for bit as there.
//
// Included only by the glue's AVX-512 kernel files, after
// dsp/glue_kernels.h; everything has internal linkage, so each file gets its
// own copy compiled for its own target. Nothing here holds state.
#pragma once

#if !QM_SIMD_X86
#error "dsp/glue_vector_avx512.h is for x86-64 only"
#endif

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

