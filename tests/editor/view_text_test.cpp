// Text where the panel puts it: TXT centres the ink on its point, TXTL
// starts it at x and TXTR ends it at x, each centred vertically on y. The
// ink's bounding box is measured on the drawn pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "editor/draw_text.h"
#include "platform/ui/leak_check_font_caches.h"
#include "platform/ui/offscreen_context.h"

namespace {

struct Ink {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    double midX() const { return (x0 + x1) / 2; }
    double midY() const { return (y0 + y1) / 2; }
};

// Draws on a transparent 400 × 120 point canvas at `scale` and returns the
// box of the pixels at least half covered, in points.
Ink inkOf(const std::function<void()>& draw, double scale) {
    qp::OffscreenContext off({400, 120}, scale);
    {
        auto current = off.makeCurrent();
        draw();
    }
    Ink ink;
    for (int y = 0; y < off.pixelsHigh(); ++y)
        for (int x = 0; x < off.pixelsWide(); ++x)
            if (off.pixel(x, y).a >= 128) {
                ink.x0 = std::min(ink.x0, x / scale);
                ink.x1 = std::max(ink.x1, (x + 1) / scale);
                ink.y0 = std::min(ink.y0, y / scale);
                ink.y1 = std::max(ink.y1, (y + 1) / scale);
            }
    return ink;
}

const qp::Color kInk = qp::Color::white(0);

class TextPlacement : public ::testing::TestWithParam<double> {};
INSTANTIATE_TEST_SUITE_P(Scales, TextPlacement, ::testing::Values(1.0, 2.0, 4.0));

TEST_P(TextPlacement, TxtCentresTheInkOnItsPoint) {
    const double s = GetParam();
    const double px = 1 / s;  // one device pixel, in points
    struct Case {
        const char* text;
        double x, y, size;
        qe::FontWeight weight;
    } cases[] = {{"IN", 54, 79.5, 9, qe::FontWeight::Bold},
                 {"OUTPUT", 200, 40, 10.5, qe::FontWeight::Bold},
                 {"HALL 1 · 3.0 s", 150, 60, 9, qe::FontWeight::Bold},
                 {"peak -18 to -12 dBFS", 250, 90, 8.5, qe::FontWeight::Medium}};
    for (const Case& c : cases) {
        const Ink ink = inkOf([&] { qe::TXT(c.text, c.x, c.y, c.size, c.weight, kInk, 0); }, s);
        // Side bearings and the ink's own shape allow a few tenths of a point.
        EXPECT_NEAR(ink.midX(), c.x, 0.06 * c.size + px) << c.text;
        EXPECT_NEAR(ink.midY(), c.y, 0.12 * c.size + px) << c.text;
    }
}

TEST_P(TextPlacement, TxtlStartsAndTxtrEndsAtX) {
    const double s = GetParam();
    const double px = 1 / s;
    const Ink right = inkOf([] { qe::TXTR("PITCH", 264, 60, 12.5, qe::FontWeight::Bold, kInk, 0); }, s);
    EXPECT_NEAR(right.x1, 264, 0.08 * 12.5 + px);
    EXPECT_LE(right.x1, 264 + px);
    EXPECT_NEAR(right.midY(), 60, 0.12 * 12.5 + px);

    const Ink left = inkOf([] { qe::TXTL("RETUNE SPEED", 104, 30, 9.5, qe::FontWeight::Bold, kInk, 0); }, s);
    EXPECT_NEAR(left.x0, 104, 0.08 * 9.5 + px);
    EXPECT_GE(left.x0, 104 - px);

    // Letter spacing follows every character, the last included: the ink
    // of a spaced title ends that much before x, and its width is measured
    // with the spacing, so the box still ends at x.
    const Ink spaced = inkOf([] { qe::TXTR("PITCH", 264, 60, 12.5, qe::FontWeight::Bold, kInk, 2); }, s);
    EXPECT_NEAR(spaced.x1, 262, 0.08 * 12.5 + px);
    EXPECT_NEAR(spaced.x1 - spaced.x0, right.x1 - right.x0 + 4 * 2, 2 * px + 0.3);
}

}  // namespace
