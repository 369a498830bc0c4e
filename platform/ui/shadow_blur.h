// Blur of an 8-bit coverage mask, the core of the layer's soft shadows: a
// Gaussian approximated by three successive box blurs per axis (running sums,
// so the cost does not grow with the radius). Pixels beyond the mask's edges
// count as transparent; callers pad the mask by three standard deviations.
#pragma once

#include <cstdint>

namespace qp {

// Box widths (odd, in pixels) of the three passes whose combined variance is
// closest to sigma²: the first `smallCount` passes use `small`, the rest
// `small + 2`.
struct BoxBlurPlan {
    int small = 1;
    int smallCount = 3;
};
BoxBlurPlan planBoxBlur(double sigma);

// Blurs `data` (width × height bytes, rows `stride` bytes apart) in place
// with a Gaussian of standard deviation `sigma` pixels. A sigma below 0.25
// pixels leaves the mask as it is. Allocates two row buffers.
void blurAlphaMask(uint8_t* data, int width, int height, int stride, double sigma);

}  // namespace qp
