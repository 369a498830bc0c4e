// The drawing layer as a person sees it: pixels of filled and stroked shapes,
// gradient ends, a blurred shadow's falloff, clipping and images, rendered
// headless at scale 1 and 2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/bezier_path.h"
#include "platform/ui/bitmap_image.h"
#include "platform/ui/gradient.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/offscreen_context.h"
#include "platform/ui/shadow.h"

namespace {

using namespace qp;

// Channel distance allowed for antialiasing and 8-bit rounding.
constexpr int kTol = 3;

void expectColor(const Rgba8& got, int r, int g, int b, int tol = kTol, int a = 255) {
    EXPECT_NEAR(got.r, r, tol);
    EXPECT_NEAR(got.g, g, tol);
    EXPECT_NEAR(got.b, b, tol);
    EXPECT_NEAR(got.a, a, tol);
}

// A 100 × 100 point canvas on white at the test's scale.
class Drawing : public ::testing::TestWithParam<double> {
protected:
    Drawing() : off_({100, 100}, GetParam()), scope_(off_.makeCurrent()) {
        Color::white(1).setFill();
        BezierPath::fillRect({0, 0, 100, 100});
    }
    GraphicsContext& gc() { return off_.context(); }
    Rgba8 at(double x, double y) { return off_.pixelAtPoint({x, y}); }

