#include "dsp/pitch_difference.h"

// Each lag's sum must round exactly as written: no fused multiply-add. Clang
// fuses a multiply into an add within one expression unless told not to
// (on arm64 it does by default), which would round differently.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace qm {

namespace {

// Neighbouring lags side by side: every lag keeps its own float accumulator
// and adds its terms in the order k = 0, 1, ..., exactly as the one-lag loop
// below does. The inner loop reads contiguous samples, which is what a vector
// unit wants, and the wide block's 32 accumulators give it enough independent
// adds in flight that their latency does not hold the loop back (eight lanes
// alone leave a 128-bit unit two chains to wait on).
constexpr int kLanes = 8;
constexpr int kRows = 4;  // the wide block: 32 lags

template <int Rows>
void laneBlock(const float* x, int terms, int stride, int firstLag, double* d) {
    constexpr int kWidth = Rows * kLanes;
    float acc[kWidth] = {};
    const float* lagged = x + firstLag;
    for (int k = 0; k < terms; ++k) {
        const float a = x[k * stride];
        const float* b = lagged + k * stride;
        // The same sums either way; each compiler is given the loop shape it
        // keeps in vector registers (clang the flat loop, GCC rows of eight).
#if defined(__clang__)
        for (int j = 0; j < kWidth; ++j) {
            const float e = a - b[j];
            acc[j] += e * e;
        }
#else
#pragma GCC unroll 4
        for (int r = 0; r < Rows; ++r)
            for (int j = kLanes * r; j < kLanes * (r + 1); ++j) {
                const float e = a - b[j];
                acc[j] += e * e;
            }
#endif
    }
    for (int j = 0; j < kWidth; ++j) d[firstLag + j] = static_cast<double>(acc[j]);
}

void singleLag(const float* x, int terms, int stride, int lag, double* d) {
    float acc = 0.0f;
    for (int k = 0; k < terms; ++k) {
        const float e = x[k * stride] - x[k * stride + lag];
        acc += e * e;
    }
    d[lag] = static_cast<double>(acc);
}

}  // namespace

void pitchDifference(const float* x, int terms, int stride, int firstLag, int lastLag, double* d) {
    int lag = firstLag;
    for (; lag + kRows * kLanes - 1 <= lastLag; lag += kRows * kLanes) laneBlock<kRows>(x, terms, stride, lag, d);
    for (; lag + kLanes - 1 <= lastLag; lag += kLanes) laneBlock<1>(x, terms, stride, lag, d);
    if (lag > lastLag) return;
    // The last few lags: one block ending at lastLag, which recomputes some
    // lags already done (to the same bits) rather than summing lags one by
    // one; it never reaches below firstLag.
    if (lastLag - firstLag + 1 >= kLanes) {
        laneBlock<1>(x, terms, stride, lastLag - kLanes + 1, d);
        return;
    }
    for (; lag <= lastLag; ++lag) singleLag(x, terms, stride, lag, d);
}

PitchDifferenceKernel pitchDifferenceKernel(simd::Level level) {
#if QM_SIMD_X86
    if (level >= simd::Level::Avx512) return pitchDifferenceAvx512;
    if (level >= simd::Level::Avx2) return pitchDifferenceAvx2;
#endif
    (void)level;
    return pitchDifference;
}

}  // namespace qm
