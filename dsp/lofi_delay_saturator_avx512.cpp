// The lo-fi delay's feedback saturator with AVX-512: the eight-wide tanh
// (dsp/simd_math_avx512.h) on four stereo samples at a time, bit for bit
// the AVX2 saturator; only the count of instructions per value halves.
#include "dsp/lofi_delay.h"

#if QM_SIMD_X86

#include "dsp/simd_math_avx512.h"

#define QM_AVX512 __attribute__((target(QM_AVX512_MATH_TARGET)))

namespace qm {

QM_AVX512 void saturateAvx512(double* v, int count) {
    int i = 0;
    for (; i + 8 <= count; i += 8) _mm512_storeu_pd(v + i, simd::avx512::tanh(_mm512_loadu_pd(v + i)));
    if (i < count) {
        // The tail in masked lanes: nothing beyond v[count - 1] is read or written.
        const auto lanes = static_cast<__mmask8>((1u << (count - i)) - 1u);
        _mm512_mask_storeu_pd(v + i, lanes, simd::avx512::tanh(_mm512_maskz_loadu_pd(lanes, v + i)));
    }
}

}  // namespace qm

#endif  // QM_SIMD_X86
