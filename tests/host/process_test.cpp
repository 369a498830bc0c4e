// quelm process on generated files: length and tail, latency compensation,
// bypass transparency, formats, channel counts, failures that leave nothing
// behind, Ctrl-C, and parallel files.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <csignal>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/host/host_fixture.h"

namespace hosttest {
namespace {

// Drives the built program from outside and judges it by exit status, JSON report, error text and
// the audio files it leaves. A test generates a signal with known length and burst, writes it into
// a fresh folder, runs quelm there, and stops on an unexpected status before reading any output.
// The helpers below then reduce the decoded samples to one number: a peak, a difference or a
// position. Where output must equal input, --bypass takes the effect out, so a remaining
// difference comes from latency handling, block splitting, channel picking or format conversion.
constexpr double kQuiet = 3.1622776601683795e-5;  // -90 dBFS

// The end is clipped to each channel's length, and an empty range gives 0.
float largest(const Audio& a, std::size_t from, std::size_t to) {
    float m = 0;
    for (const auto& ch : a.channels)
        for (std::size_t i = from; i < to && i < ch.size(); ++i) m = std::max(m, std::fabs(ch[i]));
    return m;
}

// Largest |a[i] - b[i + shift]| over a's frames, every channel.
double largestDifference(const Audio& a, const Audio& b, std::size_t shift = 0) {
    // b is indexed without a bounds check, so it needs at least a's channels and a.frames() +
    // shift frames. Callers assert sizes first so that a wrong length fails as a test instead of
    // reading past the end.
    double d = 0;
    for (std::size_t c = 0; c < a.channels.size(); ++c)
        for (std::size_t i = 0; i < a.frames(); ++i)
            d = std::max(d, double(std::fabs(a.channels[c][i] - b.channels[c][i + shift])));
    return d;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    // Stream buffer iterators keep whitespace and line ends as they are; a file that cannot be
    // opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Process, OutputIsTheInputPlusATailThatEndsAfter100msOfQuiet) {
    TempDir dir;
    // One second at 48 kHz is 48000 frames; the last 0.2 s are silent, and they still count as
    // input, not as tail.
    writeAudio(dir.path("in.wav"), testSignal(48000, 2, 1.0, 0.8));
    const RunResult r = runQuelm({"process", dir.path("in.wav"), "-o", dir.path("out.wav"), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio out = readAudio(dir.path("out.wav"));
    const double tail = jsonNumber(r.out, "tailFrames");
    EXPECT_EQ(jsonNumber(r.out, "inputFrames"), 48000);
    EXPECT_EQ(double(out.frames()), 48000 + tail);
    EXPECT_EQ(jsonNumber(r.out, "outputFrames"), double(out.frames()));
    // Reverb and echoes go on after the input: the tail is rendered, not cut,
    // and ends exactly when the output has been below -90 dBFS for 100 ms.
    ASSERT_GT(tail, 4800);
    // 100 ms at 48 kHz is 4800 frames. The assertion above keeps this window wholly inside the
    // tail, so the input's own silence cannot satisfy it.
    EXPECT_LT(largest(out, out.frames() - 4800, out.frames()), kQuiet);
    // The single frame before the window must still reach the threshold on some channel. With the
    // check above this fixes the end to the sample: stopping one frame later would put a quiet
    // frame here.
    EXPECT_GE(largest(out, out.frames() - 4801, out.frames() - 4800), kQuiet);

    // --tail caps it; --tail 0 gives the input's length.
    for (const auto& [limit, frames] : {std::pair{"0.25", 48000 + 12000}, std::pair{"0", 48000}}) {
        // 0.25 s is 12000 frames, so 60000 are expected in all. That exact figure also needs the
        // uncapped tail to last at least 12000 frames, otherwise the quiet rule would end the file
        // first.
        const RunResult capped = runQuelm({"process", dir.path("in.wav"), "-o", dir.path("capped.wav"), "--tail", limit, "-q"});
        ASSERT_EQ(capped.status, 0) << capped.err;
        EXPECT_EQ(readAudio(dir.path("capped.wav")).frames(), std::size_t(frames)) << "--tail " << limit;
    }
}

TEST(Process, BypassWithCompensationGivesTheInputBackSampleForSample) {
    struct Case {
        int rate, channels;
        const char* block;
    };
    // None of the block sizes divides its input length: 24000 frames leave 448 over at 512, 22050
    // leave 35 over at 37, and 48000 leave 2944 over at 4096. A mistake with a short final block
    // would show.
    for (const Case c : {Case{48000, 2, "512"}, Case{44100, 1, "37"}, Case{96000, 2, "4096"}}) {
        TempDir dir;
        const Audio in = testSignal(c.rate, c.channels, 0.5, 0.5);
        writeAudio(dir.path("in.wav"), in);
        const RunResult r = runQuelm({"process", dir.path("in.wav"), "-o", dir.path("out.wav"), "--bypass", "--tail", "0",
                                      "--block", c.block, "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio out = readAudio(dir.path("out.wav"));
        // Both sizes must match before the comparison, which walks the input's frames and channels
        // and indexes the output with them.
        ASSERT_EQ(out.frames(), in.frames());
        ASSERT_EQ(out.channels.size(), in.channels.size());
        // Just below the 0.5 peak, neighbouring floats lie about 3e-8 apart, so the limit admits a
        // few rounding steps but no audible change.
        EXPECT_LE(largestDifference(in, out), 1e-7) << c.rate << " Hz, block " << c.block;
    }
}

TEST(Process, WithoutCompensationTheOutputIsDelayedByTheReportedLatency) {
    TempDir dir;
    const Audio in = testSignal(48000, 2, 0.5, 0.5);
    writeAudio(dir.path("in.wav"), in);
    // No --tail 0 here: the delayed copy needs room after the input's 24000 frames, and the last
    // input sample lands 568 frames later.
    const RunResult r = runQuelm({"process", dir.path("in.wav"), "-o", dir.path("out.wav"), "--bypass", "--no-compensate", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t latency = std::size_t(jsonNumber(r.out, "latencySamples"));
    EXPECT_EQ(latency, 568u);
    const Audio out = readAudio(dir.path("out.wav"));
    ASSERT_GE(out.frames(), in.frames() + latency);
    // The test signal is loud from its first sample, so exact zeros up to here are delay and not a
    // soft start.
    EXPECT_EQ(largest(out, 0, latency), 0.0f);
    EXPECT_LE(largestDifference(in, out, latency), 1e-7);
}

// Sample index of the largest |x| of channel 0 in [from, to).
std::size_t loudestAt(const Audio& a, std::size_t from, std::size_t to) {
    // The strict comparison below keeps the first of equal peaks, and a silent range returns its
    // start.
    std::size_t best = from;
    for (std::size_t i = from; i < to && i < a.frames(); ++i)
        if (std::fabs(a.channels[0][i]) > std::fabs(a.channels[0][best])) best = i;
    return best;
}

TEST(Process, TheTempoGivenReachesThePluginAndTimesTheEcho) {
    TempDir dir;
    // The burst lasts 0.04 s, or 1920 frames, so the dry sound is over long before the earliest
    // echo at 0.4 s.
    writeAudio(dir.path("click.wav"), testSignal(48000, 1, 1.5, 0.04));
    for (const double bpm : {100.0, 150.0}) {
        // Reverb and tuning are off and the gate is at 0, so the output holds little besides the
        // dry burst and its echoes, and the loudest sample in each search range is easy to
        // attribute.
        const RunResult r = runQuelm({"process", dir.path("click.wav"), "-o", dir.path("out.wav"), "--bpm", std::to_string(bpm),
                                      "--set", "Reverb On=Off", "--set", "Tune=Off", "--set", "Gate=0", "--set", "Delay=60",
                                      "--tail", "0", "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio out = readAudio(dir.path("out.wav"));
        // A quarter note later (the default "Delay Sync"), the echo's peak follows the dry one.
        const std::size_t dry = loudestAt(out, 0, 4800), echo = loudestAt(out, 7200, out.frames());
        // At 100 bpm the gap is 60 / 100 = 0.6 s (28800 frames), at 150 bpm 0.4 s (19200). Both
        // lie beyond frame 7200, where the echo search starts, and the tolerance is 240 frames.
        EXPECT_NEAR(double(echo - dry) / 48000, 60 / bpm, 0.005) << bpm << " bpm";
    }
}

TEST(Process, IntegerFormatsKeepTheirBitDepthWithinOneStepOfDither) {
    struct Case {
        int format;
        double step;  // one least significant bit
    };
    for (const Case c : {Case{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0 / 32768}, Case{SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1.0 / 8388608},
                         Case{SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.0 / 32768}, Case{SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1.0 / 8388608}}) {
        TempDir dir;
        Audio in = testSignal(48000, 2, 0.3, 0.3);
        in.format = c.format;
        const std::string ext = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? ".flac"
                                : (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF ? ".aiff" : ".wav";
        writeAudio(dir.path("in" + ext), in);
        // Writing to an integer format already rounds the samples. Comparing with the float signal
        // would mix that rounding into the difference measured below.
        const Audio written = readAudio(dir.path("in" + ext));  // the quantised input
        // With -d the output keeps the input's file name inside a folder that does not exist yet,
        // hence the path out/in plus extension read below.
        const RunResult r = runQuelm({"process", dir.path("in" + ext), "-d", dir.path("out"), "--bypass", "--tail", "0", "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio out = readAudio(dir.path("out/in" + ext));
        EXPECT_EQ(out.format, c.format) << std::hex << c.format;
        ASSERT_EQ(out.frames(), written.frames());
        // Dithered, not truncated: some samples move, none by more than one step.
        EXPECT_LE(largestDifference(written, out), c.step * 1.0001) << std::hex << c.format;
        // Integer samples differ by whole steps, so the largest difference must be one step: 0
        // would mean no dither, 2 too much. The factors 0.9999 and 1.0001 only absorb
        // floating-point error.
        EXPECT_GT(largestDifference(written, out), c.step * 0.9999) << std::hex << c.format;
    }
}

TEST(Process, MoreThanTwoChannelsAreRefusedUnlessTwoArePicked) {
    TempDir dir;
    const Audio in = testSignal(48000, 3, 0.3, 0.3);
    writeAudio(dir.path("in.wav"), in);
    const RunResult refused = runQuelm({"process", dir.path("in.wav"), "-o", dir.path("out.wav")});
    EXPECT_EQ(refused.status, 3);
    EXPECT_TRUE(contains(refused.err, "in.wav") && contains(refused.err, "3 channels") && contains(refused.err, "--channels"))
        << refused.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path("out.wav")));

    // Channel numbers count from 1 and keep the order given: "3,1" makes input channel 3 the left
    // output and channel 1 the right. Asking for them in reverse shows that the order is not
    // normalised.
    const RunResult picked = runQuelm({"process", dir.path("in.wav"), "-o", dir.path("out.wav"), "--channels", "3,1",
                                       "--bypass", "--tail", "0", "-q"});
    ASSERT_EQ(picked.status, 0) << picked.err;
    const Audio out = readAudio(dir.path("out.wav"));
    ASSERT_EQ(out.channels.size(), 2u);
    Audio expected = in;
    expected.channels = {in.channels[2], in.channels[0]};
    EXPECT_LE(largestDifference(expected, out), 1e-7);
}

TEST(Process, FailuresNameTheFileAndLeaveNoOutputBehind) {
    TempDir dir;
    writeAudio(dir.path("in.wav"), testSignal(48000, 1, 0.2, 0.2));
    Audio slow = testSignal(4000, 1, 0.2, 0.2);
    writeAudio(dir.path("slow.wav"), slow);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before quelm opens it.
    std::ofstream(dir.path("junk.wav")) << "not audio";
    std::ofstream(dir.path("old.wav")) << "an earlier result";

    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> words;
    };
    // The statuses separate the causes: 2 for a wrong command line, 3 for an input that cannot be
    // read, 4 for a sample rate the component does not accept.
    const Case cases[] = {
        {{dir.path("slow.wav"), "-o", dir.path("old.wav")}, 4, {"slow.wav", "4000 Hz", "format not supported"}},
        {{dir.path("junk.wav"), "-o", dir.path("old.wav")}, 3, {"junk.wav", "cannot read"}},
        {{dir.path("missing.wav"), "-o", dir.path("old.wav")}, 3, {"missing.wav"}},
        {{dir.path("in.wav"), "-o", dir.path("in.wav")}, 2, {"in.wav", "overwrite the input"}},
        {{dir.path("in.wav"), "-o", dir.path("old.wav"), "--block", "5000"}, 2, {"--block"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"process"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runQuelm(args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        for (const auto& w : c.words) EXPECT_TRUE(contains(r.err, w)) << "missing \"" << w << "\" in: " << r.err;
        EXPECT_EQ(readText(dir.path("old.wav")), "an earlier result");
        // The four are in.wav, slow.wav, junk.wav and old.wav. The listing includes hidden names,
        // so a leftover temporary file would raise the count.
        EXPECT_EQ(dir.files().size(), 4u) << "a file was left behind";
    }
    // One case named in.wav as its own output; its 0.2 s (9600 frames) must have survived.
    EXPECT_EQ(readAudio(dir.path("in.wav")).frames(), 9600u);
}

TEST(Process, CtrlCStopsAtABlockAndRemovesThePartialOutput) {
    TempDir dir;
    // 60 s in blocks of 64 frames is 45000 blocks, which keeps the process busy long enough to be
    // interrupted midway.
    writeAudio(dir.path("long.wav"), testSignal(48000, 2, 60.0, 60.0));
    const pid_t pid = startQuelm({"process", dir.path("long.wav"), "-o", dir.path("out.wav"), "--block", "64"},
                                 dir.path("stdout"), dir.path("stderr"));
    // Wait until it writes (its temporary file exists), then interrupt.
    bool writing = false;
    for (int i = 0; i < 1000 && !writing; ++i) {
        // rfind with position 0 is a prefix test, so the temporary file is recognised whatever
        // suffix follows its name.
        for (const auto& name : dir.files()) writing = writing || name.rfind(".out.wav", 0) == 0;
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(writing);
    kill(pid, SIGINT);
    // 130 is 128 + 2, the shell convention for a process ended by SIGINT.
    EXPECT_EQ(waitQuelm(pid), 130);
    EXPECT_TRUE(contains(readText(dir.path("stderr")), "interrupted"));
    auto files = dir.files();
    // Directory order is unspecified, so the names are sorted before the exact comparison. The two
    // captured streams live in the same folder and belong to the expected list.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"long.wav", "stderr", "stdout"}));
}

TEST(Process, FilesInParallelComeOutAsOneAtATime) {
    TempDir dir;
    std::vector<std::string> args{"process"};
    for (int i = 0; i < 3; ++i) {
        const std::string name = "in" + std::to_string(i) + ".wav";
        // The inputs differ so that mixed-up jobs would show: 0.4 s mono at 48 kHz, 0.5 s stereo
        // at 44.1 kHz, and 0.6 s mono at 48 kHz.
        writeAudio(dir.path(name), testSignal(i == 1 ? 44100 : 48000, 1 + i % 2, 0.4 + 0.1 * i, 0.3));
        args.push_back(dir.path(name));
    }
    auto serial = args, parallel = args;
    serial.insert(serial.end(), {"-d", dir.path("serial"), "--jobs", "1", "--tail", "0.5", "-q"});
    parallel.insert(parallel.end(), {"-d", dir.path("parallel"), "--jobs", "3", "--tail", "0.5", "-q"});
    ASSERT_EQ(runQuelm(serial).status, 0);
    ASSERT_EQ(runQuelm(parallel).status, 0);
    for (int i = 0; i < 3; ++i) {
        const std::string name = "in" + std::to_string(i) + ".wav";
        const Audio a = readAudio(dir.path("serial/" + name)), b = readAudio(dir.path("parallel/" + name));
        ASSERT_EQ(a.frames(), b.frames());
        // Exact equality, not a tolerance: running jobs side by side must not change a single
        // sample.
        EXPECT_EQ(largestDifference(a, b), 0.0) << name;
    }
}

}  // namespace
}  // namespace hosttest
