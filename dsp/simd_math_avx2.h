// exp, log10 and tanh on four doubles at once, for AVX2 kernels.
//
// Header-only and inlined into callers compiled for AVX2 with FMA; include
// it only from such files. Pure functions: no state, no tables, no errors.
// Each result lies within a few units in the last place of the exact value
// (the tests hold them to std::exp, std::log10 and std::tanh at 1e-15
// relative), far inside the 1e-12 the signal path allows a vector kernel.
// The series are plain Taylor series after the usual reductions, with
// coefficients 1/k! and 1/(2k+1) computed by the compiler.
#pragma once

#include "dsp/simd_dispatch.h"

#if QM_SIMD_X86

#include <immintrin.h>

#define QM_AVX2_INLINE inline __attribute__((target("avx2,fma"), always_inline))

namespace qm::simd::avx2 {

// ln 2 and the two others as a double plus the part the double misses.
inline constexpr double kLn2Hi = 0x1.62e42fefa39efp-1;
inline constexpr double kLn2Lo = 0x1.abc9e3b39803fp-56;
inline constexpr double kLog2e = 0x1.71547652b82fep+0;
inline constexpr double kLog10eHi = 0x1.bcb7b1526e50ep-2;
inline constexpr double kLog10eLo = 0x1.95355baaafad3p-57;

// Estrin's scheme for c[Lo] + c[Lo+1] t + ... (Count terms): the upper half
// times t^h plus the lower half, recursively, so the chain of dependent
// operations is about log2(Count) deep rather than Count as in Horner's rule.
// tPow[k] holds t^(2^k).
constexpr int halfPowerOfTwo(int count) {
    int h = 1;
    while (2 * h < count) h *= 2;
    return h;
}

constexpr int log2Exact(int h) { return h <= 1 ? 0 : 1 + log2Exact(h / 2); }

template <int Lo, int Count>
QM_AVX2_INLINE __m256d estrin(const __m256d (&tPow)[4], const double* c) {
    if constexpr (Count == 1) {
        return _mm256_set1_pd(c[Lo]);
    } else {
        constexpr int h = halfPowerOfTwo(Count);
        return _mm256_fmadd_pd(estrin<Lo + h, Count - h>(tPow, c), tPow[log2Exact(h)], estrin<Lo, h>(tPow, c));
    }
}

// c[0] + c[1] t + ... + c[N-1] t^(N-1), N up to 16.
template <int N>
QM_AVX2_INLINE __m256d polynomial(__m256d t, const double (&c)[N]) {
    static_assert(N >= 1 && N <= 16, "up to degree 15");
    __m256d tPow[4];
    tPow[0] = t;
    for (int k = 1; k < 4; ++k) tPow[k] = _mm256_mul_pd(tPow[k - 1], tPow[k - 1]);
    return estrin<0, N>(tPow, &c[0]);
}

// q(r) = 1 + r/2! + r^2/3! + ... + r^12/13!, so that exp(r) - 1 = r q(r).
// For |r| <= ln2/2 the first omitted term is below 1e-17 of the sum.
QM_AVX2_INLINE __m256d expm1Series(__m256d r) {
    constexpr double c[13] = {1.0 / 1,         1.0 / 2,        1.0 / 6,         1.0 / 24,       1.0 / 120,
                              1.0 / 720,       1.0 / 5040,     1.0 / 40320,     1.0 / 362880,   1.0 / 3628800,
                              1.0 / 39916800,  1.0 / 479001600, 1.0 / 6227020800};
    return polynomial(r, c);
}

// x = n ln2 + r with |r| <= ln2/2 (n an integer, returned as a double);
// the two-part ln2 keeps r accurate to the last bit for |n| up to ~1000.
QM_AVX2_INLINE __m256d reduceLn2(__m256d x, __m256d& n) {
    n = _mm256_round_pd(_mm256_mul_pd(x, _mm256_set1_pd(kLog2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d r = _mm256_fnmadd_pd(n, _mm256_set1_pd(kLn2Hi), x);
    return _mm256_fnmadd_pd(n, _mm256_set1_pd(kLn2Lo), r);
}

// 2^n for integer-valued n within [-1022, 1023].
QM_AVX2_INLINE __m256d pow2(__m256d n) {
    const __m128i ni = _mm256_cvtpd_epi32(n);
    const __m256i biased = _mm256_add_epi64(_mm256_cvtepi32_epi64(ni), _mm256_set1_epi64x(1023));
    return _mm256_castsi256_pd(_mm256_slli_epi64(biased, 52));
}

// e^x; arguments are limited to [-700, 700], where the result is finite.
QM_AVX2_INLINE __m256d exp(__m256d x) {
    x = _mm256_max_pd(_mm256_min_pd(x, _mm256_set1_pd(700.0)), _mm256_set1_pd(-700.0));
    __m256d n;
    const __m256d r = reduceLn2(x, n);
    const __m256d e = _mm256_fmadd_pd(r, expm1Series(r), _mm256_set1_pd(1.0));
    return _mm256_mul_pd(e, pow2(n));
}

// ln x for positive normal x (the callers add a floor such as 1e-12).
// x = 2^k m with m in [sqrt(1/2), sqrt(2)); ln m = 2 atanh(s), s = (m-1)/(m+1),
// |s| <= 0.1716, summed to s^21.
QM_AVX2_INLINE __m256d log(__m256d x) {
    const __m256i bits = _mm256_castpd_si256(x);
    // Biased exponent as a double: the integer placed in the mantissa of 2^52.
    const __m256i biasedExp = _mm256_srli_epi64(bits, 52);
    const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
    __m256d k = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(biasedExp, _mm256_castpd_si256(two52))), two52);
    k = _mm256_sub_pd(k, _mm256_set1_pd(1023.0));
    const __m256i mantissa = _mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFLL));
    __m256d m = _mm256_castsi256_pd(_mm256_or_si256(mantissa, _mm256_castpd_si256(_mm256_set1_pd(1.0))));
    const __m256d big = _mm256_cmp_pd(m, _mm256_set1_pd(0x1.6a09e667f3bcdp+0), _CMP_GT_OQ);
    m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), big);
    k = _mm256_add_pd(k, _mm256_and_pd(big, _mm256_set1_pd(1.0)));

    const __m256d f = _mm256_sub_pd(m, _mm256_set1_pd(1.0));  // exact
    const __m256d s = _mm256_div_pd(f, _mm256_add_pd(m, _mm256_set1_pd(1.0)));
    const __m256d s2 = _mm256_mul_pd(s, s);
    // 2 atanh(s) = 2s (1 + s^2/3 + s^4/5 + ... + s^20/21)
    constexpr double c[10] = {1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9,  1.0 / 11,
                              1.0 / 13, 1.0 / 15, 1.0 / 17, 1.0 / 19, 1.0 / 21};
    const __m256d p = _mm256_mul_pd(polynomial(s2, c), s2);  // s^2/3 + ...: the correction to 1
    const __m256d twoS = _mm256_add_pd(s, s);
    const __m256d lnM = _mm256_fmadd_pd(twoS, p, twoS);
    return _mm256_fmadd_pd(k, _mm256_set1_pd(kLn2Hi), _mm256_fmadd_pd(k, _mm256_set1_pd(kLn2Lo), lnM));
}

