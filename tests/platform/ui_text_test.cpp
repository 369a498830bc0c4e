// Text as a reader sees it: the width a string is measured at matches the ink
// it draws, letter spacing widens it by the expected amount, a string centred
// on a point is centred there, weights differ, and fonts resolve.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/attributed_string.h"
#include "platform/ui/leak_check_font_caches.h"
#include "platform/ui/offscreen_context.h"

namespace {

using namespace qp;

struct Ink {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    double midX() const { return (x0 + x1) / 2; }
    double midY() const { return (y0 + y1) / 2; }
};

// Draws the text with its box's top-left corner at `at` on a transparent
// canvas and returns the ink's bounding box in points (pixels with at least
// a quarter coverage).
Ink inkOf(const AttributedString& text, Point at, double scale) {
    OffscreenContext off({300, 60}, scale);
    {
        auto scope = off.makeCurrent();
        text.drawAtPoint(at);
    }
    Ink ink;
    for (int y = 0; y < off.pixelsHigh(); ++y)
        for (int x = 0; x < off.pixelsWide(); ++x)
            if (off.pixel(x, y).a >= 64) {
                ink.x0 = std::min(ink.x0, x / scale);
                ink.x1 = std::max(ink.x1, (x + 1) / scale);
                ink.y0 = std::min(ink.y0, y / scale);
                ink.y1 = std::max(ink.y1, (y + 1) / scale);
            }
    return ink;
}

TextAttributes attrs(double size, FontWeight w, double kern = 0) {
    return {Font::systemFont(size, w), Color::white(0), kern};
}

struct Case {
    const char* text;
    double size;
    FontWeight weight;
};

class TextAtScale : public ::testing::TestWithParam<double> {};

TEST_P(TextAtScale, MeasuredWidthMatchesTheInk) {
    const double s = GetParam();
    const Case cases[] = {{"PITCH", 12.5, FontWeight::Bold},
                          {"RETUNE SPEED", 9.5, FontWeight::Bold},
                          {"QUELM Default", 11.5, FontWeight::Semibold},
                          {"peak -18 to -12 dBFS", 8.5, FontWeight::Medium}};
    for (const Case& c : cases) {
        const AttributedString t(c.text, attrs(c.size, c.weight));
        const Size sz = t.size();
        const Ink ink = inkOf(t, {10, 10}, s);
        // The advance includes the side bearings of the first and last
        // letters: a few tenths of a point at these sizes.
        EXPECT_NEAR(ink.width(), sz.width, 0.12 * c.size + 1.0 / s) << c.text;
        EXPECT_LE(ink.width(), sz.width + 1.0 / s) << c.text;
        EXPECT_NEAR(ink.x0, 10.0, 0.1 * c.size + 1.0 / s) << c.text;
        // Line height: ascent plus descent of Inter, about 1.2 em.
        EXPECT_NEAR(sz.height, 1.21 * c.size, 0.1 * c.size) << c.text;
    }
}

TEST_P(TextAtScale, LetterSpacingGoesAfterEveryCharacter) {
    const double s = GetParam();
    const std::string text = "HQ  ·  MIXING";  // 13 characters
    const AttributedString plain(text, attrs(8.5, FontWeight::Bold));
    const AttributedString spaced(text, attrs(8.5, FontWeight::Bold, 0.7));
    // Measured: 13 × 0.7 more, the last character's spacing included.
    EXPECT_NEAR(spaced.size().width - plain.size().width, 13 * 0.7, 0.01);
    // Drawn: the ink spreads by 12 gaps.
    const double grew = inkOf(spaced, {5, 5}, s).width() - inkOf(plain, {5, 5}, s).width();
    EXPECT_NEAR(grew, 12 * 0.7, 1.0 / s + 0.05);
    // Measuring does not depend on where or how large it is drawn.
    EXPECT_EQ(plain.size().width, AttributedString(text, attrs(8.5, FontWeight::Bold)).size().width);
}

TEST_P(TextAtScale, CentringOnAPointPutsTheInkThere) {
    const double s = GetParam();
    // The editor's centred label: origin at (x - w/2, y - h/2).
    const AttributedString t("IN", attrs(9, FontWeight::Bold));
    const Size sz = t.size();
    const Point centre{54, 27.5};
    const Ink ink = inkOf(t, {centre.x - sz.width / 2, centre.y - sz.height / 2}, s);
    EXPECT_NEAR(ink.midX(), centre.x, 0.6 + 0.5 / s);
    // Capitals sit within a point of the line box's middle in Inter.
    EXPECT_NEAR(ink.midY(), centre.y, 1.0);
    // Right-aligned at x: the advance ends there, the ink just before it.
    const AttributedString r("PITCH", attrs(12.5, FontWeight::Bold, 2));
    const Ink rInk = inkOf(r, {264 - r.size().width, 20}, s);
    EXPECT_NEAR(rInk.x1, 264 - 2, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Scale, TextAtScale, ::testing::Values(1.0, 2.0));

TEST(Text, HeavierWeightsDrawWiderStrokes) {
    double last = 0;
    for (FontWeight w : {FontWeight::Medium, FontWeight::Semibold, FontWeight::Bold, FontWeight::Black}) {
        const AttributedString t("QUELM 1234", attrs(20, w));
        const double width = t.size().width;
        EXPECT_GT(width, last);
        last = width;
    }
}

TEST(Text, NamedFontsResolveOrAreAbsent) {
    const auto bold = Font::named("Inter-Bold", 10);
    ASSERT_TRUE(bold);
    EXPECT_EQ(bold->familyName(), "Inter");
    EXPECT_EQ(bold->weight(), FontWeight::Bold);
    // Same face through the system font: same measure.
    EXPECT_DOUBLE_EQ(AttributedString("Bold", {*bold, {}, 0}).size().width,
                     AttributedString("Bold", attrs(10, FontWeight::Bold)).size().width);
    EXPECT_TRUE(Font::named("Inter", 10));
    EXPECT_FALSE(Font::named("HelveticaNeue-CondensedBlack", 22));
    EXPECT_FALSE(Font::named("", 22));
}

TEST(Text, UpperCasesLabels) {
    EXPECT_EQ(uppercaseString("Low latency  ·  recording"), "LOW LATENCY  ·  RECORDING");
    EXPECT_EQ(uppercaseString("1/8 d"), "1/8 D");
    EXPECT_EQ(uppercaseString(""), "");
}

}  // namespace
