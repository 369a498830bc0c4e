// The limiter's true-peak estimate with AVX2 and FMA: four successive
// samples of one channel side by side, so each tap is one broadcast and one
// fused multiply-add over a run of the history, with no sums across lanes.
#include "dsp/chain_true_peak.h"

#if QM_SIMD_X86

#include <immintrin.h>

#define QM_AVX2 __attribute__((target("avx2,fma")))

namespace qm::chain_true_peak_avx2 {

namespace {

// Largest of |x|, |y0|, |y1|, |y2| for four samples of one channel.
QM_AVX2 inline __m256d channelPeaks(const double (*taps)[16], const double* now) {
    const __m256d w0 = _mm256_loadu_pd(now);
    __m256d y0 = _mm256_mul_pd(_mm256_set1_pd(taps[0][0]), w0);
    __m256d y1 = _mm256_mul_pd(_mm256_set1_pd(taps[1][0]), w0);
    __m256d y2 = _mm256_mul_pd(_mm256_set1_pd(taps[2][0]), w0);
    for (int j = 1; j < 16; ++j) {
        const __m256d wj = _mm256_loadu_pd(now - j);
        y0 = _mm256_fmadd_pd(_mm256_set1_pd(taps[0][j]), wj, y0);
        y1 = _mm256_fmadd_pd(_mm256_set1_pd(taps[1][j]), wj, y1);
        y2 = _mm256_fmadd_pd(_mm256_set1_pd(taps[2][j]), wj, y2);
    }
    const __m256d sign = _mm256_set1_pd(-0.0);
    __m256d p = _mm256_andnot_pd(sign, w0);
    p = _mm256_max_pd(_mm256_andnot_pd(sign, y0), p);
    p = _mm256_max_pd(_mm256_andnot_pd(sign, y1), p);
    return _mm256_max_pd(_mm256_andnot_pd(sign, y2), p);
}

}  // namespace

QM_AVX2 void peaks(const double (*taps)[16], const double* left, const double* right, int n, double* peak) {
    for (int t = 0; t < n; t += 4) {
        const __m256d both = _mm256_max_pd(channelPeaks(taps, right + kTruePeakHistory + t),
                                           channelPeaks(taps, left + kTruePeakHistory + t));
        alignas(32) double four[4];
        _mm256_store_pd(four, both);
        for (int i = 0; i < 4 && t + i < n; ++i) peak[t + i] = four[i];
    }
}

}  // namespace qm::chain_true_peak_avx2

#endif  // QM_SIMD_X86
