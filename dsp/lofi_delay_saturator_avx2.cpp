// The lo-fi delay's feedback saturator with AVX2 and FMA: the vector tanh on
// four values at a time (two stereo samples), within a few units in the last
// place of the portable pair tangent.
#include "dsp/lofi_delay.h"

#if QM_SIMD_X86

#include <immintrin.h>

#include "dsp/simd_math_avx2.h"

namespace qm {

__attribute__((target("avx2,fma"))) void saturateAvx2(double* v, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) _mm256_storeu_pd(v + i, simd::avx2::tanh(_mm256_loadu_pd(v + i)));
    if (i < count) {
        alignas(32) double tail[4] = {0.0, 0.0, 0.0, 0.0};
        for (int j = 0; i + j < count; ++j) tail[j] = v[i + j];
        _mm256_store_pd(tail, simd::avx2::tanh(_mm256_load_pd(tail)));
        for (int j = 0; i + j < count; ++j) v[i + j] = tail[j];
    }
}

}  // namespace qm

#endif  // QM_SIMD_X86