// log10 x for positive normal x.
QM_AVX2_INLINE __m256d log10(__m256d x) {
    const __m256d l = log(x);
    return _mm256_fmadd_pd(l, _mm256_set1_pd(kLog10eHi), _mm256_mul_pd(l, _mm256_set1_pd(kLog10eLo)));
}

// tanh x for finite x: with a = |x|, tanh a = (e^{2a} - 1) / (e^{2a} + 1),
// e^{2a} - 1 from the series so that small a keep their relative accuracy.
// Beyond a = 20 the result is 1 in double precision.
QM_AVX2_INLINE __m256d tanh(__m256d x) {
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d a = _mm256_min_pd(_mm256_andnot_pd(signBit, x), _mm256_set1_pd(20.0));
    const __m256d twoA = _mm256_add_pd(a, a);
    __m256d n;
    const __m256d r = reduceLn2(twoA, n);
    const __m256d scale = pow2(n);
    // e^{2a} - 1 = 2^n (e^r - 1) + (2^n - 1); 2^n - 1 is exact while it matters.
    const __m256d em1 = _mm256_fmadd_pd(scale, _mm256_mul_pd(r, expm1Series(r)),
                                        _mm256_sub_pd(scale, _mm256_set1_pd(1.0)));
    const __m256d t = _mm256_div_pd(em1, _mm256_add_pd(em1, _mm256_set1_pd(2.0)));
    return _mm256_or_pd(t, _mm256_and_pd(signBit, x));
}

}  // namespace qm::simd::avx2

#undef QM_AVX2_INLINE

#endif  // QM_SIMD_X86
