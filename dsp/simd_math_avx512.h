// exp, ln, log10 and tanh on eight doubles at once, for AVX-512 kernels: the
// reductions and series of the four-wide forms in dsp/simd_math_avx2.h,
// operation for operation in every lane, so each value comes out bit for bit
// as the four-wide form gives it (the callers' tests hold them to that).
//
// Header-only and inlined into callers compiled with the target of
// QM_AVX512_MATH_TARGET (or a wider one); include it only from such files.
// Every fused step is written out, and no product here feeds a plain add,
// so the compiler's contraction cannot change these values (the including
// files decide that for their own code). Everything has internal linkage,
// so each file compiles its own copy for its own target. Pure functions: no
// state, no tables, no errors.
#pragma once

#if !QM_SIMD_X86
#error "dsp/simd_math_avx512.h is for x86-64 only"
#endif

#include <immintrin.h>

#include "dsp/simd_math_avx2.h"  // the shared constants and the polynomial split

#define QM_AVX512_MATH_TARGET "avx512f,avx512dq,avx512vl,avx2,fma"
#define QM_AVX512_MATH_INLINE inline __attribute__((target(QM_AVX512_MATH_TARGET), always_inline))

namespace qm::simd::avx512 {
namespace {

// The zero-masked forms with every lane on are the plain operations; GCC
// 12's plain forms start from an "undefined" register and warn about it.
constexpr __mmask8 kAll = 0xFF;

// Estrin's scheme split exactly as the four-wide polynomial splits it: the
// upper half times t^h plus the lower half, recursively; tPow[k] = t^(2^k).
template <int Lo, int Count>
QM_AVX512_MATH_INLINE __m512d estrin(const __m512d (&tPow)[4], const double* c) {
    if constexpr (Count == 1) {
        return _mm512_set1_pd(c[Lo]);
    } else {
        constexpr int h = avx2::halfPowerOfTwo(Count);
        return _mm512_fmadd_pd(estrin<Lo + h, Count - h>(tPow, c), tPow[avx2::log2Exact(h)], estrin<Lo, h>(tPow, c));
    }
}

// c[0] + c[1] t + ... + c[N-1] t^(N-1), N up to 16.
template <int N>
QM_AVX512_MATH_INLINE __m512d polynomial(__m512d t, const double (&c)[N]) {
    __m512d tPow[4];
    tPow[0] = t;
    for (int k = 1; k < 4; ++k) tPow[k] = _mm512_mul_pd(tPow[k - 1], tPow[k - 1]);
    return estrin<0, N>(tPow, &c[0]);
}

// q(r) = 1 + r/2! + ... + r^12/13!, so that exp(r) - 1 = r q(r).
QM_AVX512_MATH_INLINE __m512d expm1Series(__m512d r) {
    constexpr double c[13] = {1.0 / 1,        1.0 / 2,         1.0 / 6,         1.0 / 24,     1.0 / 120,
                              1.0 / 720,      1.0 / 5040,      1.0 / 40320,     1.0 / 362880, 1.0 / 3628800,
                              1.0 / 39916800, 1.0 / 479001600, 1.0 / 6227020800};
    return polynomial(r, c);
}

// x = n ln2 + r with n an integer (as a double) and |r| <= ln2/2.
QM_AVX512_MATH_INLINE __m512d reduceLn2(__m512d x, __m512d& n) {
    n = _mm512_maskz_roundscale_pd(kAll, _mm512_mul_pd(x, _mm512_set1_pd(avx2::kLog2e)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512d r = _mm512_fnmadd_pd(n, _mm512_set1_pd(avx2::kLn2Hi), x);
    return _mm512_fnmadd_pd(n, _mm512_set1_pd(avx2::kLn2Lo), r);
}

// 2^n for integer-valued n within [-1022, 1023].
QM_AVX512_MATH_INLINE __m512d powerOfTwo(__m512d n) {
    const __m512i biased = _mm512_maskz_add_epi64(
        kAll, _mm512_maskz_cvtepi32_epi64(kAll, _mm512_maskz_cvtpd_epi32(kAll, n)), _mm512_set1_epi64(1023));
    return _mm512_castsi512_pd(_mm512_maskz_slli_epi64(kAll, biased, 52));
}

// e^x; arguments are limited to [-700, 700], where the result is finite.
QM_AVX512_MATH_INLINE __m512d exp(__m512d x) {
    x = _mm512_maskz_max_pd(kAll, _mm512_maskz_min_pd(kAll, x, _mm512_set1_pd(700.0)), _mm512_set1_pd(-700.0));
    __m512d n;
    const __m512d r = reduceLn2(x, n);
    const __m512d e = _mm512_fmadd_pd(r, expm1Series(r), _mm512_set1_pd(1.0));
    return _mm512_mul_pd(e, powerOfTwo(n));
}

// ln x for positive normal x: x = 2^k m with m in [sqrt(1/2), sqrt(2)),
// ln m = 2 atanh(s) with s = (m-1)/(m+1), summed to s^21.
QM_AVX512_MATH_INLINE __m512d log(__m512d x) {
    const __m512i bits = _mm512_castpd_si512(x);
    const __m512i biasedExp = _mm512_maskz_srli_epi64(kAll, bits, 52);
    const __m512d two52 = _mm512_set1_pd(4503599627370496.0);
    __m512d k = _mm512_sub_pd(_mm512_castsi512_pd(_mm512_or_si512(biasedExp, _mm512_castpd_si512(two52))), two52);
    k = _mm512_sub_pd(k, _mm512_set1_pd(1023.0));
    const __m512i mantissa = _mm512_and_si512(bits, _mm512_set1_epi64(0x000FFFFFFFFFFFFFLL));
    __m512d m = _mm512_castsi512_pd(_mm512_or_si512(mantissa, _mm512_castpd_si512(_mm512_set1_pd(1.0))));
    const __mmask8 big = _mm512_cmp_pd_mask(m, _mm512_set1_pd(0x1.6a09e667f3bcdp+0), _CMP_GT_OQ);
    m = _mm512_mask_blend_pd(big, m, _mm512_mul_pd(m, _mm512_set1_pd(0.5)));
    // k + 1 where halved, k + 0 (the same value) elsewhere.
    k = _mm512_add_pd(k, _mm512_maskz_mov_pd(big, _mm512_set1_pd(1.0)));
    const __m512d f = _mm512_sub_pd(m, _mm512_set1_pd(1.0));
    const __m512d s = _mm512_div_pd(f, _mm512_add_pd(m, _mm512_set1_pd(1.0)));
    const __m512d s2 = _mm512_mul_pd(s, s);
    constexpr double c[10] = {1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9,  1.0 / 11,
                              1.0 / 13, 1.0 / 15, 1.0 / 17, 1.0 / 19, 1.0 / 21};
    const __m512d p = _mm512_mul_pd(polynomial(s2, c), s2);
    const __m512d twoS = _mm512_add_pd(s, s);
    const __m512d lnM = _mm512_fmadd_pd(twoS, p, twoS);
    return _mm512_fmadd_pd(k, _mm512_set1_pd(avx2::kLn2Hi), _mm512_fmadd_pd(k, _mm512_set1_pd(avx2::kLn2Lo), lnM));
}

// log10 x for positive normal x.
QM_AVX512_MATH_INLINE __m512d log10(__m512d x) {
    const __m512d l = log(x);
    return _mm512_fmadd_pd(l, _mm512_set1_pd(avx2::kLog10eHi), _mm512_mul_pd(l, _mm512_set1_pd(avx2::kLog10eLo)));
}

// tanh x for finite x: a = |x| limited to 20, e^{2a} - 1 from the series so
// that small a keep their relative accuracy, then (e^{2a} - 1)/(e^{2a} + 1)
// with the sign put back.
QM_AVX512_MATH_INLINE __m512d tanh(__m512d x) {
    const __m512d signBit = _mm512_set1_pd(-0.0);
    const __m512d a = _mm512_maskz_min_pd(kAll, _mm512_andnot_pd(signBit, x), _mm512_set1_pd(20.0));
    const __m512d twoA = _mm512_add_pd(a, a);
    __m512d n;
    const __m512d r = reduceLn2(twoA, n);
    const __m512d scale = powerOfTwo(n);
    const __m512d em1 =
        _mm512_fmadd_pd(scale, _mm512_mul_pd(r, expm1Series(r)), _mm512_sub_pd(scale, _mm512_set1_pd(1.0)));
    const __m512d t = _mm512_div_pd(em1, _mm512_add_pd(em1, _mm512_set1_pd(2.0)));
    return _mm512_or_pd(t, _mm512_and_pd(signBit, x));
}

}  // namespace
}  // namespace qm::simd::avx512
