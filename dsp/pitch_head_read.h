// One read head of the pitch corrector: a 4-point Catmull-Rom read of both
// input rings, the operations every vector read kernel repeats lane by lane.
//
// Inlined into the corrector's per-frame code and the scalar read kernels;
// pure, no state. Include it only where fusing is switched off (see the
// including files), so that every read rounds as written here.
#pragma once

#include "dsp/pitch_corrector.h"
#include "dsp/simd_pair.h"

namespace qm {

// 4-point Catmull-Rom read of both channel rings `delay` samples back from
// write position w. Delays stay within [4, 16368], so x lies within (-16368,
// 16384) and truncation corrected downwards is floor(x).
__attribute__((always_inline)) inline void pitchHeadRead(const double* left, const double* right, int w, double delay,
                                                         double& outLeft, double& outRight) {
    constexpr int kMask = PitchCorrector::kRingMask;
    const double x = static_cast<double>(w) - delay;
    int i = static_cast<int>(x);
    if (x < i) --i;
    const double f = x - static_cast<double>(i);
    const int am1 = (i - 1) & kMask, a0 = i & kMask, a1 = (i + 1) & kMask, a2 = (i + 2) & kMask;
    const simd::Pair ym1 = {left[am1], right[am1]};
    const simd::Pair y0 = {left[a0], right[a0]};
    const simd::Pair y1 = {left[a1], right[a1]};
    const simd::Pair y2 = {left[a2], right[a2]};
    const simd::Pair c1 = 0.5 * (y1 - ym1);
    const simd::Pair c2 = ym1 - 2.5 * y0 + 2.0 * y1 - 0.5 * y2;
    const simd::Pair c3 = 0.5 * (y2 - ym1) + 1.5 * (y0 - y1);
    const simd::Pair out = ((c3 * f + c2) * f + c1) * f + y0;
    outLeft = out[0];
    outRight = out[1];
}

}  // namespace qm
