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

// One centred box of odd width `w` over `count` samples `step` apart, from
// `src` into `dst` (both of the line's length), zeros beyond the ends.
void boxLine(const uint8_t* src, uint8_t* dst, int count, int step, int w) {
    const int r = w / 2;
    uint32_t sum = 0;
    for (int i = 0; i < std::min(r, count); ++i) sum += src[i * step];
    for (int i = 0; i < count; ++i) {
        const int enter = i + r;
        const int leave = i - r - 1;
        if (enter < count) sum += src[enter * step];
        if (leave >= 0) sum -= src[leave * step];
        dst[i * step] = uint8_t((sum + uint32_t(w / 2)) / uint32_t(w));
    }
}

// Runs the three passes along one line of `count` samples `step` apart,
// ping-ponging between the line buffers `a` and `b`.
void blurLine(uint8_t* line, int count, int step, const BoxBlurPlan& plan, std::vector<uint8_t>& a,
              std::vector<uint8_t>& b) {
    for (int i = 0; i < count; ++i) a[size_t(i)] = line[i * step];
    for (int pass = 0; pass < 3; ++pass) {
        const int w = pass < plan.smallCount ? plan.small : plan.small + 2;
        boxLine(a.data(), b.data(), count, 1, w);
        std::swap(a, b);
    }
    for (int i = 0; i < count; ++i) line[i * step] = a[size_t(i)];
}

}  // namespace

void blurAlphaMask(uint8_t* data, int width, int height, int stride, double sigma) {
    if (!(sigma >= 0.25) || width <= 0 || height <= 0) return;
    const BoxBlurPlan plan = planBoxBlur(sigma);
    const size_t longest = size_t(std::max(width, height));
    // Two line buffers, ping-ponged between the passes.
    std::vector<uint8_t> a(longest), b(longest);
    for (int y = 0; y < height; ++y) blurLine(data + size_t(y) * size_t(stride), width, 1, plan, a, b);
    for (int x = 0; x < width; ++x) blurLine(data + x, height, stride, plan, a, b);
}

}  // namespace qp
