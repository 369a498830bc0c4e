#include "platform/ui/shadow_blur.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qp {

BoxBlurPlan planBoxBlur(double sigma) {
    // Three boxes of width w have a variance of 3·(w² - 1)/12; mixing two
    // neighbouring odd widths matches sigma² closely (Kutskir's method).
    constexpr int n = 3;
    const double ideal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
    int small = int(std::floor(ideal));
    if (small % 2 == 0) --small;
    small = std::max(small, 1);
    const double m = (12.0 * sigma * sigma - n * small * small - 4.0 * n * small - 3.0 * n) /
                     (-4.0 * small - 4.0);
    BoxBlurPlan plan;
    plan.small = small;
    plan.smallCount = std::clamp(int(std::lround(m)), 0, n);
    return plan;
}

namespace {

// A box average as a fixed-point multiply (a division per pixel would cost
// more than the rest of the blur): sum · (2^16 / width) >> 16, rounded. The
// product stays below 255 · 2^16, so 32 bits hold it and the column loops
// vectorise.
constexpr int kShift = 16;

struct Box {
    int radius;
    uint32_t mul;  // 2^kShift / width
};

Box boxOf(int width) { return {width / 2, (uint32_t(1) << kShift) / uint32_t(width)}; }

// One centred box along each row, zeros beyond the ends. Each row is copied
// into `pad` between r + 1 zeros on the left and r on the right, so the
// running sum needs no edge tests.
void horizontalPass(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width,
                    int height, const Box& b, std::vector<uint8_t>& pad) {
    const int r = b.radius;
    pad.assign(size_t(width + 2 * r + 1), 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = src + size_t(y) * size_t(srcStride);
        uint8_t* out = dst + size_t(y) * size_t(dstStride);
        std::copy(in, in + width, pad.begin() + r + 1);
        const uint8_t* __restrict p = pad.data();
        uint8_t* __restrict o = out;
        const uint32_t mul = b.mul;
        uint32_t sum = 0;
        for (int i = 1; i <= 2 * r; ++i) sum += p[i];
        for (int x = 0; x < width; ++x) {
            sum += p[x + 2 * r + 1];
            o[x] = uint8_t((sum * mul + (uint32_t(1) << (kShift - 1))) >> kShift);
            sum -= p[x + 1];
        }
    }
}

// One centred box down each column, all columns at once row by row (the
// memory is read in order, and the column loop vectorises); `sums` holds one
// running sum per column, `zeros` stands for the rows beyond the edges.
void verticalPass(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width,
                  int height, const Box& b, std::vector<uint32_t>& sums,
                  const std::vector<uint8_t>& zeros) {
    const int r = b.radius;
    auto row = [&](int y) {
        return (y >= 0 && y < height) ? src + size_t(y) * size_t(srcStride) : zeros.data();
    };
    std::fill(sums.begin(), sums.end(), 0u);
    for (int y = 0; y < r; ++y) {
        const uint8_t* in = row(y);
        for (int x = 0; x < width; ++x) sums[size_t(x)] += in[x];
    }
    // Locals and restrict: the byte stores could otherwise alias the sums
    // and the box, which keeps the loop from vectorising.
    uint32_t* __restrict sum = sums.data();
    const uint32_t mul = b.mul;
    for (int y = 0; y < height; ++y) {
        const uint8_t* __restrict enter = row(y + r);
        const uint8_t* __restrict leave = row(y - r - 1);
        uint8_t* __restrict out = dst + size_t(y) * size_t(dstStride);
        for (int x = 0; x < width; ++x) {
            const uint32_t v = sum[x] + enter[x] - leave[x];
            sum[x] = v;
            out[x] = uint8_t((v * mul + (uint32_t(1) << (kShift - 1))) >> kShift);
        }
    }
}

}  // namespace

void blurAlphaMask(uint8_t* data, int width, int height, int stride, double sigma) {
    if (!(sigma >= 0.25) || width <= 0 || height <= 0) return;
    const BoxBlurPlan plan = planBoxBlur(sigma);
    Box boxes[3];
    for (int pass = 0; pass < 3; ++pass)
        boxes[pass] = boxOf(pass < plan.smallCount ? plan.small : plan.small + 2);
    // A second image of the mask's size for the passes to alternate with;
    // a padded row, the column sums and a row of zeros for the passes.
    std::vector<uint8_t> tmp(size_t(width) * size_t(height));
    std::vector<uint8_t> pad;
    std::vector<uint32_t> sums(static_cast<size_t>(width));
    const std::vector<uint8_t> zeros(static_cast<size_t>(width), 0);
    uint8_t* t = tmp.data();
    horizontalPass(data, stride, t, width, width, height, boxes[0], pad);
    horizontalPass(t, width, data, stride, width, height, boxes[1], pad);
    horizontalPass(data, stride, t, width, width, height, boxes[2], pad);
    verticalPass(t, width, data, stride, width, height, boxes[0], sums, zeros);
    verticalPass(data, stride, t, width, width, height, boxes[1], sums, zeros);
    verticalPass(t, width, data, stride, width, height, boxes[2], sums, zeros);
}

