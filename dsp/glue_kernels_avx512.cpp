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

template <int Lo, int Count, int N>
QM_AVX512 inline __m512d estrin(const __m512d (&tPow)[4], const double (&c)[N]) {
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
    return estrin<0, N>(tPow, c);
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

QM_AVX512 void glueSaturateBlockAvx512(OsLane (&lanes)[kGlueBands][2], const double (*u)[kGlueBands][2],
                                       const GlueRow* rows, int n, double (*z)[kGlueBands][2]) {
    laneblock::saturateRun<Avx512Vector>(lanes, u, rows, n, z, glueSaturateAvx2);
}

}  // namespace hsg

#endif  // QM_SIMD_X86
