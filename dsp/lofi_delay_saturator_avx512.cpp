// The lo-fi delay's feedback saturator with AVX-512: the AVX2 saturator's
// tanh on eight values at a time (four stereo samples). Every lane does the
// AVX2 kernel's operations in the same order (the same reduction, the same
// Estrin tree of fused multiply-adds, the same division), so the two give
// bit-identical results; only the count of instructions per value halves.
#include "dsp/lofi_delay.h"

#if QM_SIMD_X86

#include <immintrin.h>

#define QM_AVX512 __attribute__((target("avx2,fma,avx512f,avx512dq")))
#define QM_AVX512_INLINE inline __attribute__((target("avx2,fma,avx512f,avx512dq"), always_inline))

namespace qm {

namespace {

// ln 2 as a double plus the part the double misses, and log2 e: the
// constants of the AVX2 kernel.
constexpr double kLn2Hi = 0x1.62e42fefa39efp-1;
constexpr double kLn2Lo = 0x1.abc9e3b39803fp-56;
constexpr double kLog2e = 0x1.71547652b82fep+0;

// c0 + c1 r
QM_AVX512_INLINE __m512d linear(__m512d r, double c0, double c1) {
    return _mm512_fmadd_pd(_mm512_set1_pd(c1), r, _mm512_set1_pd(c0));
}

// q(r) = 1 + r/2! + ... + r^12/13! by Estrin's scheme, grouped exactly as the
// AVX2 kernel's recursive split of its 13 coefficients (8 + 5, then 4 + 4 and
// 4 + 1, then pairs).
QM_AVX512_INLINE __m512d expm1Series(__m512d r) {
    constexpr double c[13] = {1.0 / 1,        1.0 / 2,         1.0 / 6,         1.0 / 24,     1.0 / 120,
                              1.0 / 720,      1.0 / 5040,      1.0 / 40320,     1.0 / 362880, 1.0 / 3628800,
                              1.0 / 39916800, 1.0 / 479001600, 1.0 / 6227020800};
    const __m512d r2 = _mm512_mul_pd(r, r);
    const __m512d r4 = _mm512_mul_pd(r2, r2);
    const __m512d r8 = _mm512_mul_pd(r4, r4);
    const __m512d c0to3 = _mm512_fmadd_pd(linear(r, c[2], c[3]), r2, linear(r, c[0], c[1]));
    const __m512d c4to7 = _mm512_fmadd_pd(linear(r, c[6], c[7]), r2, linear(r, c[4], c[5]));
    const __m512d c8to11 = _mm512_fmadd_pd(linear(r, c[10], c[11]), r2, linear(r, c[8], c[9]));
    const __m512d low = _mm512_fmadd_pd(c4to7, r4, c0to3);
    const __m512d high = _mm512_fmadd_pd(_mm512_set1_pd(c[12]), r4, c8to11);
    return _mm512_fmadd_pd(high, r8, low);
}

// tanh x, as the AVX2 kernel: a = |x| limited to 20, e^{2a} - 1 from
// 2a = n ln2 + r, then (e^{2a} - 1) / (e^{2a} + 1), the sign put back.
QM_AVX512_INLINE __m512d tanhEight(__m512d x) {
    const __m512d signBit = _mm512_set1_pd(-0.0);
    // (The zero-masking forms with every lane on are the plain operations;
    // GCC 12's plain forms start from an undefined register and warn.)
    constexpr __mmask8 kAll = 0xFF;
    const __m512d a = _mm512_maskz_min_pd(kAll, _mm512_andnot_pd(signBit, x), _mm512_set1_pd(20.0));
    const __m512d twoA = _mm512_add_pd(a, a);
    const __m512d n =
        _mm512_maskz_roundscale_pd(kAll, _mm512_mul_pd(twoA, _mm512_set1_pd(kLog2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512d r = _mm512_fnmadd_pd(n, _mm512_set1_pd(kLn2Lo), _mm512_fnmadd_pd(n, _mm512_set1_pd(kLn2Hi), twoA));
    const __m512i biased = _mm512_add_epi64(_mm512_cvtpd_epi64(n), _mm512_set1_epi64(1023));
    const __m512d scale = _mm512_castsi512_pd(_mm512_maskz_slli_epi64(kAll, biased, 52));
    const __m512d em1 = _mm512_fmadd_pd(scale, _mm512_mul_pd(r, expm1Series(r)),
                                        _mm512_sub_pd(scale, _mm512_set1_pd(1.0)));
    const __m512d t = _mm512_div_pd(em1, _mm512_add_pd(em1, _mm512_set1_pd(2.0)));
    return _mm512_or_pd(t, _mm512_and_pd(signBit, x));
}

}  // namespace

QM_AVX512 void saturateAvx512(double* v, int count) {
    int i = 0;
    for (; i + 8 <= count; i += 8) _mm512_storeu_pd(v + i, tanhEight(_mm512_loadu_pd(v + i)));
    if (i < count) {
        // The tail in masked lanes: nothing beyond v[count - 1] is read or written.
        const auto lanes = static_cast<__mmask8>((1u << (count - i)) - 1u);
        _mm512_mask_storeu_pd(v + i, lanes, tanhEight(_mm512_maskz_loadu_pd(lanes, v + i)));
    }
}

}  // namespace qm

#endif  // QM_SIMD_X86
