// qm::TruePeakKernel: the limiter's true-peak estimate for a run of samples:
// for each sample, the largest of |sample| and |y_k| (k = 0, 1, 2) over both
// channels, y_k being the 16-tap interpolation filters' estimates of the
// signal 7.75, 7.5 and 7.25 samples back.
//
// Life cycle: `truePeakKernel` picks the function once, in the chain's
// prepare, for the processor's vector level; it has no state, never
// allocates and never fails. The portable kernel sums each filter's taps in
// order, newest first, one sample at a time: the chain's reference. The AVX2
// kernel takes four successive samples at a time with fused multiply-adds:
// the same sums in the same order, rounded once per tap instead of twice
// (within a few units in the last place).
#pragma once

#include "dsp/simd_dispatch.h"

namespace qm {

// History layout: per channel, the 15 samples before the run then the run's
// n samples, oldest first, followed by 3 zeros of padding (the AVX2 kernel
// reads up to 3 past the end). peak receives n values.
constexpr int kTruePeakHistory = 15;
using TruePeakKernel = void (*)(const double (*taps)[16], const double* left, const double* right, int n, double* peak);

TruePeakKernel truePeakKernel(simd::Level level);

namespace chain_true_peak_avx2 {
// Defined only where AVX2 kernels are compiled (QM_SIMD_X86).
void peaks(const double (*taps)[16], const double* left, const double* right, int n, double* peak);
}  // namespace chain_true_peak_avx2

}  // namespace qm
