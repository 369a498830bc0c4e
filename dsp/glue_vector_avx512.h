// The AVX-512 vector type of the glue's lane kernels (dsp/glue_lane_block.h
// and the row kernel), with the eight-wide tanh, log10 and exp of
// dsp/simd_math_avx512.h (bit for bit the AVX2 forms).
//
// Included only by the glue's AVX-512 kernel files, after
// dsp/glue_kernels.h; everything has internal linkage, so each file gets its
// own copy compiled for its own target. Nothing here holds state.
#pragma once

#if !QM_SIMD_X86
#error "dsp/glue_vector_avx512.h is for x86-64 only"
#endif

#include <immintrin.h>

#include "dsp/simd_math_avx512.h"

#define QM_AVX512 __attribute__((target(QM_AVX512_MATH_TARGET)))
#define QM_GLUE_TARGET QM_AVX512

namespace hsg {
namespace {

// The shared eight-wide tanh, log10 and exp, as the glue's kernels name
// them.
namespace wide = qm::simd::avx512;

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

