// How quelm finds the component (its own build tree, the search path,
// --component) and what it then reports about it.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/host/host_fixture.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;

// The copied program has no build tree beside it, so each run of it must find the bundle through
// the search path or --component.
TEST(Discovery, FindsTheBundleBesideItOnTheSearchPathOrByPathAndSaysWhereItLooked) {
    TempDir dir;
    // A copy of the program outside the build tree, with an empty search path.
    fs::create_directories(dir.path("bin"));
    fs::create_directories(dir.path("components"));
    fs::create_directories(dir.path("home"));
    fs::copy_file(QUELM_EXE, dir.path("bin/quelm"));
    const std::string copy = dir.path("bin/quelm");
    const Env empty{{"AUDIO_COMPONENT_PATH", dir.path("components")}, {"HOME", dir.path("home")}};

    // This run has to come before the link is made below: components is still empty here, so there
    // is nothing to find.
    const RunResult missing = runQuelm({"info"}, empty, copy);
    EXPECT_EQ(missing.status, 4);
    EXPECT_TRUE(contains(missing.err, "not found") && contains(missing.err, dir.path("components")) &&
                contains(missing.err, "--component"))
        << missing.err;

    const RunResult byPath = runQuelm({"info", "--component", QUELM_BUNDLE}, empty, copy);
    EXPECT_EQ(byPath.status, 0) << byPath.err;
    EXPECT_TRUE(contains(byPath.out, "bundle " QUELM_BUNDLE)) << byPath.out;

    // A link is enough to put the bundle on the search path, and remove_all in ~TempDir deletes
    // the link without following it into the bundle.
    fs::create_directory_symlink(QUELM_BUNDLE, dir.path("components/Quelm.component"));
    const RunResult searched = runQuelm({"info"}, empty, copy);
    EXPECT_EQ(searched.status, 0) << searched.err;
    EXPECT_TRUE(contains(searched.out, "component search path")) << searched.out;

    // Without a third argument runQuelm starts QUELM_EXE in place. The search path now holds the
    // link as well, so the expected text also shows that the build tree is preferred to it.
    const RunResult own = runQuelm({"info"}, empty);
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_TRUE(contains(own.out, "build tree")) << own.out;

    const RunResult notABundle = runQuelm({"info", "--component", dir.path("home")}, empty, copy);
    EXPECT_EQ(notABundle.status, 4);
    EXPECT_TRUE(contains(notABundle.err, "not a component bundle")) << notABundle.err;
}

TEST(Discovery, InfoAndParamsShowWhatTheComponentOffers) {
    const RunResult info = runQuelm({"info", "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(jsonString(info.out, "subtype"), "Zrqm");
    // Latency per rate and mode, in samples: 44.1 kHz first, then 48 kHz.
    const auto at48 = info.out.find("\"sampleRate\": 48000");
    // substr throws when its start is npos, so the checks below need this match.
    ASSERT_NE(at48, std::string::npos);
    EXPECT_EQ(jsonNumber(info.out, "normal"), 526);
    EXPECT_EQ(jsonNumber(info.out, "lowLatency"), 270);
    // jsonNumber takes the first match in the text it gets. Cutting off what precedes the 48 kHz
    // entry makes the same key give 568 here instead of 526.
    EXPECT_EQ(jsonNumber(info.out.substr(at48), "normal"), 568);
    EXPECT_EQ(jsonNumber(info.out.substr(at48), "lowLatency"), 291);

    const RunResult params = runQuelm({"params"});
    ASSERT_EQ(params.status, 0) << params.err;
    for (const char* line : {"Key ", "C, C#, D, D#, E, F, F#, G, G#, A, A#, B", "Low Latency", "Tune Speed", "5.0 ms"})
        EXPECT_TRUE(contains(params.out, line)) << line;
}

}  // namespace
}  // namespace hosttest
