// The limiter's true-peak estimate with AVX-512: the AVX2 kernel's
// arithmetic eight samples at a time. Each lane does exactly the AVX2
// kernel's multiply and fused multiply-adds in the same order, so the two
// give the same bits. A short last group reads and writes through a lane
// mask, so nothing past the run's padding is touched.
#include "dsp/chain_true_peak.h"

#if QM_SIMD_X86

#include <immintrin.h>

#define QM_AVX512 __attribute__((target("avx512f,avx512vl,avx2,fma")))

namespace qm::chain_true_peak_avx512 {

namespace {

// |v| per lane: clears the sign bits.
QM_AVX512 inline __m512d abs(__m512d v) {
    return _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(v), _mm512_set1_epi64(0x7fffffffffffffffLL)));
}

// max_pd in the masked form with every lane (the plain one trips GCC 12's
// uninitialised-value warning inside the intrinsic).
QM_AVX512 inline __m512d max(__m512d a, __m512d b) { return _mm512_maskz_max_pd(__mmask8{0xff}, a, b); }

// Largest of |w0|, |y0|, |y1|, |y2| per lane, in the kernels' fixed order.
QM_AVX512 inline __m512d largest(__m512d w0, __m512d y0, __m512d y1, __m512d y2) {
    __m512d p = abs(w0);
    p = max(abs(y0), p);
    p = max(abs(y1), p);
    return max(abs(y2), p);
}

// The peaks of up to eight samples (the lanes in `lanes`) over both channels.
QM_AVX512 inline __m512d eightPeaks(const double (*taps)[16], const double* nowL, const double* nowR, __mmask8 lanes) {
    const __m512d l0 = _mm512_maskz_loadu_pd(lanes, nowL), r0 = _mm512_maskz_loadu_pd(lanes, nowR);
    const __m512d t0 = _mm512_set1_pd(taps[0][0]), t1 = _mm512_set1_pd(taps[1][0]), t2 = _mm512_set1_pd(taps[2][0]);
    __m512d ly0 = _mm512_mul_pd(t0, l0), ly1 = _mm512_mul_pd(t1, l0), ly2 = _mm512_mul_pd(t2, l0);
    __m512d ry0 = _mm512_mul_pd(t0, r0), ry1 = _mm512_mul_pd(t1, r0), ry2 = _mm512_mul_pd(t2, r0);
    for (int j = 1; j < 16; ++j) {
        const __m512d a = _mm512_set1_pd(taps[0][j]), b = _mm512_set1_pd(taps[1][j]), c = _mm512_set1_pd(taps[2][j]);
        const __m512d lj = _mm512_maskz_loadu_pd(lanes, nowL - j), rj = _mm512_maskz_loadu_pd(lanes, nowR - j);
        ly0 = _mm512_fmadd_pd(a, lj, ly0);
        ly1 = _mm512_fmadd_pd(b, lj, ly1);
        ly2 = _mm512_fmadd_pd(c, lj, ly2);
        ry0 = _mm512_fmadd_pd(a, rj, ry0);
        ry1 = _mm512_fmadd_pd(b, rj, ry1);
        ry2 = _mm512_fmadd_pd(c, rj, ry2);
    }
    return max(largest(r0, ry0, ry1, ry2), largest(l0, ly0, ly1, ly2));
}

}  // namespace

QM_AVX512 void peaks(const double (*taps)[16], const double* left, const double* right, int n, double* peak) {
    for (int t = 0; t < n; t += 8) {
        const __mmask8 lanes = n - t >= 8 ? __mmask8{0xff} : static_cast<__mmask8>((1u << (n - t)) - 1u);
        const __m512d both = eightPeaks(taps, left + kTruePeakHistory + t, right + kTruePeakHistory + t, lanes);
        _mm512_mask_storeu_pd(peak + t, lanes, both);
    }
}

}  // namespace qm::chain_true_peak_avx512

#endif  // QM_SIMD_X86