namespace {

// Where each destination column (or row) samples the source: index i of the
// first of two neighbouring samples in a source line padded with one zero in
// front and two behind (so i + 1 always exists), and the weight of the
// second in 1/256.
struct Tap {
    int i;
    uint32_t w1;
};

std::vector<Tap> tapsFor(int dstCount, int srcCount, int k, double shift) {
    std::vector<Tap> taps(static_cast<size_t>(dstCount));
    for (int x = 0; x < dstCount; ++x) {
        const double u = (x + 0.5 - shift) / k - 0.5;
        const double f = std::floor(u);
        // Padded index of sample f; beyond the ends both neighbours are zeros.
        const int i = std::clamp(int(f) + 1, 0, srcCount + 1);
        const uint32_t w1 = (f < -1.0 || f >= srcCount) ? 0u : uint32_t(std::lround((u - f) * 256.0));
        taps[size_t(x)] = {i, w1};
    }
    return taps;
}

}  // namespace

void stretchAlphaMask(const uint8_t* src, int srcWidth, int srcHeight, int srcStride, uint8_t* dst,
                      int dstWidth, int dstHeight, int dstStride, int k, double shiftX,
                      double shiftY, double opacity) {
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0 || k < 1) return;
    const uint32_t gain = uint32_t(std::lround(std::clamp(opacity, 0.0, 1.0) * 256.0));
    if (k == 1 && shiftX == 0.0 && shiftY == 0.0) {
        // Only the opacity: a plain scale of every pixel.
        for (int y = 0; y < std::min(srcHeight, dstHeight); ++y) {
            const uint8_t* __restrict in = src + size_t(y) * size_t(srcStride);
            uint8_t* __restrict out = dst + size_t(y) * size_t(dstStride);
            const int n = std::min(srcWidth, dstWidth);
            for (int x = 0; x < n; ++x) out[x] = uint8_t((in[x] * gain + 128u) >> 8);
            std::fill(out + n, out + dstWidth, uint8_t(0));
        }
        for (int y = srcHeight; y < dstHeight; ++y)
            std::fill(dst + size_t(y) * size_t(dstStride), dst + size_t(y) * size_t(dstStride) + dstWidth, uint8_t(0));
        return;
    }
    const std::vector<Tap> cols = tapsFor(dstWidth, srcWidth, k, shiftX);
    const std::vector<Tap> rows = tapsFor(dstHeight, srcHeight, k, shiftY);
    // One source row between its zeros, and the padded source rows
    // stretched across (in 1/256 units), one per padded row index, filled
    // when first needed: destination rows walk down the source in order.
    std::vector<uint8_t> padded(size_t(srcWidth) + 3, 0);
    std::vector<uint32_t> lines[2] = {std::vector<uint32_t>(size_t(dstWidth)),
                                      std::vector<uint32_t>(size_t(dstWidth))};
    int lineOf[2] = {-1, -1};
    auto stretchedRow = [&](int j) -> const uint32_t* {
        for (int n = 0; n < 2; ++n)
            if (lineOf[n] == j) return lines[n].data();
        const int n = lineOf[0] < lineOf[1] ? 0 : 1;  // the older row
        lineOf[n] = j;
        uint32_t* __restrict out = lines[n].data();
        if (j == 0 || j > srcHeight) {
            std::fill(out, out + dstWidth, 0u);
            return out;
        }
        const uint8_t* in = src + size_t(j - 1) * size_t(srcStride);
        std::copy(in, in + srcWidth, padded.begin() + 1);
        const uint8_t* __restrict p = padded.data();
        const Tap* __restrict t = cols.data();
        for (int x = 0; x < dstWidth; ++x)
            out[x] = p[t[x].i] * (256 - t[x].w1) + p[t[x].i + 1] * t[x].w1;
        return out;
    };
    for (int y = 0; y < dstHeight; ++y) {
        const Tap& t = rows[size_t(y)];
        const uint32_t* __restrict top = stretchedRow(t.i);
        const uint32_t* __restrict bottom = stretchedRow(t.i + 1);
        uint8_t* __restrict out = dst + size_t(y) * size_t(dstStride);
        const uint32_t w1 = t.w1, w0 = 256 - t.w1;
        // (top·w0 + bottom·w1) is the value in 1/65536; shifted to 1/256
        // first so that the opacity product fits in 32 bits.
        for (int x = 0; x < dstWidth; ++x)
            out[x] = uint8_t((((top[x] * w0 + bottom[x] * w1) >> 8) * gain + (1u << 15)) >> 16);
    }
}

}  // namespace qp