    OffscreenContext off_;
    CurrentContextScope scope_;
};

TEST_P(Drawing, FillsAndStrokesCoverTheirShapes) {
    EXPECT_EQ(off_.pixelsWide(), int(100 * GetParam()));

    Color::rgb255(200, 40, 20).setFill();
    BezierPath::withRect({10, 10, 30, 20}).fill();
    expectColor(at(11, 11), 200, 40, 20);
    expectColor(at(39.5, 29.5), 200, 40, 20);
    expectColor(at(40.5, 20), 255, 255, 255);
    expectColor(at(20, 30.5), 255, 255, 255);

    // Half-transparent blue over white.
    Color::sRGB(0, 0, 1, 0.5).setFill();
    BezierPath::withOvalInRect({50, 10, 40, 20}).fill();
    expectColor(at(70, 20), 127, 127, 255, 2);
    expectColor(at(51, 11), 255, 255, 255);  // outside the ellipse, inside its box

    // Rounded corners leave the corner itself empty.
    Color::white(0).setFill();
    BezierPath::withRoundedRect({10, 50, 40, 40}, 10, 10).fill();
    expectColor(at(10.5, 50.5), 255, 255, 255);
    expectColor(at(12, 70), 0, 0, 0);
    expectColor(at(30, 50.5), 0, 0, 0);

    // A 4-point line: round caps reach 2 points beyond the end, butt caps not.
    BezierPath line;
    line.moveTo({60, 60});
    line.lineTo({80, 60});
    line.setLineWidth(4);
    line.setLineCapStyle(LineCapStyle::Round);
    Color::rgb255(0, 128, 0).setStroke();
    line.stroke();
    expectColor(at(70, 61.5), 0, 128, 0);
    expectColor(at(70, 62.5), 255, 255, 255);
    expectColor(at(81.2, 60), 0, 128, 0, 40);
    BezierPath butt;
    butt.moveTo({60, 80});
    butt.lineTo({80, 80});
    butt.setLineWidth(4);
    butt.stroke();
    expectColor(at(81.2, 80), 255, 255, 255);
}

TEST_P(Drawing, ArcsRunTheFlippedWayAndSkipTheOpening) {
    // 135° to 45° through 270°: the knob track, open at the bottom.
    BezierPath track;
    track.appendArc({50, 50}, 30, 135, 45);
    track.setLineWidth(3);
    Color::white(0).setStroke();
    track.stroke();
    expectColor(at(50, 20), 0, 0, 0, 60);   // top (270°)
    expectColor(at(20, 50), 0, 0, 0, 60);   // left (180°)
    expectColor(at(50, 80), 255, 255, 255); // bottom (90°) is the opening

    // The same angles the other way round cover only the bottom.
    BezierPath back;
    back.appendArc({50, 50}, 20, 135, 45, true);
    back.setLineWidth(3);
    back.stroke();
    expectColor(at(50, 70), 0, 0, 0, 60);
    expectColor(at(50, 30), 255, 255, 255);
}

TEST_P(Drawing, LinearGradientsRunAlongTheirAngleOverThePathBounds) {
    const Gradient g(Color::rgb255(255, 0, 0), Color::rgb255(0, 0, 255));
    // 90°: top edge red, bottom edge blue.
    g.drawInBezierPath(BezierPath::withRect({0, 0, 40, 40}), 90);
    expectColor(at(20, 0.25), 255, 0, 0, 12);
    expectColor(at(20, 39.75), 0, 0, 255, 12);
    expectColor(at(20, 20), 128, 0, 128, 8);
    // -90: the other way round.
    g.drawInRect({50, 0, 40, 40}, -90);
    expectColor(at(70, 0.25), 0, 0, 255, 12);
    expectColor(at(70, 39.75), 255, 0, 0, 12);
    // 0°: left to right; the gradient is clipped to the oval.
    g.drawInBezierPath(BezierPath::withOvalInRect({0, 50, 40, 40}), 0);
    expectColor(at(0.5, 70), 255, 0, 0, 20);
    expectColor(at(39.5, 70), 0, 0, 255, 20);
    expectColor(at(2, 52), 255, 255, 255);
    // Three stops: the middle colour at its location.
    const Gradient three({{Color::white(0), 0}, {Color::rgb255(0, 255, 0), 0.25}, {Color::white(1), 1}});
    three.drawInRect({50, 50, 40, 40}, 0);
    expectColor(at(60.1, 70), 0, 255, 0, 12);
}

TEST_P(Drawing, RadialGradientsGrowFromTheCentre) {
    const Gradient g(Color::white(0), Color::white(1));
    g.drawFromCenter({50, 50}, 0, {50, 50}, 40, GradientDrawsNone);
    expectColor(at(50, 50), 0, 0, 0, 10);
    expectColor(at(70, 50), 128, 128, 128, 10);
    expectColor(at(50, 89), 249, 249, 249, 10);
    // With the path form the end circle covers the whole square: its corner
    // is the end colour, its edge middle about 71 % of the way.
    const Gradient r(Color::rgb255(255, 0, 0), Color::rgb255(0, 0, 255));
    r.drawInRect({0, 0, 20, 20}, Point{0, 0});
    expectColor(at(0.3, 0.3), 0, 0, 255, 25);
    expectColor(at(10, 0.2), 75, 0, 180, 25);
}

// Darkness 0..1 of a pixel on the white canvas.
double darkness(const Rgba8& p) { return 1.0 - p.r / 255.0; }

TEST_P(Drawing, ShadowsAreBlurredOffsetAndScaleWithTheWindow) {
    // The editor's habit: blur and offset are window sizes, so multiply by s.
    // Two white shapes, a wide blur (sigma 4 points) on the left and a narrow
    // one (sigma 1 point) on the right, both 6.4 points down (a fraction of a
    // pixel too).
    const double s = GetParam();
    struct Case {
        double left, sigma;
    };
    const Case cases[] = {{10, 4.0}, {55, 1.0}};
    for (const Case& c : cases) {
        gc().saveGraphicsState();
        Shadow sh;
        sh.shadowBlurRadius = 2 * c.sigma * s;
        sh.shadowOffset = {0, -6.4 * s};
        sh.shadowColor = Color::white(0, 1);
        sh.set();
        Color::rgb255(255, 255, 255).setFill();
        BezierPath::fillRect({c.left, 20, 35, 40});
        gc().restoreGraphicsState();
    }
    for (const Case& c : cases) {
        const double x = c.left + 17.5;
        // The white shape itself stays white; its shadow shows below it only.
        expectColor(at(x, 40), 255, 255, 255);
        // Below the shape the shadow edge lies at y = 66.4: there it is half
        // dark, and it fades like a Gaussian (erfc profile).
        for (double d : {-1.0, -0.5, 0.0, 0.5, 1.0, 2.0}) {
            // The pixel row nearest the point, measured at its centre.
            const int row = int(std::floor((66.4 + d * c.sigma) * s));
            const double centre = (row + 0.5) / s;
            const double expected = 0.5 * std::erfc((centre - 66.4) / (c.sigma * std::sqrt(2.0)));
            EXPECT_NEAR(darkness(off_.pixel(int(x * s), row)), expected, 0.03)
                << "sigma " << c.sigma << ", " << d << " sigma from the edge";
        }
        // Above the shape the shadow has moved away: the top edge stays clean.
        EXPECT_LT(darkness(at(x, 15)), 0.01);
        // Beyond three sigma nothing is left.
        EXPECT_LT(darkness(at(x, 66.4 + 3.3 * c.sigma)), 0.01);
    }
    // Restoring the state ends the shadow.
    Color::rgb255(255, 255, 255).setFill();
    BezierPath::fillRect({85, 75, 10, 10});
    EXPECT_LT(darkness(at(90, 87)), 0.01);
}

TEST_P(Drawing, ClipsTransformsAndColoursFollowSaveAndRestore) {
    Color::rgb255(250, 200, 0).setFill();
    gc().saveGraphicsState();
    BezierPath::withOvalInRect({0, 0, 50, 50}).addClip();
    gc().translateBy(50, 50);
    Color::rgb255(10, 20, 30).setFill();
    BezierPath::fillRect({-60, -60, 70, 70});  // covers 0..60 before the clip
    gc().restoreGraphicsState();
    expectColor(at(25, 25), 10, 20, 30);
    expectColor(at(2, 2), 255, 255, 255);  // cut by the oval
    expectColor(at(55, 55), 255, 255, 255);  // beyond the oval's box

    // After restore: no clip, no translation, the fill colour set before.
    BezierPath::fillRect({60, 60, 10, 10});
    expectColor(at(65, 65), 250, 200, 0);
}

INSTANTIATE_TEST_SUITE_P(Scale, Drawing, ::testing::Values(1.0, 2.0));

// A 2 × 2 image: red, green / blue, white.
BitmapImage checker() {
    return BitmapImage(2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
}

TEST(Images, NearestKeepsPixelsCrispHighQualityBlends) {
    OffscreenContext off({40, 20}, 1.0);
    auto scope = off.makeCurrent();
    const BitmapImage img = checker();
    off.context().setImageInterpolation(ImageInterpolation::None);
    img.drawInRect({0, 0, 20, 20});
    off.context().setImageInterpolation(ImageInterpolation::High);
    img.drawInRect({20, 0, 20, 20});

    // Row 0 on top: red at the top left, blue at the bottom left.
    expectColor(off.pixel(0, 0), 255, 0, 0, 0);
    expectColor(off.pixel(9, 9), 255, 0, 0, 0);
    expectColor(off.pixel(10, 9), 0, 255, 0, 0);
    expectColor(off.pixel(9, 10), 0, 0, 255, 0);
    expectColor(off.pixel(19, 19), 255, 255, 255, 0);
    // Smooth: the corners keep their colours, the centre mixes all four.
    expectColor(off.pixel(20, 0), 255, 0, 0, 12);
    const Rgba8 mid = off.pixel(30, 10);
    EXPECT_GT(mid.r, 60);
    EXPECT_GT(mid.g, 60);
    EXPECT_GT(mid.b, 60);
}

TEST(Images, ShrinkingAveragesWithSmoothingOnly) {
    // A one-pixel black and white checkerboard, 16 × 16, shrunk to 4 × 4.
    std::vector<uint8_t> px(16 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t v = (x + y) % 2 ? 255 : 0;
            uint8_t* p = &px[size_t(y * 16 + x) * 4];
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    const BitmapImage img(16, 16, std::move(px));
    OffscreenContext off({12, 4}, 1.0);
    auto scope = off.makeCurrent();
    off.context().setImageInterpolation(ImageInterpolation::High);
    img.drawInRect({0, 0, 4, 4});
    img.drawInRect({4, 0, 4, 4});  // again at the same size
    off.context().setImageInterpolation(ImageInterpolation::None);
    img.drawInRect({8, 0, 4, 4});
    for (int x = 0; x < 8; ++x) expectColor(off.pixel(x, 2), 128, 128, 128, 12);
    const Rgba8 nearest = off.pixel(9, 2);
    EXPECT_TRUE(nearest.r < 5 || nearest.r > 250);  // one of the pixels, not a mix
}

TEST(Images, PngWrittenAndReadBackKeepsPixels) {
    OffscreenContext off({30, 20}, 2.0);
    {
        auto scope = off.makeCurrent();
        Color::rgb255(12, 200, 99).setFill();
        BezierPath::fillRect({0, 0, 15, 20});
        Color::rgb255(250, 10, 10, 0.5).setFill();
        BezierPath::fillRect({15, 0, 15, 20});
    }
    const std::string path = ::testing::TempDir() + "ui_draw_roundtrip.png";
    ASSERT_TRUE(off.writePNG(path));
    const auto back = BitmapImage::fromPNG(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->pixelsWide(), 60);
    ASSERT_EQ(back->pixelsHigh(), 40);
    const auto mine = off.image();
    EXPECT_EQ(0, std::memcmp(mine->bitmapData(), back->bitmapData(), 60 * 40 * 4));
    // Premultiplied on both sides: half-transparent red is stored halved.
    const uint8_t* px = back->bitmapData() + (10 * 60 + 45) * 4;
    EXPECT_NEAR(px[0], 125, 1);
    EXPECT_NEAR(px[3], 128, 1);
    std::remove(path.c_str());

    EXPECT_FALSE(BitmapImage::fromPNG(path));  // gone: refused, not a crash
}

}  // namespace
