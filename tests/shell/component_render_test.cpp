// The render cycle through AudioUnitRender: argument errors, the three
// channel layouts, null output pointers, a missing or failing input, render
// notifications and their flags, the host tempo, NaN input and the meters.
#include <limits>

#include "tests/shell/component_fixture.h"
#include "tests/support/synthetic_voice.h"

namespace {

using namespace qmhost;

// Half a second of a sung A3 at a moderate level.
std::vector<float> voice(double seconds = 0.5, double peak = 0.4) {
    const auto v = qmtest::syntheticVoice(qmtest::heldNote(57), seconds, 48000.0,
                                          qmtest::VoiceShape{}.withVibrato(5.0, 20).withPeak(peak));
    return std::vector<float>(v.begin(), v.end());
}

// Counts notification calls and keeps the flags each one saw.
struct NotifyLog {
    std::vector<AudioUnitRenderActionFlags> flags;
    static OSStatus proc(void* refCon, AudioUnitRenderActionFlags* ioFlags, const AudioTimeStamp*, UInt32, UInt32,
                         AudioBufferList*) {
        static_cast<NotifyLog*>(refCon)->flags.push_back(*ioFlags);
        return noErr;
    }
};

TEST(Render, ArgumentErrorsReturnAtOnceWithoutNotificationsOrWrites) {
    Host h(2, 2);
    NotifyLog log;
    ASSERT_EQ(AudioUnitAddRenderNotify(h.unit, &NotifyLog::proc, &log), noErr);
    // A failed pull leaves an error the argument checks must not overwrite.
    h.input.status = -1234;
    Stereo out;
    ASSERT_EQ(h.render(64, out), -1234);
    h.input.status = noErr;
    log.flags.clear();

    std::vector<float> left(1157, 7.0f), right(1157, 7.0f);
    HostBufferList list{2, {{1, 1157 * 4, left.data()}, {1, 1157 * 4, right.data()}}};
    HostBufferList one{1, {{1, 64 * 4, left.data()}, {}}};
    AudioTimeStamp ts{};
    EXPECT_EQ(AudioUnitRender(h.unit, nullptr, &ts, 0, 1157, list.get()), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(AudioUnitRender(h.unit, nullptr, &ts, 1, 64, list.get()), kAudioUnitErr_InvalidElement);
    EXPECT_EQ(AudioUnitRender(h.unit, nullptr, &ts, 0, 64, nullptr), kAudio_ParamError);
    EXPECT_EQ(AudioUnitRender(h.unit, nullptr, &ts, 0, 64, one.get()), kAudio_ParamError);
    ASSERT_EQ(AudioUnitUninitialize(h.unit), noErr);
    EXPECT_EQ(AudioUnitRender(h.unit, nullptr, &ts, 0, 64, list.get()), kAudioUnitErr_Uninitialized);

    EXPECT_TRUE(log.flags.empty());
    for (size_t i = 0; i < left.size(); ++i) ASSERT_TRUE(left[i] == 7.0f && right[i] == 7.0f) << i;
    OSStatus last = 0;
    EXPECT_EQ(h.get(kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, last), noErr);
    EXPECT_EQ(last, -1234);
}

// The same voice through each channel layout: a mono input feeds both
// channels, and a mono output is the left half of the stereo result.
TEST(Render, ChannelLayoutsShareOneStereoPath) {
    const std::vector<float> v = voice();
    Host stereo(2, 2), monoToStereo(1, 2), mono(1, 1);
    const Stereo both = stereo.process({v, v});
    const Stereo fromMono = monoToStereo.process({v, {}});
    const Stereo monoOut = mono.process({v, {}}, 1);
    ASSERT_EQ(both.left.size(), v.size());
    EXPECT_EQ(fromMono.left, both.left);
    EXPECT_EQ(fromMono.right, both.right);
    EXPECT_EQ(monoOut.left, both.left);
    EXPECT_GT(*std::max_element(both.left.begin(), both.left.end()), 0.05f) << "the voice came through";

    // A stereo input uses its right channel: a quieter right input gives a
    // quieter right output.
    std::vector<float> quiet(v.size());
    for (size_t i = 0; i < v.size(); ++i) quiet[i] = 0.25f * v[i];
    Host stereo2(2, 2);
    const Stereo uneven = stereo2.process({v, quiet});
    auto energy = [](const std::vector<float>& x) {
        double e = 0;
        for (float s : x) e += double(s) * s;
        return e;
    };
    EXPECT_LT(energy(uneven.right), 0.5 * energy(both.right));
}

TEST(Render, NullOutputPointersAreServedFromTheInstancesBuffers) {
    const std::vector<float> v = voice(0.05);
    Host reference(2, 2), h(2, 2);
    reference.input.left = h.input.left = v;
    Stereo expected;
    ASSERT_EQ(reference.render(512, expected), noErr);

    HostBufferList list{2, {{1, 0, nullptr}, {1, 0, nullptr}}};
    ASSERT_EQ(h.renderList(512, list.get()), noErr);
    for (int b = 0; b < 2; ++b) {
        ASSERT_NE(list.mBuffers[b].mData, nullptr);
        EXPECT_EQ(list.mBuffers[b].mDataByteSize, 512u * 4);
        const auto* data = static_cast<const float*>(list.mBuffers[b].mData);
        const std::vector<float>& want = b == 0 ? expected.left : expected.right;
        EXPECT_EQ(std::vector<float>(data, data + 512), want) << "channel " << b;
    }
}

TEST(Render, NoInputOrAFailingPullIsReportedAndFlaggedToTheNotifications) {
    Host h;
    ASSERT_EQ(AudioUnitInitialize(h.unit), noErr);  // no input attached
    NotifyLog log;
    ASSERT_EQ(AudioUnitAddRenderNotify(h.unit, &NotifyLog::proc, &log), noErr);
    AudioUnitRenderActionFlags flags = kAudioUnitRenderAction_OutputIsSilence;
    Stereo out;
    EXPECT_EQ(h.render(256, out, 2, &flags), kAudioUnitErr_NoConnection);
    ASSERT_EQ(log.flags.size(), 2u);
    EXPECT_EQ(log.flags[0], kAudioUnitRenderAction_PreRender | kAudioUnitRenderAction_OutputIsSilence);
    EXPECT_EQ(log.flags[1], 264u | kAudioUnitRenderAction_OutputIsSilence);
    OSStatus last = 0;
    EXPECT_EQ(h.get(kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, last), noErr);
    EXPECT_EQ(last, kAudioUnitErr_NoConnection);
    EXPECT_EQ(h.get(kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, last), noErr);
    EXPECT_EQ(last, 0) << "read and cleared";

    // A failing input callback: its status, the error flag, no output written,
    // and the meters do not move.
    ASSERT_EQ(h.attachInput(), noErr);
    h.input.status = -50;
    h.input.left.assign(256, 0.5f);
    h.meters();
    log.flags.clear();
    std::vector<float> left(256, 7.0f), right(256, 7.0f);
    HostBufferList list{2, {{1, 1024, left.data()}, {1, 1024, right.data()}}};
    EXPECT_EQ(h.renderList(256, list.get()), -50);
    EXPECT_EQ(log.flags, (std::vector<AudioUnitRenderActionFlags>{4u, 264u}));
    EXPECT_EQ(left, std::vector<float>(256, 7.0f));
    const Meters m = h.meters();
    EXPECT_EQ(m.slot[0], 0.0f);
    EXPECT_EQ(m.slot[17], 0.0f) << "the engine did not run";

    // Then a good render: flags without the error bit, notifications in order.
    h.input.status = noErr;
    log.flags.clear();
    EXPECT_EQ(h.render(256, out), noErr);
    EXPECT_EQ(log.flags, (std::vector<AudioUnitRenderActionFlags>{4u, 8u}));
}

// The host reports its tempo; the echo of the delay (mixed fully wet, a
// quarter note) lands one beat after a click, or after the half second of
// 120 bpm when the tempo lies outside 40..240.
struct TempoHost {
    Float64 bpm;
    static OSStatus beatAndTempo(void* userData, Float64* beat, Float64* tempo) {
        EXPECT_EQ(*beat, 0.0);
        EXPECT_EQ(*tempo, 120.0);
        *tempo = static_cast<TempoHost*>(userData)->bpm;
        return noErr;
    }
};

double echoSeconds(Float64 bpm) {
    Host h(1, 2);
    TempoHost tempo{bpm};
    HostCallbackInfo callbacks{};
    callbacks.hostUserData = &tempo;
    callbacks.beatAndTempoProc = &TempoHost::beatAndTempo;
    EXPECT_EQ(h.set(kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, callbacks), noErr);
    const std::pair<int, float> settings[] = {{0, 0}, {4, 0}, {7, 100}, {8, 0}, {10, 0}, {11, 0}};
    for (auto [id, value] : settings) EXPECT_EQ(h.setParam(id, value), noErr);
    // A 5 ms burst after 0.3 s, once the delay time has glided to the tempo.
    const size_t clickAt = 14400;
    Stereo in{std::vector<float>(clickAt + 48000 * 2, 0.0f), {}};
    for (size_t i = 0; i < 240; ++i) in.left[clickAt + i] = 0.5f * float(std::sin(2 * 3.14159265 * 1000 * double(i) / 48000));
    const Stereo out = h.process(in);
    float peak = 0;
    for (float s : out.left) peak = std::max(peak, std::fabs(s));
    for (size_t i = clickAt; i < out.left.size(); ++i)
        if (std::fabs(out.left[i]) > 0.3f * peak) return double(i - clickAt - 568) / 48000.0;
    return -1;
}

TEST(Render, HostTempoTimesTheDelayWithin40To240Bpm) {
    const std::pair<Float64, double> cases[] = {{30, 0.5}, {40, 1.5}, {240, 0.25}, {250, 0.5}};
    for (auto [bpm, seconds] : cases) EXPECT_NEAR(echoSeconds(bpm), seconds, 0.001) << bpm << " bpm";
}

TEST(Render, MetersIgnoreNaNSamplesAndEmptyBlocks) {
    Host h(2, 2);
    h.input.left.assign(512, 0.25f);
    for (size_t i = 0; i < 512; i += 7) h.input.left[i] = std::numeric_limits<float>::quiet_NaN();
    h.input.right.assign(512, -0.125f);
    Stereo out;
    ASSERT_EQ(h.render(512, out), noErr);
    const Meters m = h.meters();
    EXPECT_EQ(m.slot[0], 0.25f);
    EXPECT_EQ(m.slot[1], 0.125f);
    for (int i = 0; i < 18; ++i) EXPECT_FALSE(std::isnan(m.slot[i])) << "slot " << i;
    EXPECT_GE(m.slot[17], 0.0001f) << "key detection ran";

    // A block of no frames: status 0, the peaks stay where they were.
    h.input.left.assign(h.input.position + 64, 0.5f);
    ASSERT_EQ(h.render(64, out), noErr);
    ASSERT_EQ(h.render(0, out), noErr);
    const Meters after = h.meters();
    EXPECT_EQ(after.slot[0], 0.5f);
    const Meters again = h.meters();
    for (int i = 0; i < 18; ++i) EXPECT_EQ(again.slot[i], 0.0f) << "slot " << i << " of a second read";
}

// The output meters hold the largest absolute sample the host received
// since the last read, for every channel, at block lengths that fill the
// chain's chunks and vector loops in different ways, with the bypass
// crossfading in, fully in and out again.
TEST(Render, OutputMetersAreTheLargestOutputSampleSinceTheLastRead) {
    const UInt32 blocks[] = {1, 7, 32, 64, 67, 512};
    for (const UInt32 block : blocks) {
        Host h(2, 2);
        ASSERT_EQ(h.attachInput(), noErr);
        h.input.left.resize(48000);
        h.input.right.resize(48000);
        for (size_t i = 0; i < h.input.left.size(); ++i) {
            h.input.left[i] = 0.6f * float(std::sin(2 * 3.14159265 * 220 * double(i) / 48000));
            h.input.right[i] = -0.8f * h.input.left[i];
        }
        h.meters();
        float want[2] = {0.0f, 0.0f};
        Stereo out;
        for (UInt32 done = 0, k = 0; done < 24000; done += block, ++k) {
            // The bypass from 6000 to 12000 frames: its 10 ms crossfades in
            // and out, and the dry signal alone in between.
            if (done / 6000 != (done + block) / 6000) {
                const UInt32 bypass = (done + block) / 6000 == 1 ? 1 : 0;
                ASSERT_EQ(h.set(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, bypass), noErr);
            }
            ASSERT_EQ(h.render(block, out), noErr);
            for (UInt32 i = 0; i < block; ++i) {
                want[0] = std::max(want[0], std::fabs(out.left[i]));
                want[1] = std::max(want[1], std::fabs(out.right[i]));
            }
            if (k % 5 == 4) {
                const Meters m = h.meters();
                ASSERT_EQ(m.slot[2], want[0]) << block << "-frame blocks, at " << done;
                ASSERT_EQ(m.slot[3], want[1]) << block << "-frame blocks, at " << done;
                want[0] = want[1] = 0.0f;
            }
        }
    }
}

}  // namespace
