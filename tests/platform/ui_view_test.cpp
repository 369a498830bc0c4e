// Views as a user meets them: a view renders headless at any scale into an
// image and a PNG, pointer input reaches it in its flipped point space with
// click counts and Shift, it hears when it joins and leaves its window,
// redraw requests coalesce, a headless pop-up menu is answered by a script,
// and a class registered by name can be created by that name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ui/bezier_path.h"
#include "platform/ui/bitmap_image.h"
#include "platform/ui/class_registry.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/headless_window.h"
#include "platform/ui/menu.h"
#include "platform/ui/offscreen_context.h"
#include "platform/ui/view.h"

namespace {

using namespace qp;

struct Seen {
    EventType type;
    Point at;  // in view coordinates
    int clicks;
    bool shift;
    double scrollY;
};

// A 200 × 100 view: dark background, a red square at (10, 10) of side 20 in
// its own coordinates; records what reaches it.
class Probe : public View {
public:
    explicit Probe(bool flipped = true) : View({0, 0, 200, 100}), flipped_(flipped) {}
    bool isFlipped() const override { return flipped_; }
    void drawRect(const Rect&) override {
        ++draws;
        scaleSeen = GraphicsContext::scaleFactor();
        Color::rgb255(20, 20, 30).setFill();
        BezierPath::fillRect(bounds());
        Color::rgb255(230, 30, 30).setFill();
        BezierPath::fillRect({10, 10, 20, 20});
    }
    void mouseDown(const Event& e) override { record(e); }
    void mouseDragged(const Event& e) override { record(e); }
    void mouseUp(const Event& e) override { record(e); }
    void scrollWheel(const Event& e) override { record(e); }
    void viewWillMoveToWindow(Window* w) override { moves.push_back(w); }

