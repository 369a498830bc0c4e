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
// pixels leaves the mask as it is. Allocates a scratch copy of the mask.
void blurAlphaMask(uint8_t* data, int width, int height, int stride, double sigma);

}  // namespace qp

namespace qp {

// Resamples the mask `src` (srcWidth × srcHeight) bilinearly into `dst`
// (dstWidth × dstHeight), magnified k times, moved right and down by
// (shiftX, shiftY) destination pixels (each in 0..1) and scaled by `opacity`
// (0..1): dst pixel (x, y) takes opacity times the value of src at
// ((x + 0.5 - shiftX) / k - 0.5, (y + 0.5 - shiftY) / k - 0.5), transparent
// beyond src's edges. Allocates row buffers.
void stretchAlphaMask(const uint8_t* src, int srcWidth, int srcHeight, int srcStride, uint8_t* dst,
                      int dstWidth, int dstHeight, int dstStride, int k, double shiftX,
                      double shiftY, double opacity = 1.0);

}  // namespace qp
