// The drawing layer keeps what it rasterises (shape coverage, shapes under
// curved clips, gradients and images painted into their shapes, shadows) and
// only composites it on later draws. What a viewer sees must not change:
// a scene matches the same scene drawn with Cairo directly, on a first draw
// and on every later one, wherever it lands on the pixel grid; kept shadows
// match shadows made afresh.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/ui/bezier_path.h"
#include "platform/ui/bitmap_image.h"
#include "platform/ui/gradient.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/offscreen_context.h"
#include "platform/ui/shadow.h"

namespace {

using namespace qp;

constexpr double kSize = 120;  // points, square

// Premultiplied pixels of a drawing.
using Pixels = std::vector<uint8_t>;

Pixels pixelsOf(const OffscreenContext& off) {
    const auto img = off.image();
    return Pixels(img->bitmapData(), img->bitmapData() + size_t(img->pixelsWide() * img->pixelsHigh() * 4));
}

// Largest channel difference between two drawings.
int worstDifference(const Pixels& a, const Pixels& b) {
    if (a.size() != b.size()) return 255;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// The scene, moved by (dx, dy) points: a translucent rounded rectangle, a
// stroked circle, strokes under a clip to that circle (their ends meet its
// edge, and a rim runs along it) and, with an image, that image under the clip and a gradient in an
// oval.
void drawScene(double dx, double dy, const BitmapImage* image) {
    GraphicsContext* gc = GraphicsContext::current();
    gc->saveGraphicsState();
    gc->translateBy(dx, dy);
    Color::rgb255(40, 120, 200, 0.6).setFill();
    BezierPath::withRoundedRect({8.3, 6.7, 50, 30}, 7, 7).fill();
    BezierPath ring = BezierPath::withOvalInRect({30.25, 40.5, 50, 50});
    ring.setLineWidth(1.3);
    Color::white(1, 0.8).setStroke();
    ring.stroke();
    gc->saveGraphicsState();
    ring.addClip();
    for (int i = 0; i < 12; ++i) {
        BezierPath groove;
        const double a = i * 3.14159265358979 / 6;
        groove.moveTo({55.25 + 20 * std::cos(a), 65.5 + 20 * std::sin(a)});
        groove.lineTo({55.25 + 25 * std::cos(a), 65.5 + 25 * std::sin(a)});
        groove.setLineWidth(0.8);
        groove.setLineCapStyle(LineCapStyle::Round);
        Color::white(1, 0.1 + 0.05 * i).setStroke();
        groove.stroke();
    }
    // A rim whose outer edge is the clip's own edge.
    BezierPath rim = BezierPath::withOvalInRect({30.75, 41, 49, 49});
    rim.setLineWidth(1);
    Color::rgb255(200, 30, 30).setStroke();
    rim.stroke();
    if (image) image->drawInRect({30.25, 40.5, 50, 50});
    gc->restoreGraphicsState();
    if (image)
        Gradient({{Color::rgb255(250, 200, 0), 0}, {Color::rgb255(0, 80, 40, 0.5), 1}})
            .drawInBezierPath(BezierPath::withOvalInRect({70.5, 8.2, 40, 28}), -70);
    gc->restoreGraphicsState();
}

// The scene's shapes and clip straight through Cairo (no image, no
// gradient: those Cairo would draw through the code under test).
void drawSceneWithCairo(cairo_t* cr, double dx, double dy) {
    cairo_save(cr);
    cairo_translate(cr, dx, dy);
    BezierPath::withRoundedRect({8.3, 6.7, 50, 30}, 7, 7).appendTo(cr);
    cairo_set_source_rgba(cr, 40 / 255.0, 120 / 255.0, 200 / 255.0, 0.6);
    cairo_fill(cr);
    const BezierPath ring = BezierPath::withOvalInRect({30.25, 40.5, 50, 50});
    ring.appendTo(cr);
    cairo_set_line_width(cr, 1.3);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
    cairo_stroke(cr);
    cairo_save(cr);
    ring.appendTo(cr);
    cairo_clip(cr);
    cairo_set_line_width(cr, 0.8);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i < 12; ++i) {
        const double a = i * 3.14159265358979 / 6;
        cairo_move_to(cr, 55.25 + 20 * std::cos(a), 65.5 + 20 * std::sin(a));
        cairo_line_to(cr, 55.25 + 25 * std::cos(a), 65.5 + 25 * std::sin(a));
        cairo_set_source_rgba(cr, 1, 1, 1, 0.1 + 0.05 * i);
        cairo_stroke(cr);
    }
    BezierPath::withOvalInRect({30.75, 41, 49, 49}).appendTo(cr);
    cairo_set_line_width(cr, 1);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_source_rgb(cr, 200 / 255.0, 30 / 255.0, 30 / 255.0);
    cairo_stroke(cr);
    cairo_restore(cr);
    cairo_restore(cr);
}

BitmapImage stripes() {
    std::vector<uint8_t> px(16 * 16 * 4);
    for (size_t i = 0; i < 16 * 16; ++i) {
        const uint8_t v = (i / 16) % 2 ? 90 : 20;  // premultiplied: alpha 90 or 20, white
        px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = px[i * 4 + 3] = v;
    }
    return BitmapImage(16, 16, std::move(px));
}

class DrawCache : public ::testing::TestWithParam<double> {};

TEST_P(DrawCache, ShapesLookAsCairoDrawsThemOnEveryDrawAndAtEveryPlace) {
    const double s = GetParam();
    // Whole-pixel and fractional moves: kept masks are reused only where
    // the same pixels result.
    for (const auto& [dx, dy] : {std::pair{0.0, 0.0}, {3.0, 1.0}, {0.37, 0.61}, {0.0, 0.0}}) {
        OffscreenContext layer({kSize, kSize}, s);
        {
            auto scope = layer.makeCurrent();
            drawScene(dx, dy, nullptr);
        }
        OffscreenContext cairo({kSize, kSize}, s);
        drawSceneWithCairo(cairo.context().cairo(), dx, dy);
        EXPECT_LE(worstDifference(pixelsOf(layer), pixelsOf(cairo)), 2) << "moved " << dx << ", " << dy;
    }
    // With the image and the gradient: a second draw, from what was kept,
    // looks like the first.
    const BitmapImage image = stripes();
    Pixels first;
    for (int pass = 0; pass < 2; ++pass) {
        OffscreenContext layer({kSize, kSize}, s);
        {
            auto scope = layer.makeCurrent();
            drawScene(0.5, 0.25, &image);
        }
        if (pass == 0) first = pixelsOf(layer);
        else EXPECT_EQ(worstDifference(pixelsOf(layer), first), 0);
    }
}

TEST_P(DrawCache, KeptShadowsMatchShadowsMadeAfresh) {
    const double s = GetParam();
    // A one-colour gradient fills like its colour, but its shadow is made
    // afresh on every draw; the plain colour's shadow is kept (and leaves
    // out what the opaque shape hides).
    const Color colour = Color::rgb255(60, 70, 90);
    const auto shadowed = [&](const std::function<void(const BezierPath&)>& fill) {
        OffscreenContext off({kSize, kSize}, s);
        {
            auto scope = off.makeCurrent();
            Color::white(1).setFill();
            BezierPath::fillRect({0, 0, kSize, kSize});
            off.context().saveGraphicsState();
            Shadow{12 * s, {0, -4 * s}, Color::white(0, 0.7)}.set();
            fill(BezierPath::withRoundedRect({20.5, 20.5, 70, 60}, 9, 9));
            off.context().restoreGraphicsState();
        }
        return pixelsOf(off);
    };
    const Pixels fresh = shadowed([&](const BezierPath& p) { Gradient(colour, colour).drawInBezierPath(p, 90); });
    for (int pass = 0; pass < 2; ++pass) {
        const Pixels kept = shadowed([&](const BezierPath& p) {
            colour.setFill();
            p.fill();
        });
        EXPECT_LE(worstDifference(kept, fresh), 3) << "pass " << pass;
    }
}

INSTANTIATE_TEST_SUITE_P(Scale, DrawCache, ::testing::Values(1.0, 2.0));

}  // namespace