    std::vector<Seen> seen;
    std::vector<Window*> moves;
    int draws = 0;
    double scaleSeen = 0;

private:
    void record(const Event& e) {
        seen.push_back({e.type(), convertPointFromWindow(e.locationInWindow()), e.clickCount(),
                        (e.modifierFlags() & EventModifierFlagShift) != 0, e.scrollingDeltaY()});
    }
    bool flipped_;
};

bool isRed(const uint8_t* px) { return px[0] > 200 && px[1] < 60 && px[3] == 255; }

const uint8_t* pixel(const BitmapImage& img, int x, int y) {
    return img.bitmapData() + (size_t(y) * size_t(img.pixelsWide()) + size_t(x)) * 4;
}

class ViewAtScale : public ::testing::TestWithParam<double> {};

TEST_P(ViewAtScale, RendersHeadlessWhereItsPointsSay) {
    const double s = GetParam();
    for (bool flipped : {true, false}) {
        auto v = std::make_shared<Probe>(flipped);
        const auto img = OffscreenContext::renderView(*v, s);
        ASSERT_EQ(img->pixelsWide(), int(200 * s));
        ASSERT_EQ(img->pixelsHigh(), int(100 * s));
        // The square spans points 10..30: pixels 10s..30s across; down from
        // the top when flipped, up from the bottom otherwise.
        const int y = flipped ? int(20 * s) : int((100 - 20) * s);
        EXPECT_TRUE(isRed(pixel(*img, int(11 * s), y)));
        EXPECT_TRUE(isRed(pixel(*img, int(29.5 * s), y)));
        EXPECT_FALSE(isRed(pixel(*img, int(31 * s), y)));
        EXPECT_FALSE(isRed(pixel(*img, int(20 * s), flipped ? int(35 * s) : int(60 * s))));
        EXPECT_DOUBLE_EQ(v->scaleSeen, s);
        EXPECT_FALSE(v->needsDisplay());
        EXPECT_TRUE(v->moves.empty());  // rendering never puts it in a window
    }
    EXPECT_DOUBLE_EQ(GraphicsContext::scaleFactor(), 1.0);  // no view being drawn
}

TEST_P(ViewAtScale, PointerInputArrivesInFlippedPoints) {
    const double s = GetParam();
    auto v = std::make_shared<Probe>();
    HeadlessWindow w(v, s);
    // Device pixels from the top-left corner, as the window system reports.
    w.pointerPressed(100 * s, 50 * s, 1, 10.0, 0);
    w.pointerMoved(100 * s, 30 * s, 10.1, EventModifierFlagShift);
    w.pointerMoved(90 * s, -20 * s, 10.2, 0);  // above the window while held
    w.pointerReleased(90 * s, -20 * s, 1, 10.3, 0);
    w.pointerMoved(10 * s, 10 * s, 10.4, 0);    // no button: not a drag
    w.pointerPressed(5 * s, 5 * s, 3, 10.5, 0); // right button: ignored
    w.pointerScrolled(50 * s, 60 * s, 0, 1, 10.6, 0);
    w.pointerScrolled(50 * s, 60 * s, 0, -1, 10.7, 0);

    ASSERT_EQ(v->seen.size(), 6u);
    const EventType types[] = {EventType::LeftMouseDown, EventType::LeftMouseDragged,
                               EventType::LeftMouseDragged, EventType::LeftMouseUp,
                               EventType::ScrollWheel, EventType::ScrollWheel};
    const Point points[] = {{100, 50}, {100, 30}, {90, -20}, {90, -20}, {50, 60}, {50, 60}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(v->seen[i].type, types[i]) << i;
        EXPECT_DOUBLE_EQ(v->seen[i].at.x, points[i].x) << i;
        EXPECT_DOUBLE_EQ(v->seen[i].at.y, points[i].y) << i;
    }
    EXPECT_EQ(v->seen[0].clicks, 1);
    EXPECT_TRUE(v->seen[1].shift);
    EXPECT_FALSE(v->seen[2].shift);
    EXPECT_EQ(v->seen[4].scrollY, 1.0);
    EXPECT_EQ(v->seen[5].scrollY, -1.0);
}

INSTANTIATE_TEST_SUITE_P(Scale, ViewAtScale, ::testing::Values(1.0, 2.0));

TEST(Views, ClicksCountByTimeAndDistance) {
    auto v = std::make_shared<Probe>();
    HeadlessWindow w(v, 2.0);
    struct Press {
        double x, y, t;
        int clicks;
    };
    // Pixels at scale 2: 4 points are 8 pixels.
    const Press presses[] = {{100, 100, 1.0, 1}, {104, 103, 1.3, 2}, {100, 100, 1.6, 3},
                             {100, 100, 2.2, 1},   // 0.6 s later
                             {120, 100, 2.4, 1},   // 10 points away
                             {127, 100, 2.6, 2}};  // 3.5 points from the last
    for (const Press& p : presses) {
        w.pointerPressed(p.x, p.y, 1, p.t, 0);
        w.pointerReleased(p.x, p.y, 1, p.t + 0.05, 0);
    }
    ASSERT_EQ(v->seen.size(), 12u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(v->seen[2 * i].clicks, presses[i].clicks) << i;
        EXPECT_EQ(v->seen[2 * i + 1].clicks, presses[i].clicks) << i;  // the up event too
    }
}

TEST(Views, HearWhenTheyJoinAndLeaveTheirWindowAndRedrawOnce) {
    auto v = std::make_shared<Probe>();
    {
        HeadlessWindow w(v, 1.0);
        ASSERT_EQ(v->moves.size(), 1u);
        EXPECT_EQ(v->moves[0], &w);
        EXPECT_EQ(v->window(), &w);

        EXPECT_TRUE(w.display());
        EXPECT_EQ(v->draws, 1);
        EXPECT_FALSE(w.display());  // nothing asked for
        v->setNeedsDisplay(true);
        v->setNeedsDisplay(true);
        v->setNeedsDisplay(true);
        EXPECT_EQ(w.pendingRequests(), 3);
        EXPECT_TRUE(w.display());
        EXPECT_EQ(v->draws, 2);  // three requests, one redraw
        const auto img = w.image();
        EXPECT_TRUE(isRed(pixel(*img, 15, 15)));

        w.close();
        ASSERT_EQ(v->moves.size(), 2u);
        EXPECT_EQ(v->moves[1], nullptr);
        EXPECT_EQ(v->window(), nullptr);
        w.close();
        v->setNeedsDisplay(true);  // outside a window: nobody to ask
    }
    EXPECT_EQ(v->moves.size(), 2u);  // destruction after close: no second leave

    auto u = std::make_shared<Probe>();
    { HeadlessWindow w(u, 1.0); }
    ASSERT_EQ(u->moves.size(), 2u);  // destruction without close still leaves once
    EXPECT_EQ(u->moves[1], nullptr);

    // Shown in a second window, a view leaves the first one.
    auto t = std::make_shared<Probe>();
    HeadlessWindow first(t, 1.0);
    HeadlessWindow second(nullptr, 2.0);
    second.setContentView(t);
    EXPECT_EQ(first.contentView(), nullptr);
    EXPECT_EQ(t->window(), &second);
    ASSERT_EQ(t->moves.size(), 3u);
    EXPECT_EQ(t->moves[1], nullptr);
    EXPECT_EQ(t->moves[2], &second);
}

TEST(Menus, HeadlessChoiceIsScriptedAndSendsTheAction) {
    Menu menu("Presets");
    menu.setAutoenablesItems(false);
    std::vector<int> picked;
    for (int i = 0; i < 4; ++i) {
        MenuItem& item = menu.addItem("Preset " + std::to_string(i),
                                      [&](MenuItem& sender) { picked.push_back(sender.tag()); }, "");
        item.setTag(i);
        item.setState(i == 2 ? ControlStateValue::On : ControlStateValue::Off);
    }
    int shownAt = -1;
    Point where{};
    std::vector<bool> checks;
    Menu::setHeadlessResponder([&](const Menu& m, int positioned, Point location) {
        shownAt = positioned;
        where = location;
        checks.clear();
        for (int i = 0; i < m.numberOfItems(); ++i)
            checks.push_back(m.itemAtIndex(i).state() == ControlStateValue::On);
        return 3;
    });
    auto view = std::make_shared<Probe>();
    EXPECT_TRUE(menu.popUpMenuPositioningItem(menu.itemWithTag(2), {452, 31}, view.get()));
    EXPECT_EQ(shownAt, 2);
    EXPECT_DOUBLE_EQ(where.x, 452);
    EXPECT_DOUBLE_EQ(where.y, 31);
    EXPECT_EQ(checks, (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(picked, std::vector<int>{3});

    // Inside a headless window the same responder answers; -1 dismisses.
    HeadlessWindow w(view, 1.0);
    Menu::setHeadlessResponder([](const Menu&, int, Point) { return -1; });
    EXPECT_FALSE(menu.popUpMenuPositioningItem(nullptr, {0, 0}, view.get()));
    // A choice out of range, or of a disabled item, is no choice.
    Menu::setHeadlessResponder([](const Menu&, int, Point) { return 9; });
    EXPECT_FALSE(menu.popUpMenuPositioningItem(nullptr, {0, 0}, view.get()));
    menu.itemAtIndex(1).setEnabled(false);
    Menu::setHeadlessResponder([](const Menu&, int, Point) { return 1; });
    EXPECT_FALSE(menu.popUpMenuPositioningItem(nullptr, {0, 0}, view.get()));
    Menu::setHeadlessResponder(nullptr);
    EXPECT_FALSE(menu.popUpMenuPositioningItem(nullptr, {0, 0}, view.get()));
    EXPECT_EQ(picked, std::vector<int>{3});
}

class RegisteredThing : public Object {
public:
    int answer() const { return 42; }
};
QP_REGISTER_CLASS(RegisteredThing);

TEST(Classes, ARegisteredClassIsCreatedByItsName) {
    EXPECT_TRUE(classExists("RegisteredThing"));
    auto obj = createObjectOfClass("RegisteredThing");
    auto thing = std::dynamic_pointer_cast<RegisteredThing>(obj);
    ASSERT_TRUE(thing);
    EXPECT_EQ(thing->answer(), 42);
    EXPECT_NE(createObjectOfClass("RegisteredThing"), obj);  // a new one each time
    EXPECT_FALSE(createObjectOfClass("NoSuchFactory"));
    {
        ClassRegistration<RegisteredThing> another("Transient");
        EXPECT_TRUE(classExists("Transient"));
    }
    EXPECT_FALSE(classExists("Transient"));  // gone with its registration
}

TEST(Views, RenderToPngAndReadBack) {
    auto v = std::make_shared<Probe>();
    const std::string path = ::testing::TempDir() + "ui_view_probe.png";
    ASSERT_TRUE(OffscreenContext::renderViewToPNG(*v, 2.0, path));
    const auto back = BitmapImage::fromPNG(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixelsWide(), 400);
    EXPECT_TRUE(isRed(pixel(*back, 40, 40)));
    EXPECT_FALSE(isRed(pixel(*back, 80, 80)));
    std::remove(path.c_str());
    EXPECT_FALSE(OffscreenContext::renderViewToPNG(*v, 2.0, "/nonexistent-dir/x.png"));
}

}  // namespace
