// --set by the names and values the component reports, its errors, and saved
// states: written with `state save`, read with --state, refused when foreign.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/host/host_fixture.h"

namespace hosttest {
namespace {

// Checks how settings travel from the command line to the component and into state files and back.
// Values are set with --set, saved, and read again through `state show`, so what is compared is
// the component's own wording and not the text typed. The render test closes the loop by comparing
// audio made from direct settings with audio made from a saved state. The refusal tests give a
// good input file with one bad setting or state, and expect an explanation and no output file.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The component's own text for one parameter of a state file.
std::string parameterText(const std::string& stateFile, const std::string& name) {
    const RunResult r = runQuelm({"state", "show", stateFile, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The parameter's object is cut out first, because jsonString takes the first "text" it finds
    // and would otherwise answer for another parameter. An unknown name gives "", which fails the
    // caller's comparison.
    return jsonString(jsonObject(r.out, name), "text");
}

TEST(Settings, NamesAndValuesReachTheComponentAndLaterOnesWin) {
    TempDir dir;
    // The spellings vary on purpose: "scale=minor" must come back as Scale "Minor", a unit may
    // follow a number as in "-3 dB", and 150 for Gate lies outside the range and comes back as 100
    // %.
    const RunResult saved = runQuelm({"state", "save", dir.path("a.aupreset"), "--set", "Key=F#", "--set", "scale=minor",
                                      "--set", "Reverb=20", "--set", "Tune=Off", "--set", "Low Latency=On", "--set",
                                      "Input=-3 dB", "--set", "Gate=150", "--set", "Delay Sync=1/8D"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    const std::pair<const char*, const char*> expected[] = {
        {"Key", "F#"}, {"Scale", "Minor"}, {"Reverb", "20 %"}, {"Tune", "Off"}, {"Low Latency", "On"},
        {"Input", "-3.0 dB"}, {"Gate", "100 %"},  // the component conforms numbers to the range
        {"Delay Sync", "1/8D"}, {"Delay", "5 %"},  // untouched: the default
    };
    for (const auto& [name, text] : expected) EXPECT_EQ(parameterText(dir.path("a.aupreset"), name), text) << name;

    // --state first, then --set on top of it.
    ASSERT_EQ(runQuelm({"state", "save", dir.path("b.aupreset"), "--state", dir.path("a.aupreset"), "--set", "Reverb=30"}).status, 0);
    // The state brings Reverb 20 and the option replaces it with 30; Key below is not named again
    // and must keep the state's value.
    EXPECT_EQ(parameterText(dir.path("b.aupreset"), "Reverb"), "30 %");
    EXPECT_EQ(parameterText(dir.path("b.aupreset"), "Key"), "F#");
}

TEST(Settings, UnknownNamesAndValuesAreUsageErrorsThatListTheValidOnes) {
    TempDir dir;
    writeAudio(dir.path("in.wav"), testSignal(48000, 1, 0.2, 0.2));
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"Reverbb=20", {"no parameter \"Reverbb\"", "Low Latency", "Tune Speed"}},
        {"Key=H", {"\"H\" is not a value of Key", "C, C#, D", "A#, B"}},
        {"Reverb=loud", {"not a number", "0 to 100 %"}},
        {"Reverb", {"NAME=VALUE"}},
    };
    for (const auto& [set, words] : cases) {
        // The input file is valid, so the setting alone can cause the failure.
        const RunResult r = runQuelm({"process", dir.path("in.wav"), "-o", dir.path("out.wav"), "--set", set});
        EXPECT_EQ(r.status, 2) << set;
        for (const auto& w : words) EXPECT_TRUE(contains(r.err, w)) << "missing \"" << w << "\" in: " << r.err;
        // The setting must be refused without leaving an output file, even an empty one.
        EXPECT_FALSE(std::filesystem::exists(dir.path("out.wav")));
    }
}

TEST(Settings, ASavedStateRendersLikeTheSettingsItWasSavedFrom) {
    TempDir dir;
    writeAudio(dir.path("in.wav"), testSignal(48000, 2, 0.6, 0.5));
    const std::vector<std::string> sets{"--set", "Reverb=40", "--set", "Delay Sync=1/8", "--set", "Glue On=On",
                                        "--set", "Output=-2"};
    // Each render uses the same input and the same one-second tail limit, so only the extra
    // arguments can make the results differ.
    auto run = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> args{"process", dir.path("in.wav"), "-o", dir.path(out), "-q", "--tail", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = runQuelm(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return readAudio(dir.path(out));
    };
    std::vector<std::string> direct = sets;
    // This run also saves the state it rendered with, to be compared with one saved without any
    // audio.
    direct.insert(direct.end(), {"--save-state", dir.path("used.aupreset")});
    const Audio a = run("direct.wav", direct);
    std::vector<std::string> save{"state", "save", dir.path("saved.aupreset")};
    save.insert(save.end(), sets.begin(), sets.end());
    ASSERT_EQ(runQuelm(save).status, 0);
    const Audio b = run("restored.wav", {"--state", dir.path("saved.aupreset")});
    // A render with default settings serves as control: without it, a and b could be equal merely
    // because the settings had no effect.
    const Audio plain = run("plain.wav", {});

    // The files must match byte for byte, so rendering may not alter the state that gets saved.
    EXPECT_EQ(readText(dir.path("used.aupreset")), readText(dir.path("saved.aupreset")));
    ASSERT_EQ(a.frames(), b.frames());
    // Vector comparison covers channel count, lengths and each sample exactly, with no tolerance.
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_NE(a.channels, plain.channels);
}

TEST(Settings, AStateOfAnotherComponentOrNoStateAtAllIsRefusedInWords) {
    TempDir dir;
    writeAudio(dir.path("in.wav"), testSignal(48000, 1, 0.2, 0.2));
    // The foreign state starts as a genuine one, so it parses well and differs in a single value.
    ASSERT_EQ(runQuelm({"state", "save", dir.path("ours.aupreset")}).status, 0);
    std::string foreign = readText(dir.path("ours.aupreset"));
    const auto at = foreign.find("<key>subtype</key>");
    ASSERT_NE(at, std::string::npos);
    // The 9 skips the characters of "<integer>", so value points at the first digit. The
    // replacement stops before "</integer>", which leaves the property list well formed.
    const auto value = foreign.find("<integer>", at) + 9;
    foreign.replace(value, foreign.find("</integer>", value) - value, "1953719668");  // another subtype
    std::ofstream(dir.path("foreign.aupreset")) << foreign;
    std::ofstream(dir.path("junk.aupreset")) << "not a property list";

    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"foreign.aupreset", {"foreign.aupreset", "not a state of QUELM", "invalid property value"}},
        {"junk.aupreset", {"junk.aupreset", "not a property list"}},
        {"missing.aupreset", {"missing.aupreset", "cannot read"}},
    };
    for (const auto& [file, words] : cases) {
        const RunResult r = runQuelm({"process", dir.path("in.wav"), "-o", dir.path("out.wav"), "--state", dir.path(file)});
        // A bad state file gives 3, like an unreadable input, and not the 2 of a wrong --set.
        EXPECT_EQ(r.status, 3) << file;
        for (const auto& w : words) EXPECT_TRUE(contains(r.err, w)) << "missing \"" << w << "\" in: " << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.path("out.wav")));
    }
}

}  // namespace
}  // namespace hosttest
