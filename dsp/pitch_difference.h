// The pitch detector's squared-difference function, its main cost.
//
// Pure functions on caller-owned arrays: no state, no allocation. Sums are
// single precision, each lag accumulated in its own fixed order (k = 0, 1,
// ...), so any arrangement of the lags (one at a time, or several side by
// side in vector lanes) gives bit-identical results: every kernel below
// returns exactly the same numbers.
#pragma once

#include "dsp/simd_dispatch.h"

namespace qm {

// For tau = firstLag..lastLag (1 <= firstLag <= lastLag): d[tau] = sum over
// k = 0..terms-1 of (x[k*stride] - x[k*stride + tau])^2, summed in float,
// stored as double. x must hold (terms - 1) * stride + lastLag + 1 samples
// (x[0] = newest). No other element of d is touched, so a caller may fill
// the lags a range at a time, as far as it needs them.
using PitchDifferenceKernel = void (*)(const float* x, int terms, int stride, int firstLag, int lastLag, double* d);

// The portable kernel.
void pitchDifference(const float* x, int terms, int stride, int firstLag, int lastLag, double* d);

#if QM_SIMD_X86
// Eight lags per AVX2 register; the processor must have AVX2.
void pitchDifferenceAvx2(const float* x, int terms, int stride, int firstLag, int lastLag, double* d);
// Sixteen lags per AVX-512 register; the processor must have AVX-512 F.
void pitchDifferenceAvx512(const float* x, int terms, int stride, int firstLag, int lastLag, double* d);
#endif

// The kernel for a vector level (chosen once, in the corrector's prepare).
PitchDifferenceKernel pitchDifferenceKernel(simd::Level level);

}  // namespace qm
