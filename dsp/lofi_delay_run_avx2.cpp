// The lo-fi delay's plain per-run passes with AVX2, two stereo samples per
// register: the taps of a settled delay time, the feedback sum with the mix,
// and the saturated feedback's way into the ring. Each lane does exactly the portable pass's operations in the same
// order (multiplies and adds, never fused: the pragma keeps the compiler
// from contracting), so the results are bit-identical.
#include "dsp/lofi_delay.h"

#if QM_SIMD_X86

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <immintrin.h>

#define QM_AVX2 __attribute__((target("avx2,fma")))
#define QM_AVX2_INLINE inline __attribute__((target("avx2,fma"), always_inline))

namespace qm {

namespace {

// (l0, l1, l2, l3) and (r0, r1, r2, r3) as the pairs (l0, r0, l1, r1) and
// (l2, r2, l3, r3).
QM_AVX2_INLINE void storeInterleaved(double* pairs, __m256d l, __m256d r) {
    const __m256d low = _mm256_unpacklo_pd(l, r);   // l0 r0 l2 r2
    const __m256d high = _mm256_unpackhi_pd(l, r);  // l1 r1 l3 r3
    _mm256_storeu_pd(pairs, _mm256_permute2f128_pd(low, high, 0x20));
    _mm256_storeu_pd(pairs + 4, _mm256_permute2f128_pd(low, high, 0x31));
}

}  // namespace

QM_AVX2 void tapsAvx2(const double* left, const double* right, double newerWeight, double olderWeight,
                      double (*taps)[2], int frames) {
    const __m256d wNew = _mm256_set1_pd(newerWeight), wOld = _mm256_set1_pd(olderWeight);
    int t = 0;
    for (; t + 4 <= frames; t += 4) {
        const __m256d l = _mm256_add_pd(_mm256_mul_pd(wNew, _mm256_loadu_pd(left + t)),
                                        _mm256_mul_pd(wOld, _mm256_loadu_pd(left + t - 1)));
        const __m256d r = _mm256_add_pd(_mm256_mul_pd(wNew, _mm256_loadu_pd(right + t)),
                                        _mm256_mul_pd(wOld, _mm256_loadu_pd(right + t - 1)));
        storeInterleaved(taps[t], l, r);
    }
    const __m128d wNew2 = _mm_set1_pd(newerWeight), wOld2 = _mm_set1_pd(olderWeight);
    for (; t < frames; ++t) {
        const __m128d newer = _mm_setr_pd(left[t], right[t]);
        const __m128d older = _mm_setr_pd(left[t - 1], right[t - 1]);
        _mm_storeu_pd(taps[t], _mm_add_pd(_mm_mul_pd(wNew2, newer), _mm_mul_pd(wOld2, older)));
    }
}

QM_AVX2 void mixAvx2(double* pairs, const double (*echo)[2], double dry, double wetLaw, const double* duckGain,
                     double feedback, double (*fed)[2], int frames) {
    const __m256d gain = _mm256_set1_pd(feedback), dryGain = _mm256_set1_pd(dry), law = _mm256_set1_pd(wetLaw);
    int t = 0;
    for (; t + 2 <= frames; t += 2) {
        const __m256d x = _mm256_loadu_pd(pairs + 2 * t);
        const __m256d e = _mm256_loadu_pd(echo[t]);
        _mm256_storeu_pd(fed[t], _mm256_add_pd(x, _mm256_mul_pd(gain, e)));
        // (d0, d0, d1, d1): each sample's duck gain on both of its lanes.
        const __m256d duck = _mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(duckGain + t)), 0x50);
        const __m256d wet = _mm256_mul_pd(law, duck);
        _mm256_storeu_pd(pairs + 2 * t, _mm256_add_pd(_mm256_mul_pd(dryGain, x), _mm256_mul_pd(wet, e)));
    }
    if (t < frames) {
        const __m128d x = _mm_loadu_pd(pairs + 2 * t);
        const __m128d e = _mm_loadu_pd(echo[t]);
        _mm_storeu_pd(fed[t], _mm_add_pd(x, _mm_mul_pd(_mm256_castpd256_pd128(gain), e)));
        const __m128d wet = _mm_set1_pd(wetLaw * duckGain[t]);
        _mm_storeu_pd(pairs + 2 * t, _mm_add_pd(_mm_mul_pd(_mm256_castpd256_pd128(dryGain), x), _mm_mul_pd(wet, e)));
    }
}

QM_AVX2 void storeAvx2(const double (*pairs)[2], double* left, double* right, int frames) {
    int t = 0;
    for (; t + 4 <= frames; t += 4) {
        const __m256d first = _mm256_loadu_pd(pairs[t]);       // l0 r0 l1 r1
        const __m256d second = _mm256_loadu_pd(pairs[t + 2]);  // l2 r2 l3 r3
        const __m256d low = _mm256_permute2f128_pd(first, second, 0x20);   // l0 r0 l2 r2
        const __m256d high = _mm256_permute2f128_pd(first, second, 0x31);  // l1 r1 l3 r3
        _mm256_storeu_pd(left + t, _mm256_unpacklo_pd(low, high));
        _mm256_storeu_pd(right + t, _mm256_unpackhi_pd(low, high));
    }
    for (; t < frames; ++t) {
        left[t] = pairs[t][0];
        right[t] = pairs[t][1];
    }
}

}  // namespace qm

#endif  // QM_SIMD_X86
