// The pitch corrector's ratio from its smoothed shift: 2^(semitones/12).
//
// Pure functions, no state: one value for a single step, or a run of values
// for a block, with bit-identical results either way and with every kernel
// (each element goes through exactly the same operations). Exactly 1 within
// 1e-4 semitones, so an uncorrected voice is read at the plain delay.
#pragma once

#include "dsp/simd_dispatch.h"

namespace qm {

// A Taylor polynomial good to a few ulp over the +-3 semitones the
// correction is limited to: cheaper than the library's exp2, and the same
// in every lane of a vector.
double pitchRatio(double semitones);

// ratios[i] = pitchRatio(semitones[i]) for i < n.
using PitchRatioKernel = void (*)(const double* semitones, double* ratios, int n);

// The portable kernel.
void pitchRatios(const double* semitones, double* ratios, int n);

#if QM_SIMD_X86
// Four values per register; the processor must have AVX2.
void pitchRatiosAvx2(const double* semitones, double* ratios, int n);
// Eight values per register; the processor must have AVX-512 F.
void pitchRatiosAvx512(const double* semitones, double* ratios, int n);
#endif

// The kernel for a vector level (chosen once, in the corrector's prepare).
PitchRatioKernel pitchRatioKernel(simd::Level level);

}  // namespace qm
