// quelm editor in a real window on a virtual X display: xdotool clicks the
// Reverb power button and double-clicks the Input knob, closing the window
// saves a state with both changes, and a screenshot of the window matches the
// headless picture of that state; with a file playing, the IN meter moves.
// The program starts its own Xvfb and skips only when Xvfb cannot start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/ui/bitmap_image.h"
#include "tests/host/host_fixture.h"
// Xlib last: its macros (None, Status, ...) clash with other names.
#include <X11/Xlib.h>

namespace hosttest {
namespace {

// The virtual display for the whole program, and why the tests skip.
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
        dup2(devnull, 1);
        dup2(devnull, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    gXvfb = pid;
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    gDisplay = ":" + number;
    return true;
}

void stopXvfb() {
    if (gXvfb <= 0) return;
    kill(gXvfb, SIGTERM);
    waitpid(gXvfb, nullptr, 0);
    gXvfb = -1;
}

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!startXvfb()) {
            stopXvfb();
            gSkipReason = "Xvfb could not start a virtual display";
            return;
        }
        // quelm and the X tools run with this display.
        setenv("DISPLAY", gDisplay.c_str(), 1);
    }
    void TearDown() override { stopXvfb(); }
};
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The id of the window of that exact title, once it is mapped (0 if none
// comes within 20 s).
unsigned long waitForWindow(const std::string& title) {
    const std::string command = "timeout 20 xdotool search --sync --onlyvisible --name '^" + title + "$' 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return 0;
    unsigned long id = 0;
    if (std::fscanf(p, "%lu", &id) != 1) id = 0;
    pclose(p);
    return id;
}

// What the user's close box sends: WM_DELETE_WINDOW.
bool askToClose(unsigned long window) {
    Display* d = XOpenDisplay(gDisplay.c_str());
    if (!d) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &e);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

// A quelm run in the background, killed if the test ends before it does.
class Background {
public:
    Background(const std::vector<std::string>& args, const TempDir& dir)
        : out_(dir.path("quelm.out")), err_(dir.path("quelm.err")), pid_(startQuelm(args, out_, err_)) {}
    ~Background() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // The exit status, or -1 when it is still running after `seconds`.
    int waitExit(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    std::string errors() const {
        std::FILE* f = std::fopen(err_.c_str(), "r");
        std::string text;
        for (int c; f && (c = std::fgetc(f)) != EOF;) text += char(c);
        if (f) std::fclose(f);
        return text;
    }

private:
    std::string out_, err_;
    pid_t pid_;
};

std::unique_ptr<qp::BitmapImage> screenshot(unsigned long window, const TempDir& dir) {
    const std::string shot = dir.path("shot.png");
    if (!sh("import -window " + std::to_string(window) + " png:" + shot)) return nullptr;
    return qp::BitmapImage::fromPNG(shot);
}

// Largest channel difference, and how many channels differ by more than 2.
struct Difference {
    int worst = 255;
    long differing = 0;
};
Difference compare(const qp::BitmapImage& a, const qp::BitmapImage& b) {
    Difference d;
    if (a.pixelsWide() != b.pixelsWide() || a.pixelsHigh() != b.pixelsHigh()) return d;
    d.worst = 0;
    const long n = long(a.pixelsWide()) * a.pixelsHigh();
    for (long i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const int diff = std::abs(int(a.bitmapData()[i * 4 + c]) - int(b.bitmapData()[i * 4 + c]));
            d.worst = std::max(d.worst, diff);
            d.differing += diff > 2;
        }
    return d;
}

// The IN meter fills bottom up from -48 dB at y 332 to 0 dB at y 82 (x 1090..1097).
bool inMeterLitAt(const qp::BitmapImage& panel, double db) {
    const int px = 1093, py = int(332 - (db + 48) / 48 * 250);
    const uint8_t* p = panel.bitmapData() + (std::size_t(py) * std::size_t(panel.pixelsWide()) + std::size_t(px)) * 4;
    return p[0] + p[1] + p[2] > 150;
}

std::string parameterText(const std::string& stateFile, const std::string& name) {
    const RunResult r = runQuelm({"state", "show", stateFile, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return jsonString(jsonObject(r.out, name), "text");
}

class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gSkipReason.empty()) GTEST_SKIP() << gSkipReason;
    }
    void TearDown() override { unsetenv("QM_UI_DEMO"); }
};

TEST_F(EditorWindow, ClicksChangeTheInstanceAndTheWindowShowsItsHeadlessPicture) {
    TempDir dir;
    writeAudio(dir.path("take.wav"), testSignal(48000, 2, 1.0, 1.0));
    // Still meters, so that the window and the headless picture can agree.
    setenv("QM_UI_DEMO", "1", 1);
    // What the clicks below should leave, drawn headless.
    ASSERT_EQ(runQuelm({"state", "save", dir.path("expected.aupreset"), "--set", "Reverb On=Off"}).status, 0);
    const RunResult headless = runQuelm({"snapshot", "--state", dir.path("expected.aupreset"), "-o", dir.path("h.png")});
    ASSERT_EQ(headless.status, 0) << headless.err;
    const auto picture = qp::BitmapImage::fromPNG(dir.path("h.png"));
    ASSERT_TRUE(picture);

    Background editor({"editor", dir.path("take.wav"), "--set", "Input=6", "--save-state", dir.path("s.aupreset")}, dir);
    const unsigned long window = waitForWindow("QUELM - take.wav");
    ASSERT_NE(window, 0u) << editor.errors();
    const std::string id = std::to_string(window);

    // The Reverb power button at (640, 131), then the Input knob at (362, 168).
    ASSERT_TRUE(sh("xdotool mousemove --window " + id + " 640 131 click 1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // no double-click with the next press
    ASSERT_TRUE(sh("xdotool mousemove --window " + id + " 362 168 click --repeat 2 --delay 80 1"));

    // The redraws land soon after the clicks: look a few times.
    Difference d;
    for (int attempt = 0; attempt < 15 && !(d.worst <= 8); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (const auto shot = screenshot(window, dir)) d = compare(*shot, *picture);
    }
    EXPECT_LE(d.worst, 8);
    EXPECT_LE(d.differing, long(picture->pixelsWide()) * picture->pixelsHigh() / 1000);

    ASSERT_TRUE(askToClose(window));
    ASSERT_EQ(editor.waitExit(10), 0) << editor.errors();
    EXPECT_EQ(parameterText(dir.path("s.aupreset"), "Reverb On"), "Off");
    EXPECT_EQ(parameterText(dir.path("s.aupreset"), "Input"), "+0.0 dB");
}

TEST_F(EditorWindow, TheMetersFollowTheFileAsItPlays) {
    TempDir dir;
    writeAudio(dir.path("tone.wav"), testSignal(48000, 2, 2.0, 2.0, 0.5));  // -6 dBFS peaks throughout
    Background editor({"editor", dir.path("tone.wav")}, dir);
    const unsigned long window = waitForWindow("QUELM - tone.wav");
    ASSERT_NE(window, 0u) << editor.errors();
    std::unique_ptr<qp::BitmapImage> shot;
    for (int attempt = 0; attempt < 25 && !(shot && inMeterLitAt(*shot, -10)); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        shot = screenshot(window, dir);
    }
    ASSERT_TRUE(shot);
    EXPECT_TRUE(inMeterLitAt(*shot, -10));
    EXPECT_FALSE(inMeterLitAt(*shot, -3));
    ASSERT_TRUE(askToClose(window));
    EXPECT_EQ(editor.waitExit(10), 0) << editor.errors();
}

}  // namespace
}  // namespace hosttest
