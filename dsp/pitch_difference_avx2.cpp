// The difference function with AVX2: eight neighbouring lags in each vector
// lane group, up to eight groups (64 lags) in flight, so the adds of one lag
// never wait on each other's latency. Every lane does exactly what the
// portable loop does for its lag, in the same order: sub, mul, add in single
// precision, k = 0, 1, ... Without FMA in the target the compiler cannot fuse
// the multiply into the add (which would round differently), and the pragma
// keeps it so should the file ever be built with FMA enabled.
#include "dsp/pitch_difference.h"

#if QM_SIMD_X86

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <immintrin.h>

namespace qm {

namespace {

constexpr int kLanes = 8;        // floats per AVX register
constexpr int kMaxGroups = 8;    // registers of accumulators per block (64 lags)

// Lags firstLag .. firstLag + 8 * Groups - 1, of which the first `valid` are
// wanted. In a Masked block, loads of the unwanted lanes of the last group
// are masked off, so x is never read beyond the caller's bound; only wanted
// lags are written.
template <int Groups, bool Masked>
__attribute__((target("avx2"))) void lagBlock(const float* x, int terms, int stride, int firstLag, int valid,
                                              double* d) {
    __m256 acc[Groups];
    for (int g = 0; g < Groups; ++g) acc[g] = _mm256_setzero_ps();
    // Lanes of the last group at or beyond `valid` read nothing (mask 0).
    const int lastValid = valid - kLanes * (Groups - 1);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(lastValid), lane);

    const float* lagged = x + firstLag;
    for (int k = 0; k < terms; ++k) {
        const __m256 a = _mm256_broadcast_ss(x + k * stride);
        const float* b = lagged + k * stride;
#pragma GCC unroll 8
        for (int g = 0; g < Groups; ++g) {
            const __m256 y = (Masked && g + 1 == Groups) ? _mm256_maskload_ps(b + kLanes * g, mask)
                                                          : _mm256_loadu_ps(b + kLanes * g);
            const __m256 e = _mm256_sub_ps(a, y);
            acc[g] = _mm256_add_ps(acc[g], _mm256_mul_ps(e, e));
        }
    }

    alignas(32) float sums[kLanes * Groups];
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g) _mm256_store_ps(sums + kLanes * g, acc[g]);
    for (int j = 0; j < valid; ++j) d[firstLag + j] = static_cast<double>(sums[j]);
}

using LagBlockFn = void (*)(const float*, int, int, int, int, double*);
constexpr LagBlockFn kTailBlocks[kMaxGroups] = {lagBlock<1, true>, lagBlock<2, true>, lagBlock<3, true>,
                                                lagBlock<4, true>, lagBlock<5, true>, lagBlock<6, true>,
                                                lagBlock<7, true>, lagBlock<8, true>};

}  // namespace

void pitchDifferenceAvx2(const float* x, int terms, int stride, int firstLag, int lastLag, double* d) {
    constexpr int kBlockLags = kLanes * kMaxGroups;
    int lag = firstLag;
    for (; lag + kBlockLags - 1 <= lastLag; lag += kBlockLags)
        lagBlock<kMaxGroups, false>(x, terms, stride, lag, kBlockLags, d);
    const int rest = lastLag - lag + 1;
    if (rest > 0) kTailBlocks[(rest + kLanes - 1) / kLanes - 1](x, terms, stride, lag, rest, d);
}

}  // namespace qm

#endif  // QM_SIMD_X86
