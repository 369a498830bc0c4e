// The editor's factory presets from the command line: listed by quelm
// presets, applied with --preset after --state and before --set, leaving the
// key, scale, retune speed and latency mode alone, and heard in the output.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/host/host_fixture.h"

namespace hosttest {
namespace {

// Reads one parameter's display text through a separate run. The search is first narrowed to the
// parameter's own object, because "text" alone would match the first one in the output. A missing
// name gives an empty string, which fails the callers' comparisons.
std::string parameterText(const std::string& stateFile, const std::string& name) {
    const RunResult r = runQuelm({"state", "show", stateFile, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return jsonString(jsonObject(r.out, name), "text");
}

TEST(EditorPresets, ListsTheSevenPresetsByIndex) {
    const RunResult r = runQuelm({"presets"});
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can match only at the start, so this tests that the output begins with
    // the line.
    EXPECT_EQ(r.out.rfind("0  QUELM Default\n", 0), 0u) << r.out;
    EXPECT_TRUE(contains(r.out, "\n4  QUELM Dry\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n6  QUELM 1/8 Bounce\n")) << r.out;
    // Seven newlines for indices 0 to 6 leave no room for a heading or an extra line.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 7);
}

TEST(EditorPresets, ApplyAfterTheStateAndBeforeTheSettings) {
    TempDir dir;
    ASSERT_EQ(runQuelm({"state", "save", dir.path("mine.aupreset"), "--set", "Key=G", "--set", "Scale=Major", "--set",
                        "Tune Speed=20", "--set", "Low Latency=On", "--set", "Reverb=30"})
                  .status,
              0);
    // By name, by name in any case, and by index.
    for (const char* preset : {"QUELM Dry", "quelm dry", "4"}) {
        // Each round overwrites the same file; the status assertion ends the test before a failed
        // run could leave the previous round's result to be read.
        const std::string out = dir.path("dry.aupreset");
        const RunResult r = runQuelm({"state", "save", out, "--state", dir.path("mine.aupreset"), "--preset", preset});
        ASSERT_EQ(r.status, 0) << preset << ": " << r.err;
        // Reverb shows the order: the state holds 30, so 6 % means the preset was applied after
        // it.
        const std::pair<const char*, const char*> expected[] = {
            {"Key", "G"}, {"Scale", "Major"}, {"Tune Speed", "20.0 ms"}, {"Low Latency", "On"},  // kept
            {"Reverb On", "Off"}, {"Delay On", "Off"}, {"Glue On", "Off"}, {"Gate", "OFF"},   // the preset's
            {"Reverb", "6 %"},
        };
        for (const auto& [name, text] : expected) EXPECT_EQ(parameterText(out, name), text) << preset << ", " << name;
    }
    // --set wins over the preset.
    ASSERT_EQ(runQuelm({"state", "save", dir.path("glued.aupreset"), "--preset", "QUELM Glued Lead", "--set", "Glue=20"})
                  .status,
              0);
    EXPECT_EQ(parameterText(dir.path("glued.aupreset"), "Glue On"), "On");
    EXPECT_EQ(parameterText(dir.path("glued.aupreset"), "Glue"), "20 %");

    const RunResult bad = runQuelm({"state", "save", dir.path("x.aupreset"), "--preset", "Loud"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(contains(bad.err, "\"Loud\"") && contains(bad.err, "4 QUELM Dry")) << bad.err;
}

TEST(EditorPresets, TheDryPresetLeavesNoReverbTail) {
    TempDir dir;
    writeAudio(dir.path("in.wav"), testSignal(48000, 2, 0.6, 0.3));
    // The input runs at 48000 Hz, so dividing tailFrames by that gives seconds: 14400 frames are
    // 0.3 s.
    auto tailSeconds = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args{"process", dir.path("in.wav"), "-o", dir.path("out.wav"), "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = runQuelm(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return jsonNumber(r.out, "tailFrames") / 48000;
    };
    const double hall = tailSeconds({}), dry = tailSeconds({"--preset", "QUELM Dry"});
    // jsonNumber gives NAN when the field is absent; ordered comparisons with NAN are false, so
    // these checks then fail instead of passing unnoticed.
    EXPECT_GT(hall, 1.0);
    EXPECT_LT(dry, 0.3) << "default tail " << hall << " s";
}

}  // namespace
}  // namespace hosttest
