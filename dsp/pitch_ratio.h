// The pitch corrector's ratio from its smoothed shift: 2^(semitones/12).
//
// Pure functions, no state: one value for a single step, or a run of values
// for a block, with bit-identical results either way (each element goes
// through exactly the same operations). Exactly 1 within 1e-4 semitones, so
// an uncorrected voice is read at the plain delay.
#pragma once

namespace qm {

// A Taylor polynomial good to a few ulp over the +-3 semitones the
// correction is limited to: cheaper than the library's exp2, and the same
// in every lane of a vector.
double pitchRatio(double semitones);

// ratios[i] = pitchRatio(semitones[i]) for i < n.
void pitchRatios(const double* semitones, double* ratios, int n);

}  // namespace qm
