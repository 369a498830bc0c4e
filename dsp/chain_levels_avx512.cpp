// The chain's level conversions eight values at a time with AVX-512: the
// same reductions and series as the four-wide AVX2 pair (simd_math_avx2.h),
// operation for operation in every lane, so each value comes out bit for bit
// as the AVX2 pair gives it, at twice the width. A short tail goes through
// the same code in masked lanes. The pragma keeps the compiler from fusing
// a multiply into an add where the four-wide code does not.
#include "dsp/chain_levels.h"

#if QM_SIMD_X86

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// GCC 12's AVX-512 headers fill unused inputs with a self-initialised
// "undefined" register, which the uninitialised-use warnings report.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "dsp/simd_math_avx2.h"  // the shared constants

#define QM_AVX512 __attribute__((target("avx512f,avx512dq")))
#define QM_AVX512_INLINE inline __attribute__((target("avx512f,avx512dq"), always_inline))

namespace qm::chain_levels_avx512 {

namespace {

namespace vm = qm::simd::avx2;

constexpr double kLn10Over20 = 2.302585092994046 / 20.0;

// Estrin's scheme as the four-wide polynomial evaluates it: the upper half
// times t^h plus the lower half, recursively; tPow[k] holds t^(2^k).
template <int Lo, int Count>
QM_AVX512_INLINE __m512d estrin(const __m512d (&tPow)[4], const double* c) {
    if constexpr (Count == 1) {
        return _mm512_set1_pd(c[Lo]);
    } else {
        constexpr int h = vm::halfPowerOfTwo(Count);
        return _mm512_fmadd_pd(estrin<Lo + h, Count - h>(tPow, c), tPow[vm::log2Exact(h)], estrin<Lo, h>(tPow, c));
    }
}

template <int N>
QM_AVX512_INLINE __m512d polynomial(__m512d t, const double (&c)[N]) {
    __m512d tPow[4];
    tPow[0] = t;
    for (int k = 1; k < 4; ++k) tPow[k] = _mm512_mul_pd(tPow[k - 1], tPow[k - 1]);
    return estrin<0, N>(tPow, &c[0]);
}

// e^x for x limited to [-700, 700]: x = n ln2 + r, e^r = 1 + r q(r), times 2^n.
QM_AVX512_INLINE __m512d exp(__m512d x) {
    x = _mm512_max_pd(_mm512_min_pd(x, _mm512_set1_pd(700.0)), _mm512_set1_pd(-700.0));
    constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
    const __m512d n = _mm512_roundscale_pd(_mm512_mul_pd(x, _mm512_set1_pd(vm::kLog2e)), kNearest);
    __m512d r = _mm512_fnmadd_pd(n, _mm512_set1_pd(vm::kLn2Hi), x);
    r = _mm512_fnmadd_pd(n, _mm512_set1_pd(vm::kLn2Lo), r);
    constexpr double c[13] = {1.0 / 1,         1.0 / 2,        1.0 / 6,         1.0 / 24,       1.0 / 120,
                              1.0 / 720,       1.0 / 5040,     1.0 / 40320,     1.0 / 362880,   1.0 / 3628800,
                              1.0 / 39916800,  1.0 / 479001600, 1.0 / 6227020800};
    const __m512d e = _mm512_fmadd_pd(r, polynomial(r, c), _mm512_set1_pd(1.0));
    // 2^n for the integer-valued n in [-1010, 1010].
    const __m512i biased = _mm512_add_epi64(_mm512_cvtpd_epi64(n), _mm512_set1_epi64(1023));
    return _mm512_mul_pd(e, _mm512_castsi512_pd(_mm512_slli_epi64(biased, 52)));
}

// log10 x for positive normal x: x = 2^k m, m in [sqrt(1/2), sqrt(2)),
// ln m = 2 atanh(s) with s = (m-1)/(m+1), summed to s^21.
QM_AVX512_INLINE __m512d log10(__m512d x) {
    const __m512i bits = _mm512_castpd_si512(x);
    const __m512i biasedExp = _mm512_srli_epi64(bits, 52);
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
    const __m512d l =
        _mm512_fmadd_pd(k, _mm512_set1_pd(vm::kLn2Hi), _mm512_fmadd_pd(k, _mm512_set1_pd(vm::kLn2Lo), lnM));
    return _mm512_fmadd_pd(l, _mm512_set1_pd(vm::kLog10eHi), _mm512_mul_pd(l, _mm512_set1_pd(vm::kLog10eLo)));
}

struct ToDb {
    static constexpr double kFill = 1.0;  // the lanes past a short tail
    QM_AVX512_INLINE __m512d operator()(__m512d v) const {
        return _mm512_mul_pd(_mm512_set1_pd(20.0), log10(_mm512_add_pd(v, _mm512_set1_pd(1e-20))));
    }
};

struct FromDb {
    static constexpr double kFill = 0.0;
    QM_AVX512_INLINE __m512d operator()(__m512d db) const {
        return exp(_mm512_mul_pd(db, _mm512_set1_pd(kLn10Over20)));
    }
};

template <typename F>
QM_AVX512_INLINE void eightAtATime(const double* in, double* out, int n) {
    const F f;
    int i = 0;
    for (; i + 8 <= n; i += 8) _mm512_storeu_pd(out + i, f(_mm512_loadu_pd(in + i)));
    if (i < n) {
        const __mmask8 tail = static_cast<__mmask8>((1u << (n - i)) - 1u);
        const __m512d v = _mm512_mask_loadu_pd(_mm512_set1_pd(F::kFill), tail, in + i);
        _mm512_mask_storeu_pd(out + i, tail, f(v));
    }
}

}  // namespace

QM_AVX512 void levelsDb(const double* v, double* db, int n) { eightAtATime<ToDb>(v, db, n); }

QM_AVX512 void gainsFromDb(const double* db, double* gain, int n) { eightAtATime<FromDb>(db, gain, n); }

}  // namespace qm::chain_levels_avx512

#endif  // QM_SIMD_X86
