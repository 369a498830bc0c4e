// A real window on a virtual X display: it opens with its view, an xdotool
// click reaches the view at the right point in its flipped points (also on a
// HiDPI window), Shift, double-clicks, drags and wheel steps arrive, a pop-up
// menu can be picked from with the pointer, and a screenshot of the window
// matches the headless render of the same view. The test starts its own Xvfb
// on a free display and skips only when Xvfb cannot start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/cf_run_loop.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/bezier_path.h"
#include "platform/ui/bitmap_image.h"
#include "platform/ui/gradient.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/leak_check_font_caches.h"
#include "platform/ui/menu.h"
#include "platform/ui/offscreen_context.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace {

using namespace qp;

// The virtual display for the whole program; killed at the end, and with the
// test program if it dies first.
pid_t gXvfb = -1;
std::string gDisplay;
std::string gSkipReason;

bool startXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    gXvfb = pid;
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) return false;
    gDisplay = ":" + number;
    return true;
}

void stopXvfb() {
    if (gXvfb <= 0) return;
    kill(gXvfb, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(gXvfb, nullptr, WNOHANG) == gXvfb) {
            gXvfb = -1;
            return;
        }
        usleep(20000);
    }
    kill(gXvfb, SIGKILL);
    waitpid(gXvfb, nullptr, 0);
    gXvfb = -1;
}

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!startXvfb()) {
            stopXvfb();
            gSkipReason = "Xvfb could not start a virtual display";
        }
    }
    void TearDown() override { stopXvfb(); }
};
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

