// The limiter's true-peak estimate with AVX2 and FMA: four successive
// samples of one channel side by side, so each tap is one broadcast and one
// fused multiply-add over a run of the history, with no sums across lanes.
// Both channels go through together, each broadcast tap serving both: the
// loads, not the multiply-adds, were the limit. The pairs are first split
// into one run per channel.
#include "dsp/chain_true_peak.h"

#if QM_SIMD_X86

#include <immintrin.h>

#define QM_AVX2 __attribute__((target("avx2,fma")))

namespace qm::chain_true_peak_avx2 {

namespace {

// Largest of |w0|, |y0|, |y1|, |y2| per lane, in the kernel's fixed order.
QM_AVX2 inline __m256d largest(__m256d w0, __m256d y0, __m256d y1, __m256d y2) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    __m256d p = _mm256_andnot_pd(sign, w0);
    p = _mm256_max_pd(_mm256_andnot_pd(sign, y0), p);
    p = _mm256_max_pd(_mm256_andnot_pd(sign, y1), p);
    return _mm256_max_pd(_mm256_andnot_pd(sign, y2), p);
}

// The peaks of four samples over both channels: right's and left's.
QM_AVX2 inline __m256d fourPeaks(const double (*taps)[16], const double* nowL, const double* nowR) {
    const __m256d l0 = _mm256_loadu_pd(nowL), r0 = _mm256_loadu_pd(nowR);
    const __m256d t0 = _mm256_set1_pd(taps[0][0]), t1 = _mm256_set1_pd(taps[1][0]), t2 = _mm256_set1_pd(taps[2][0]);
    __m256d ly0 = _mm256_mul_pd(t0, l0), ly1 = _mm256_mul_pd(t1, l0), ly2 = _mm256_mul_pd(t2, l0);
    __m256d ry0 = _mm256_mul_pd(t0, r0), ry1 = _mm256_mul_pd(t1, r0), ry2 = _mm256_mul_pd(t2, r0);
    for (int j = 1; j < 16; ++j) {
        const __m256d a = _mm256_set1_pd(taps[0][j]), b = _mm256_set1_pd(taps[1][j]), c = _mm256_set1_pd(taps[2][j]);
        const __m256d lj = _mm256_loadu_pd(nowL - j), rj = _mm256_loadu_pd(nowR - j);
        ly0 = _mm256_fmadd_pd(a, lj, ly0);
        ly1 = _mm256_fmadd_pd(b, lj, ly1);
        ly2 = _mm256_fmadd_pd(c, lj, ly2);
        ry0 = _mm256_fmadd_pd(a, rj, ry0);
        ry1 = _mm256_fmadd_pd(b, rj, ry1);
        ry2 = _mm256_fmadd_pd(c, rj, ry2);
    }
    return _mm256_max_pd(largest(r0, ry0, ry1, ry2), largest(l0, ly0, ly1, ly2));
}

}  // namespace

QM_AVX2 void peaks(const double (*taps)[16], const double* pairs, int n, double* peak) {
    // Each channel's history and run, and the 3 samples of padding that the
    // last group of four may read.
    double left[kTruePeakHistory + kTruePeakMaxRun + 3], right[kTruePeakHistory + kTruePeakMaxRun + 3];
    for (int i = 0; i < kTruePeakHistory + n + 3; ++i) {
        left[i] = pairs[2 * i];
        right[i] = pairs[2 * i + 1];
    }
    for (int t = 0; t < n; t += 4) {
        const __m256d both = fourPeaks(taps, left + kTruePeakHistory + t, right + kTruePeakHistory + t);
        if (t + 4 <= n) {
            _mm256_storeu_pd(peak + t, both);
        } else {
            alignas(32) double four[4];
            _mm256_store_pd(four, both);
            for (int i = 0; t + i < n; ++i) peak[t + i] = four[i];
        }
    }
}

}  // namespace qm::chain_true_peak_avx2

#endif  // QM_SIMD_X86
