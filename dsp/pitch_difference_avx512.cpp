// The difference function with AVX-512: sixteen neighbouring lags per
// register, up to eight registers (128 lags) in flight, the tail of the lags
// in masked lanes. As in every kernel, each lane does exactly what the
// portable loop does for its lag, in the same order (sub, mul, add in single
// precision, k = 0, 1, ...); the pragma keeps the compiler from fusing the
// multiply into the add, which AVX-512 could otherwise do and which would
// round differently.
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

constexpr int kLanes = 16;     // floats per AVX-512 register
constexpr int kMaxGroups = 8;  // registers of accumulators per block (128 lags)

// Lags firstLag .. firstLag + 16 * Groups - 1, of which the first `valid` are
// wanted. In a Masked block the unwanted lanes of the last group load
// nothing, so x is never read beyond the caller's bound; only wanted lags are
// written.
template <int Groups, bool Masked>
__attribute__((target("avx512f"))) void lagBlock(const float* x, int terms, int stride, int firstLag, int valid,
                                                 double* d) {
    __m512 acc[Groups];
    for (int g = 0; g < Groups; ++g) acc[g] = _mm512_setzero_ps();
    const int lastValid = valid - kLanes * (Groups - 1);  // 1..16
    const __mmask16 mask = static_cast<__mmask16>((1u << lastValid) - 1u);

    const float* lagged = x + firstLag;
    for (int k = 0; k < terms; ++k) {
        const __m512 a = _mm512_set1_ps(x[k * stride]);
        const float* b = lagged + k * stride;
#pragma GCC unroll 8
        for (int g = 0; g < Groups; ++g) {
            const __m512 y = (Masked && g + 1 == Groups) ? _mm512_maskz_loadu_ps(mask, b + kLanes * g)
                                                          : _mm512_loadu_ps(b + kLanes * g);
            const __m512 e = _mm512_sub_ps(a, y);
            acc[g] = _mm512_add_ps(acc[g], _mm512_mul_ps(e, e));
        }
    }

    alignas(64) float sums[kLanes * Groups];
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g) _mm512_store_ps(sums + kLanes * g, acc[g]);
    for (int j = 0; j < valid; ++j) d[firstLag + j] = static_cast<double>(sums[j]);
}

using LagBlockFn = void (*)(const float*, int, int, int, int, double*);
constexpr LagBlockFn kTailBlocks[kMaxGroups] = {lagBlock<1, true>, lagBlock<2, true>, lagBlock<3, true>,
                                                lagBlock<4, true>, lagBlock<5, true>, lagBlock<6, true>,
                                                lagBlock<7, true>, lagBlock<8, true>};

}  // namespace

void pitchDifferenceAvx512(const float* x, int terms, int stride, int firstLag, int lastLag, double* d) {
    constexpr int kBlockLags = kLanes * kMaxGroups;
    int lag = firstLag;
    for (; lag + kBlockLags - 1 <= lastLag; lag += kBlockLags)
        lagBlock<kMaxGroups, false>(x, terms, stride, lag, kBlockLags, d);
    const int rest = lastLag - lag + 1;
    if (rest > 0) kTailBlocks[(rest + kLanes - 1) / kLanes - 1](x, terms, stride, lag, rest, d);
}

}  // namespace qm

#endif  // QM_SIMD_X86
