// The two procedural textures as a user would notice their faults: a
// brushed finish that changes from run to run or from the size it was made
// at, streaks brighter than faint, a knob cap with a hard or missing edge,
// and texture sizes that grow without bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "editor/draw_primitives.h"
#include "platform/ui/view.h"
#include "editor/metal_textures.h"
#include "platform/ui/offscreen_context.h"

namespace {

// FNV-1a over the bytes: a fingerprint of a whole texture.
uint64_t fingerprint(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

TEST(BrushTexture, SameSizeSameBytesInEveryRun) {
    const auto a = qe::makeBrushPixels(64, 48);
    EXPECT_EQ(a, qe::makeBrushPixels(64, 48));  // the generator restarts for every texture
    // And the same as every earlier run: a change of generator, seed or
    // formula shows here.
    EXPECT_EQ(fingerprint(a), 0xf8e4dd39cff2d2a1ull) << std::hex << fingerprint(a);
}

TEST(BrushTexture, StreaksAreFaintLightOrDarkGrey) {
    const int w = 300, h = 200;
    const auto px = qe::makeBrushPixels(w, h);
    int light = 0, dark = 0;
    double rowMeanPrev = 0, maxRowJump = 0;
    for (int y = 0; y < h; ++y) {
        double rowMean = 0;
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &px[size_t(y * w + x) * 4];
            ASSERT_EQ(p[0], p[1]);
            ASSERT_EQ(p[1], p[2]);
            // Premultiplied white (c = alpha, at most 0.06) or black (at most 0.085).
            if (p[0] > 0) {
                ASSERT_EQ(p[0], p[3]);
                ASSERT_LE(p[3], 15);
                ++light;
                rowMean += p[3];
            } else {
                ASSERT_LE(p[3], 21);
                if (p[3] > 0) ++dark;
                rowMean -= p[3];
            }
        }
        rowMean /= w;
        if (y > 0) maxRowJump = std::max(maxRowJump, std::fabs(rowMean - rowMeanPrev));
        rowMeanPrev = rowMean;
    }
    EXPECT_GT(light, w * h / 5);
    EXPECT_GT(dark, w * h / 5);
    // Rows blend with their neighbours: no row jumps by the full range.
    EXPECT_LT(maxRowJump, 12);
}

TEST(CapTexture, OpaqueDiscWithTransparentCornersAndSoftEdge) {
    for (int n : {8, 61, 200}) {
        const auto px = qe::makeCapPixels(n);
        const auto alpha = [&](int x, int y) { return px[size_t(y * n + x) * 4 + 3]; };
        EXPECT_EQ(alpha(0, 0), 0) << n;
        EXPECT_EQ(alpha(n - 1, 0), 0) << n;
        EXPECT_EQ(alpha(0, n - 1), 0) << n;
        EXPECT_EQ(alpha(n - 1, n - 1), 0) << n;
        EXPECT_EQ(alpha(n / 2, n / 2), 255) << n;
        // Premultiplied, slightly blue, never brighter than its coverage.
        for (size_t i = 0; i < px.size(); i += 4) {
            ASSERT_LE(px[i], px[i + 2]);
            ASSERT_LE(px[i + 2], px[i + 3]);
        }
    }
    // Spun metal: bright along the diagonal through the upper left, dark
    // across it, and the rim darker than halfway in.
    const int n = 200;
    const auto px = qe::makeCapPixels(n);
    const auto blue = [&](int x, int y) { return int(px[size_t(y * n + x) * 4 + 2]); };
    EXPECT_GT(blue(55, 45), blue(145, 45) + 80);
    EXPECT_GT(blue(145, 155), blue(55, 155) + 80);
    EXPECT_LT(blue(100, 3), blue(100, 30));
}

// A view that lays the metal finish over one rectangle, drawn at a scale:
// the texture it takes is sized in the window's pixels.
class MetalView : public qp::View {
public:
    explicit MetalView(const qp::Rect& r) : View({0, 0, r.maxX() + 1, r.maxY() + 1}), r_(r) {}
    bool isFlipped() const override { return true; }
    void drawRect(const qp::Rect&) override { qe::zrMetal(qp::BezierPath::withRect(r_), r_); }

private:
    qp::Rect r_;
};

void metalAt(const qp::Rect& r, double scale) {
    MetalView view(r);
    qp::OffscreenContext::renderView(view, scale);
}

TEST(BrushTexture, PixelSizesAreClampedAndShared) {
    const size_t before = qe::brushCacheCount();
    metalAt({0, 0, 3, 3}, 1);  // below the lower clamp
    EXPECT_TRUE(qe::brushCacheHolds(4, 4));
    metalAt({2, 2, 3.5, 2}, 1);  // also 4 × 4 pixels: the same texture
    EXPECT_EQ(qe::brushCacheCount(), before + 1);
    metalAt({0, 0, 2000, 10}, 2);  // 4000 pixels wide: clamped
    EXPECT_TRUE(qe::brushCacheHolds(2400, 20));
    metalAt({0, 0, 6, 900}, 2);
    EXPECT_TRUE(qe::brushCacheHolds(12, 1600));
    EXPECT_EQ(qe::brushCacheCount(), before + 3);
    // Sizes are rounded up to whole pixels.
    EXPECT_EQ(qe::brushPixelSize({0, 0, 174.2, 32}, 2).width, 349);
}

}  // namespace
