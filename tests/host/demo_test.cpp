// quelm demo end to end: both files written, the report finds the melody's
// key, and an independent pitch tracker hears the output far closer to the
// notes than the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "tests/host/host_fixture.h"
#include "tests/support/synthetic_voice.h"

namespace hosttest {
namespace {

// Median distance in cents from the nearest equal-tempered note, over the
// clearly pitched windows of channel 0 over the 20 s the voice sings.
double medianCentsOff(const Audio& a) {
    const auto& ch = a.channels[0];
    const std::vector<double> x(ch.begin(), ch.begin() + std::ptrdiff_t(std::min<std::size_t>(ch.size(), 20 * 48000)));
    std::vector<double> off;
    for (const qmtest::PitchFrame& f : qmtest::trackPitch(x, a.sampleRate, 0.04, 0.08, 70, 1000)) {
        if (f.hz <= 0 || f.clarity < 0.9) continue;
        const double note = 69 + 12 * std::log2(f.hz / 440);
        off.push_back(std::fabs(note - std::round(note)) * 100);
    }
    if (off.size() < 100) return NAN;  // too little voiced material to judge
    std::nth_element(off.begin(), off.begin() + std::ptrdiff_t(off.size() / 2), off.end());
    return off[off.size() / 2];
}

TEST(Demo, WritesBothFilesFindsTheKeyAndPullsTheSingingOntoTheNotes) {
    TempDir dir;
    const RunResult r = runQuelm({"demo", "-d", dir.path(), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio in = readAudio(dir.path("demo-in.wav")), out = readAudio(dir.path("demo-out.wav"));
    EXPECT_EQ(in.sampleRate, 48000);
    EXPECT_EQ(in.frames(), 20u * 48000u);
    EXPECT_EQ(out.frames(), in.frames() + std::size_t(jsonNumber(r.out, "tailFrames")));
    EXPECT_TRUE(std::filesystem::exists(dir.path("demo-report.txt")));

    EXPECT_EQ(jsonString(jsonObject(r.out, "suggestedKey"), "name"), "A minor");
    const double before = medianCentsOff(in), after = medianCentsOff(out);
    EXPECT_GT(before, 15.0);
    EXPECT_LT(after, before / 3) << "input " << before << " cents, output " << after << " cents";
    // The plug-in's own measure of the singing agrees with the tracker's on the input.
    EXPECT_NEAR(jsonNumber(r.out, "medianPitchDeviationCents"), before, 8.0);
}

}  // namespace
}  // namespace hosttest