bool sh(const std::string& command) {
    return std::system(("DISPLAY=" + gDisplay + " " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// Starts a shell command (no double quotes in it) without waiting for it.
bool shInBackground(const std::string& command) {
    return std::system(("DISPLAY=" + gDisplay + " sh -c \"" + command + "\" >/dev/null 2>&1 &").c_str()) == 0;
}

// Runs the main run loop until `done` holds or `seconds` pass.
bool runLoopUntil(const std::function<bool()>& done, double seconds = 5.0) {
    const double end = CFAbsoluteTimeGetCurrent() + seconds;
    while (!done()) {
        if (CFAbsoluteTimeGetCurrent() > end) return false;
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
    }
    return true;
}

struct Seen {
    EventType type;
    Point at;
    int clicks;
    bool shift;
    double scrollY;
};

// 240 × 120 points: a gradient, a shadowed rounded rectangle, a red square
// and a caption; a click in the square at the right opens a menu.
class Panel : public View {
public:
    Panel() : View({0, 0, 240, 120}) {}
    bool isFlipped() const override { return true; }
    void drawRect(const Rect&) override {
        ++draws;
        const double s = GraphicsContext::scaleFactor();
        Gradient(Color::rgb255(28, 32, 45), Color::rgb255(20, 23, 34)).drawInRect(bounds(), 90);
        GraphicsContext* gc = GraphicsContext::current();
        gc->saveGraphicsState();
        Shadow sh;
        sh.shadowBlurRadius = 6 * s;
        sh.shadowOffset = {0, -2 * s};
        sh.shadowColor = Color::white(0, 0.7);
        sh.set();
        Color::rgb255(43, 47, 61).setFill();
        BezierPath::withRoundedRect({12, 8, 120, 32}, 4, 4).fill();
        gc->restoreGraphicsState();
        Color::rgb255(230, 30, 30).setFill();
        BezierPath::fillRect({10, 60, 40, 40});
        Color::rgb255(60, 200, 120).setFill();
        BezierPath::fillRect({200, 80, 30, 30});
        AttributedString("QUELM", {Font::systemFont(14, FontWeight::Black), Color::white(1), 3})
            .drawAtPoint({20, 15});
    }
    void mouseDown(const Event& e) override {
        record(e);
        const Point p = convertPointFromWindow(e.locationInWindow());
        if (!pointInRect(p, {200, 80, 30, 30})) return;
        Menu menu("Presets");
        menu.setAutoenablesItems(false);
        for (int i = 0; i < 3; ++i) {
            MenuItem& item = menu.addItem("Preset " + std::to_string(i),
                                          [this](MenuItem& sender) { picked = sender.tag(); }, "");
            item.setTag(10 + i);
            item.setState(i == 1 ? ControlStateValue::On : ControlStateValue::Off);
        }
        menuOpen = true;
        menuReturned = menu.popUpMenuPositioningItem(&menu.itemAtIndex(1), {60, 30}, this);
        menuOpen = false;
    }
    void mouseDragged(const Event& e) override { record(e); }
    void mouseUp(const Event& e) override { record(e); }
    void scrollWheel(const Event& e) override { record(e); }
    void viewWillMoveToWindow(Window* w) override { moves.push_back(w); }

    std::vector<Seen> seen;
    std::vector<Window*> moves;
    int draws = 0;
    int picked = -1;
    bool menuOpen = false;
    bool menuReturned = false;

private:
    void record(const Event& e) {
        seen.push_back({e.type(), convertPointFromWindow(e.locationInWindow()), e.clickCount(),
                        (e.modifierFlags() & EventModifierFlagShift) != 0, e.scrollingDeltaY()});
    }
};

class WindowOnXvfb : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override {
        if (!gSkipReason.empty()) GTEST_SKIP() << gSkipReason;
    }
};

TEST_P(WindowOnXvfb, ShowsTheViewAndDeliversPointerInput) {
    const double s = GetParam();
    auto panel = std::make_shared<Panel>();
    WindowOptions options;
    options.title = "QUELM window test";
    options.scale = s;
    options.displayName = gDisplay;
    std::unique_ptr<Window> window = Window::open(panel, options);
    ASSERT_TRUE(window) << "no window on " << gDisplay;
    ASSERT_EQ(panel->moves.size(), 1u);
    EXPECT_EQ(panel->moves[0], window.get());
    ASSERT_TRUE(runLoopUntil([&] { return panel->draws > 0; }));
    ASSERT_TRUE(sh("xdotool search --sync --name 'QUELM window test'"));
    runLoopUntil([] { return false; }, 0.2);  // let the first Expose land

    const std::string id = std::to_string(window->nativeWindowHandle());
    auto at = [&](double x, double y) {
        return std::to_string(int(std::lround(x * s))) + " " + std::to_string(int(std::lround(y * s)));
    };

    // Screenshot against the headless render of the same view.
    const std::string shot = ::testing::TempDir() + "ui_window_shot_" + std::to_string(getpid()) + ".png";
    ASSERT_TRUE(sh("import -window " + id + " png:" + shot));
    const auto screen = BitmapImage::fromPNG(shot);
    std::remove(shot.c_str());
    ASSERT_TRUE(screen);
    const auto headless = OffscreenContext::renderView(*panel, s);
    ASSERT_EQ(screen->pixelsWide(), headless->pixelsWide());
    ASSERT_EQ(screen->pixelsHigh(), headless->pixelsHigh());
    int worst = 0;
    long differing = 0;
    const int n = screen->pixelsWide() * screen->pixelsHigh();
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const int d = std::abs(int(screen->bitmapData()[i * 4 + c]) - int(headless->bitmapData()[i * 4 + c]));
            worst = std::max(worst, d);
            differing += d > 2;
        }
    EXPECT_LE(worst, 8);
    EXPECT_LE(differing, n / 1000);

    // A click at (100, 40) points, sent in device pixels from the top left.
    ASSERT_TRUE(sh("xdotool mousemove --window " + id + " " + at(100, 40) + " click 1"));
    ASSERT_TRUE(runLoopUntil([&] { return panel->seen.size() >= 2; }));
    ASSERT_EQ(panel->seen[0].type, EventType::LeftMouseDown);
    EXPECT_DOUBLE_EQ(panel->seen[0].at.x, 100);
    EXPECT_DOUBLE_EQ(panel->seen[0].at.y, 40);
    EXPECT_EQ(panel->seen[0].clicks, 1);
    EXPECT_FALSE(panel->seen[0].shift);
    EXPECT_EQ(panel->seen[1].type, EventType::LeftMouseUp);
    panel->seen.clear();

    // A Shift-drag from (30, 80) up to (35, 20), then a double-click there.
    ASSERT_TRUE(sh("xdotool mousemove --window " + id + " " + at(30, 80) +
                   " keydown shift mousedown 1 mousemove --window " + id + " " + at(35, 20) +
                   " mouseup 1 keyup shift"));
    ASSERT_TRUE(runLoopUntil([&] { return !panel->seen.empty() && panel->seen.back().type == EventType::LeftMouseUp; }));
    ASSERT_GE(panel->seen.size(), 3u);
    EXPECT_TRUE(panel->seen[0].shift);
    EXPECT_DOUBLE_EQ(panel->seen[0].at.y, 80);
    const Seen& drag = panel->seen[panel->seen.size() - 2];
    EXPECT_EQ(drag.type, EventType::LeftMouseDragged);
    EXPECT_DOUBLE_EQ(drag.at.x, 35);
    EXPECT_DOUBLE_EQ(drag.at.y, 20);
    EXPECT_TRUE(drag.shift);
    panel->seen.clear();
    runLoopUntil([] { return false; }, 0.6);  // beyond the double-click interval
    ASSERT_TRUE(sh("xdotool click --repeat 2 --delay 60 1"));
    ASSERT_TRUE(runLoopUntil([&] { return panel->seen.size() >= 4; }));
    EXPECT_EQ(panel->seen[0].clicks, 1);
    EXPECT_EQ(panel->seen[2].type, EventType::LeftMouseDown);
    EXPECT_EQ(panel->seen[2].clicks, 2);
    panel->seen.clear();

    // Wheel steps: button 4 up, 5 down.
    ASSERT_TRUE(sh("xdotool click 4 click 5"));
    ASSERT_TRUE(runLoopUntil([&] { return panel->seen.size() >= 2; }));
    EXPECT_EQ(panel->seen[0].type, EventType::ScrollWheel);
    EXPECT_EQ(panel->seen[0].scrollY, 1.0);
    EXPECT_EQ(panel->seen[1].scrollY, -1.0);
    EXPECT_DOUBLE_EQ(panel->seen[0].at.x, 35);

    // The menu: opened by a click in the green square with its checked item
    // (index 1) at (60, 30); once it is on screen the item below it is
    // clicked. A late Escape closes the menu should the click go astray.
    const std::string pickBelow = "xdotool search --sync --name '^Presets$' >/dev/null; "
                                  "xdotool mousemove --window " + id + " " + at(80, 30 + 22 + 11) +
                                  " click 1; sleep 3; xdotool key Escape";
    ASSERT_TRUE(shInBackground(pickBelow));
    ASSERT_TRUE(sh("xdotool mousemove --window " + id + " " + at(215, 95) + " click 1"));
    ASSERT_TRUE(runLoopUntil([&] { return panel->picked >= 0; }, 6.0));
    EXPECT_EQ(panel->picked, 12);
    EXPECT_TRUE(panel->menuReturned);
    // The menu took the rest of the opening click: no drags or up for it.
    runLoopUntil([] { return false; }, 0.2);
    EXPECT_EQ(panel->seen.back().type, EventType::LeftMouseDown);

    window->close();
    ASSERT_EQ(panel->moves.size(), 2u);
    EXPECT_EQ(panel->moves[1], nullptr);
    window.reset();
    EXPECT_EQ(panel->moves.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Scale, WindowOnXvfb, ::testing::Values(1.0, 2.0));

}  // namespace
