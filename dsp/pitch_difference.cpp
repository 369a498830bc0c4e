#include "dsp/pitch_difference.h"

// Each lag's sum must round exactly as written: no fused multiply-add.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace qm {

namespace {

// kLanes neighbouring lags side by side: every lag keeps its own float
// accumulator and adds its terms in the order k = 0, 1, ..., exactly as the
// one-lag loop below does. The inner loop reads kLanes contiguous samples,
// which is what a vector unit wants.
constexpr int kLanes = 8;

void laneBlock(const float* x, int terms, int stride, int firstLag, double* d) {
    float acc[kLanes] = {};
    const float* lagged = x + firstLag;
    for (int k = 0; k < terms; ++k) {
        const float a = x[k * stride];
        const float* b = lagged + k * stride;
        for (int j = 0; j < kLanes; ++j) {
            const float e = a - b[j];
            acc[j] += e * e;
        }
    }
    for (int j = 0; j < kLanes; ++j) d[firstLag + j] = static_cast<double>(acc[j]);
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

void pitchDifference(const float* x, int terms, int stride, int maxLag, double* d) {
    int lag = 1;
    for (; lag + kLanes - 1 <= maxLag; lag += kLanes) laneBlock(x, terms, stride, lag, d);
    for (; lag <= maxLag; ++lag) singleLag(x, terms, stride, lag, d);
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
