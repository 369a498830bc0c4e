// The editor drawn headless by quelm: after a file has played, the IN meter
// stands at the file's level; the picture has the pixels of its scale and the
// same bytes every time; the demonstration values replace the meters and take
// no input; the demo's picture is the panel after its vocal; without a
// display the editor's window cannot open and says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/ui/bitmap_image.h"
#include "tests/host/host_fixture.h"

namespace hosttest {
namespace {

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The IN meter (x 1090..1097 points) fills bottom up from -48 dB at y 332
// to 0 dB at y 82; unlit, it shows its dark track (11, 13, 20).
bool inMeterLitAt(const qp::BitmapImage& panel, double scale, double db) {
    const double y = 332 - (db + 48) / 48 * 250;
    const int px = int(1093.5 * scale), py = int(y * scale);
    const uint8_t* p = panel.bitmapData() + (std::size_t(py) * std::size_t(panel.pixelsWide()) + std::size_t(px)) * 4;
    return p[0] + p[1] + p[2] > 150;
}

std::unique_ptr<qp::BitmapImage> snapshot(const std::vector<std::string>& args, const Env& env = {}) {
    const RunResult r = runQuelm(args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-o") return qp::BitmapImage::fromPNG(args[i + 1]);
    return nullptr;
}

TEST(EditorSnapshot, TheInMeterStandsAtTheLevelOfThePlayedFile) {
    TempDir dir;
    writeAudio(dir.path("tone.wav"), testSignal(48000, 2, 1.2, 1.2, 0.5));  // -6 dBFS peaks throughout

    for (double scale : {1.0, 2.0}) {
        const std::string png = dir.path("panel" + std::to_string(int(scale)) + ".png");
        const auto panel = snapshot({"snapshot", dir.path("tone.wav"), "-o", png, "--scale", std::to_string(scale)});
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->pixelsWide(), int(1136 * scale));
        EXPECT_EQ(panel->pixelsHigh(), int(400 * scale));
        EXPECT_TRUE(inMeterLitAt(*panel, scale, -10)) << "scale " << scale;
        EXPECT_FALSE(inMeterLitAt(*panel, scale, -3)) << "scale " << scale;
    }
    // The same file and settings draw the same picture, byte for byte.
    snapshot({"snapshot", dir.path("tone.wav"), "-o", dir.path("again.png")});
    EXPECT_EQ(bytesOf(dir.path("again.png")), bytesOf(dir.path("panel1.png")));

    // Nothing played: the meter stays dark.
    const auto idle = snapshot({"snapshot", "-o", dir.path("idle.png")});
    ASSERT_TRUE(idle);
    EXPECT_FALSE(inMeterLitAt(*idle, 1, -44));
}

TEST(EditorSnapshot, DemonstrationValuesShowTheirLevelsAndTakeNoInput) {
    TempDir dir;
    // The demonstration IN level is -12 dB.
    for (const auto& [args, env] : {std::pair<std::vector<std::string>, Env>{{"--demo"}, {}},
                                    {{}, {{"QM_UI_DEMO", "1"}}}}) {
        std::vector<std::string> command{"snapshot", "-o", dir.path("demo.png")};
        command.insert(command.end(), args.begin(), args.end());
        const auto panel = snapshot(command, env);
        ASSERT_TRUE(panel);
        EXPECT_TRUE(inMeterLitAt(*panel, 1, -14));
        EXPECT_FALSE(inMeterLitAt(*panel, 1, -9));
    }

    writeAudio(dir.path("tone.wav"), testSignal(48000, 1, 0.2, 0.2));
    const RunResult r = runQuelm({"snapshot", dir.path("tone.wav"), "--demo", "-o", dir.path("x.png")});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "demonstration")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path("x.png")));
}

TEST(EditorWindowless, TheEditorCommandNeedsADisplayAndSaysWhatDrawsWithoutOne) {
    const RunResult r = runQuelm({"editor"}, {{"DISPLAY", ""}});
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, "no X display") && contains(r.err, "quelm snapshot")) << r.err;
}

TEST(EditorDemo, DrawsThePanelAfterTheVocalWithTheDemoSettings) {
    TempDir dir;
    const RunResult r = runQuelm({"demo", "-d", dir.path(), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto panel = qp::BitmapImage::fromPNG(dir.path("demo-editor.png"));
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->pixelsWide(), 1136);
    EXPECT_TRUE(inMeterLitAt(*panel, 1, -30));
    // The same picture as the vocal played by hand in the demo's key.
    snapshot({"snapshot", dir.path("demo-in.wav"), "--set", "Key=A", "--set", "Scale=Minor", "-o", dir.path("s.png")});
    EXPECT_EQ(bytesOf(dir.path("s.png")), bytesOf(dir.path("demo-editor.png")));
}

}  // namespace
}  // namespace hosttest
