// The glue's block saturation with AVX-512: the lane kernel of
// dsp/glue_lane_block.h with eight samples per register, four registers
// sharing each coefficient. Every operation on a sample is the one the AVX2
// kernel does (the tanh runs on the two halves of each register with the
// AVX2 code), so both levels give the same output bit for bit.
#include "dsp/glue_kernels.h"

#if QM_SIMD_X86

#include <immintrin.h>

#include "dsp/simd_math_avx2.h"

#define QM_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma")))
#define QM_GLUE_TARGET QM_AVX512

namespace hsg {
namespace {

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
    QM_AVX512 static T tanh(T v) {
        const __m256d lo = qm::simd::avx2::tanh(_mm512_maskz_extractf64x4_pd(0xF, v, 0));
        const __m256d hi = qm::simd::avx2::tanh(_mm512_maskz_extractf64x4_pd(0xF, v, 1));
        return _mm512_maskz_insertf64x4(0xFF, _mm512_castpd256_pd512(lo), hi, 1);
    }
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
