// qm::TruePeakKernel: the limiter's true-peak estimate for a run of samples:
// for each sample, the largest of |sample| and |y_k| (k = 0, 1, 2) over both
// channels, y_k being the 16-tap interpolation filters' estimates of the
// signal 7.75, 7.5 and 7.25 samples back.
//
// Life cycle: `truePeakKernel` picks the function once, in the chain's
// prepare, for the processor's vector level; it has no state, never
// allocates and never fails. The portable kernel sums each filter's taps in
// order, newest first, one sample at a time: the chain's reference. The AVX2
// and AVX-512 kernels take several successive samples at a time with fused
// multiply-adds: the same sums in the same order, rounded once per tap
// instead of twice (within a few units in the last place). Both give the
// same values bit for bit: each lane does the same fused operations.
#pragma once

#include "dsp/simd_dispatch.h"

namespace qm {

// History layout: the driven pairs (left, right) side by side, the 15 pairs
// before the run then the run's n pairs, oldest first, followed by
// kTruePeakPad pairs of zeros (a kernel reads up to 15 pairs past the end).
// n <= kTruePeakMaxRun; peak receives n values.
constexpr int kTruePeakHistory = 15;
constexpr int kTruePeakPad = 16;
constexpr int kTruePeakMaxRun = 64;
using TruePeakKernel = void (*)(const double (*taps)[16], const double* pairs, int n, double* peak);

TruePeakKernel truePeakKernel(simd::Level level);

// Defined only where the vector kernels are compiled (QM_SIMD_X86).
namespace chain_true_peak_avx2 {
void peaks(const double (*taps)[16], const double* pairs, int n, double* peak);
}  // namespace chain_true_peak_avx2
namespace chain_true_peak_avx512 {
void peaks(const double (*taps)[16], const double* pairs, int n, double* peak);
}  // namespace chain_true_peak_avx512

}  // namespace qm
