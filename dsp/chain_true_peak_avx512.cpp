// The limiter's true-peak estimate with AVX-512: four successive pairs
// (left, right) in one register, as they lie in the history, and four
// registers side by side, sixteen samples per pass. Each tap is one
// broadcast and four fused multiply-adds; the lanes do exactly the fused
// operations of the AVX2 kernel, in the same order, so the two agree bit
// for bit.
#include "dsp/chain_true_peak.h"

#if QM_SIMD_X86

#include <immintrin.h>

#define QM_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma")))

namespace qm::chain_true_peak_avx512 {

namespace {

constexpr int kGroups = 4;  // registers of four pairs per pass
constexpr int kPass = 4 * kGroups;
static_assert(kTruePeakPad >= kPass - 1, "the last pass reads up to 15 pairs past the run");

// The zero-masked forms with every lane on are the plain operations: GCC
// 12's plain forms start from an undefined register and warn.
constexpr __mmask8 kAll = 0xFF;

QM_AVX512 inline __m512d absolute(__m512d v) { return _mm512_andnot_pd(_mm512_set1_pd(-0.0), v); }

// Largest of |w0|, |y0|, |y1|, |y2| per lane, in the AVX2 kernel's order.
QM_AVX512 inline __m512d largest(__m512d w0, __m512d y0, __m512d y1, __m512d y2) {
    __m512d p = absolute(w0);
    p = _mm512_maskz_max_pd(kAll, absolute(y0), p);
    p = _mm512_maskz_max_pd(kAll, absolute(y1), p);
    return _mm512_maskz_max_pd(kAll, absolute(y2), p);
}

}  // namespace

QM_AVX512 void peaks(const double (*taps)[16], const double* pairs, int n, double* peak) {
    // Even lanes of two registers of pair peaks: the peaks of eight samples.
    const __m512i evens = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
    for (int t = 0; t < n; t += kPass) {
        const double* now = pairs + 2 * (kTruePeakHistory + t);
        __m512d w0[kGroups], y0[kGroups], y1[kGroups], y2[kGroups];
        {
            const __m512d a = _mm512_set1_pd(taps[0][0]), b = _mm512_set1_pd(taps[1][0]), c = _mm512_set1_pd(taps[2][0]);
#pragma GCC unroll 4
            for (int g = 0; g < kGroups; ++g) {
                w0[g] = _mm512_loadu_pd(now + 8 * g);
                y0[g] = _mm512_mul_pd(a, w0[g]);
                y1[g] = _mm512_mul_pd(b, w0[g]);
                y2[g] = _mm512_mul_pd(c, w0[g]);
            }
        }
#pragma GCC unroll 15
        for (int j = 1; j < 16; ++j) {
            const __m512d a = _mm512_set1_pd(taps[0][j]), b = _mm512_set1_pd(taps[1][j]), c = _mm512_set1_pd(taps[2][j]);
#pragma GCC unroll 4
            for (int g = 0; g < kGroups; ++g) {
                const __m512d wj = _mm512_loadu_pd(now + 8 * g - 2 * j);
                y0[g] = _mm512_fmadd_pd(a, wj, y0[g]);
                y1[g] = _mm512_fmadd_pd(b, wj, y1[g]);
                y2[g] = _mm512_fmadd_pd(c, wj, y2[g]);
            }
        }
#pragma GCC unroll 2
        for (int g = 0; g < kGroups; g += 2) {
            // Per pair the larger channel, taken as the AVX2 kernel takes it:
            // max(right, left).
            __m512d both[2];
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                const __m512d p = largest(w0[g + h], y0[g + h], y1[g + h], y2[g + h]);
                both[h] = _mm512_maskz_max_pd(kAll, _mm512_maskz_permute_pd(kAll, p, 0x55), p);
            }
            const __m512d eight = _mm512_permutex2var_pd(both[0], evens, both[1]);
            const int first = t + 4 * g;
            const int left = n - first;
            if (left >= 8) {
                _mm512_storeu_pd(peak + first, eight);
            } else if (left > 0) {
                _mm512_mask_storeu_pd(peak + first, static_cast<__mmask8>((1u << left) - 1u), eight);
            }
        }
    }
}

}  // namespace qm::chain_true_peak_avx512

#endif  // QM_SIMD_X86
