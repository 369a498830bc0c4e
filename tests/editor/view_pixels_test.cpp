// The panel as a picture: colours a user sees where the panel fixes them,
// probed in a headless render at scale 1. The view edits the in-process
// stand-in instance, whose parameters and meters the tests set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "editor/quelm_view.h"
#include "platform/ui/bitmap_image.h"
#include "platform/ui/offscreen_context.h"
#include "stub_unit.h"

namespace {

struct Rgb {
    int r, g, b;
};

class PanelPixels : public ::testing::Test {
protected:
    void SetUp() override { view = QuelmView::initWithAU(unit.unit()); }

    // The straight colour under a view point, in a fresh render.
    Rgb at(double x, double y) {
        image = qp::OffscreenContext::renderView(*view, 1.0);
        return pixel(x, y);
    }
    // The same from the last render.
    Rgb pixel(double x, double y) const {
        const uint8_t* p = image->bitmapData() + (size_t(y) * size_t(image->pixelsWide()) + size_t(x)) * 4;
        EXPECT_EQ(p[3], 255) << "the panel is opaque";
        return {p[0], p[1], p[2]};
    }
    // Runs one meter poll on the given snapshot.
    void tickWith(const StubSnapshot& s) {
        unit.queue(s);
        view->tick();
    }

    StubUnit unit;
    std::shared_ptr<QuelmView> view;
    std::unique_ptr<qp::BitmapImage> image;
};

void expectNear(Rgb got, Rgb want, int tolerance, const char* what) {
    EXPECT_NEAR(got.r, want.r, tolerance) << what;
    EXPECT_NEAR(got.g, want.g, tolerance) << what;
    EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

TEST_F(PanelPixels, BackgroundAndCardBodies) {
    at(0, 0);
    expectNear(pixel(5, 395), {14, 16, 24}, 0, "below the cards, left");
    expectNear(pixel(600, 392), {14, 16, 24}, 0, "below the cards");
    expectNear(pixel(1130, 200), {14, 16, 24}, 0, "right of the level column");
    // A card body 55 % down its height, where its gradient passes
    // (33, 36, 49); the metal finish moves it by a few levels only.
    expectNear(pixel(300, 244), {33, 36, 49}, 5, "INPUT card");
    expectNear(pixel(612, 244), {33, 36, 49}, 5, "REVERB card");
    // Near the top of a card, lighter.
    expectNear(pixel(300, 112), {41, 45, 60}, 5, "INPUT card top");
}

TEST_F(PanelPixels, PitchLampLightsWithTune) {
    // The lamp bar across the PITCH button's cap, through its hot centre.
    unit.setParam(0, 1);
    const Rgb on = at(54, 123.5);
    EXPECT_GT(on.b, 235);
    EXPECT_GT(on.r, 140);
    EXPECT_GT(on.b, on.r + 20);  // blue lamp, white-hot centre
    unit.setParam(0, 0);
    const Rgb off = at(54, 123.5);
    EXPECT_LT(std::max({off.r, off.g, off.b}), 40);
}

TEST_F(PanelPixels, SelectedKeyButtonIsBlueOnlyWhileTuneIsOn) {
    unit.setParam(1, 4);  // E: button {188, 164, 36, 28} in the view
    unit.setParam(0, 1);
    at(0, 0);
    const Rgb selected = pixel(193, 170), other = pixel(153, 170);
    EXPECT_GT(selected.b - selected.r, 40);
    EXPECT_LT(other.b - other.r, 20);
    EXPECT_GT(selected.b, other.b + 30);
    unit.setParam(0, 0);  // still shown, in grey
    at(0, 0);
    const Rgb grey = pixel(193, 170);
    EXPECT_LT(grey.b - grey.r, 25);
    EXPECT_GT(grey.r, pixel(153, 170).r + 15);
}

TEST_F(PanelPixels, KnobPointerTipFollowsTheValue) {
    // Reverb's knob: centre (678, 210) in the view, radius 29; its bright tip
    // sits 0.935 r out, at 270° × position - 135° clockwise from straight up.
    const auto tip = [&](double deg) {
        const double a = deg * 3.14159265358979 / 180;
        return pixel(678 + 27.1 * std::sin(a), 210 - 27.1 * std::cos(a));
    };
    const struct {
        float value;
        double deg;
    } cases[] = {{0, -135}, {50, 0}, {100, 135}, {25, -67.5}};
    for (const auto& c : cases) {
        unit.setParam(5, c.value);
        at(0, 0);
        EXPECT_GT(tip(c.deg).g, 200) << "tip at " << c.value;
        EXPECT_LT(tip(c.deg + 90).g, 90) << "no tip 90 degrees on, at " << c.value;
    }
    unit.setParam(4, 0);  // Reverb off: the knob is dimmed, its tip greyed
    at(0, 0);
    const int dimmed = tip(-67.5).g;
    EXPECT_GT(dimmed, 60);
    EXPECT_LT(dimmed, 160);
}

TEST_F(PanelPixels, CeilingLampTurnsRedAboveHalfADecibelOfLimiting) {
    const Rgb red{240, 112, 104}, idle{52, 58, 76};
    expectNear(at(946, 348), idle, 2, "no limiting");
    tickWith(StubSnapshot().slot(6, 0.5f));
    expectNear(at(946, 348), idle, 2, "0.5 dB");
    tickWith(StubSnapshot().slot(6, 0.6f));
    expectNear(at(946, 348), red, 2, "0.6 dB");
    // It decays by 0.82 per tick: below 0.5 dB again after one tick.
    view->tick();
    expectNear(at(946, 348), idle, 2, "decayed");
}

TEST_F(PanelPixels, LatencyBarShowsTheModeInItsColour) {
    // Left segment in blue with the parameter off, right one in cyan with it
    // on or with the track demonstration set.
    const auto bluish = [](Rgb c) { return c.b > c.g + 15 && c.g > c.r + 10; };
    const auto cyanish = [](Rgb c) { return c.g > c.r + 20 && c.b > c.r + 20 && std::abs(c.g - c.b) < 15; };
    at(0, 0);
    EXPECT_TRUE(bluish(pixel(792, 24)));
    unit.setParam(15, 1);
    EXPECT_TRUE(cyanish(at(958, 24)));
    unit.setParam(15, 0);
    setenv("QM_TRACK_DEMO", "1", 1);
    EXPECT_TRUE(cyanish(at(958, 24)));
    EXPECT_EQ(unit.param(15), 0);  // the parameter itself stays
    unsetenv("QM_TRACK_DEMO");
    EXPECT_TRUE(bluish(at(792, 24)));
}

}  // namespace
