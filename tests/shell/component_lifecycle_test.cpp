// The instance lifecycle as a host drives it: defaults of a new instance,
// the channel pairs Initialize accepts, a second Initialize, Reset, and the
// selector table behind Lookup.
#include <dlfcn.h>

#include "shell/param_table.h"
#include "tests/shell/component_fixture.h"

namespace {

using namespace qmhost;

// Walks an instance through open, Initialize, render and Reset, and checks the status each step
// returns as well as the state it leaves behind. Tests that need an uninitialized unit use the
// plain Host and configure it by hand; the running-state test uses the Host that is already
// initialized. The last test goes below the AudioUnit calls: it takes the factory from the loaded
// library and questions the plug-in record directly.
TEST(Lifecycle, NewInstanceReportsItsDefaultsBeforeInitialize) {
    Host h;
    Float64 rate = 0;
    EXPECT_EQ(h.get(kAudioUnitProperty_SampleRate, kAudioUnitScope_Global, rate), noErr);
    EXPECT_EQ(rate, 48000.0);
    UInt32 maxFrames = 0;
    EXPECT_EQ(h.get(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, maxFrames), noErr);
    EXPECT_EQ(maxFrames, 1156u);
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
        AudioStreamBasicDescription f{};
        EXPECT_EQ(h.get(kAudioUnitProperty_StreamFormat, scope, f), noErr);
        EXPECT_EQ(f.mChannelsPerFrame, 2u);
        EXPECT_EQ(f.mSampleRate, 48000.0);
    }
    for (int id = 0; id < kParamCount; ++id) EXPECT_EQ(h.param(id), kParams[id].defaultValue) << kParams[id].name;
    // Starts at a value no latency can have, so a get that succeeds without writing would not pass
    // for 0.0.
    Float64 latency = -1;
    EXPECT_EQ(h.get(kAudioUnitProperty_Latency, kAudioUnitScope_Global, latency), noErr);
    EXPECT_EQ(latency, 0.0);
    Stereo out;
    EXPECT_EQ(h.render(64, out), kAudioUnitErr_Uninitialized);
}

TEST(Lifecycle, InitializeAcceptsTheThreeChannelPairsAndRefusesStereoToMono) {
    struct Case {
        UInt32 in, out;
        OSStatus status;
    };
    for (const Case c : {Case{1, 1, noErr}, Case{1, 2, noErr}, Case{2, 2, noErr},
                         Case{2, 1, kAudioUnitErr_FormatNotSupported}}) {
        SCOPED_TRACE(testing::Message() << c.in << " in, " << c.out << " out");
        // Each pair needs a fresh instance, because the formats are locked once Initialize has
        // succeeded.
        Host h;
        ASSERT_EQ(h.setFormat(kAudioUnitScope_Input, c.in, 48000), noErr);
        // For the 2 in, 1 out case both format calls still succeed; it is Initialize that judges
        // the pair.
        ASSERT_EQ(h.setFormat(kAudioUnitScope_Output, c.out, 48000), noErr);
        ASSERT_EQ(h.attachInput(), noErr);
        EXPECT_EQ(AudioUnitInitialize(h.unit), c.status);
        Stereo out;
        EXPECT_EQ(h.render(64, out, c.out), c.status == noErr ? noErr : kAudioUnitErr_Uninitialized);
        if (c.status != noErr) {
            // Still open to a format change, and then it initializes.
            EXPECT_EQ(h.setFormat(kAudioUnitScope_Output, 2, 48000), noErr);
            EXPECT_EQ(AudioUnitInitialize(h.unit), noErr);
        }
    }
}

// The output of the next `frames` of silence: what is still under way in
// the latency and the effects.
double tailRms(Host& h, UInt32 frames) {
    Stereo out;
    // The read position is kept, so after a burst of 4800 frames the source becomes 4800 + 1024
    // zeros and the unit pulls the zeros that follow the burst.
    h.input.left.assign(h.input.position + frames, 0.0f);
    h.input.right.clear();
    double sum = 0;
    EXPECT_EQ(h.render(frames, out), noErr);
    for (float v : out.left) sum += double(v) * v;
    return std::sqrt(sum / frames);
}

TEST(Lifecycle, SecondInitializeKeepsTheRunningStateAndResetClearsIt) {
    Host h(2, 2);
    PropertyCalls calls;
    ASSERT_EQ(AudioUnitAddPropertyListener(h.unit, kAudioUnitProperty_Latency, &PropertyCalls::proc, &calls), noErr);
    Stereo burst{std::vector<float>(4800, 0.0f), {}};
    for (size_t i = 0; i < burst.left.size(); ++i) burst.left[i] = 0.5f * float(std::sin(0.07 * double(i)));
    h.process(burst);

    EXPECT_EQ(AudioUnitInitialize(h.unit), noErr);  // already initialized: nothing happens
    EXPECT_EQ(calls.count(kAudioUnitProperty_Latency), 0);
    // The normal latency at 48000 Hz is 568 frames, so the first 568 of these 1024 frames still
    // carry the end of the burst although the input is already silent.
    const double ringing = tailRms(h, 1024);
    EXPECT_GT(ringing, 1e-4) << "the running state survives a second Initialize";

    EXPECT_EQ(AudioUnitReset(h.unit, kAudioUnitScope_Global, 0), noErr);
    EXPECT_LT(tailRms(h, 1024), 1e-6) << "Reset clears the latency line and the effects";
}

TEST(Lifecycle, ResetBeforeInitializeChangesNothing) {
    Host h;
    ASSERT_EQ(h.setParam(5, 40.0f), noErr);
    EXPECT_EQ(AudioUnitReset(h.unit, kAudioUnitScope_Global, 0), noErr);
    EXPECT_EQ(h.param(5), 40.0f);
    Stereo out;
    EXPECT_EQ(h.render(64, out), kAudioUnitErr_Uninitialized);
}

TEST(Lifecycle, LookupHandsOutTheSupportedSelectorsOnly) {
    ASSERT_NE(quelmComponent(), nullptr);
    Host loaded;  // the platform has loaded the bundle's library by now
    // RTLD_NOLOAD gives a handle only if the library is already in the process, which is why an
    // instance is opened first. The handle counts as a reference, and the dlclose below returns
    // it.
    void* library = dlopen(QUELM_BUNDLE "/Contents/MacOS/Quelm.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto factory = reinterpret_cast<AudioComponentFactoryFunction>(dlsym(library, "QuelmFactory"));
    ASSERT_NE(factory, nullptr);
    AudioComponentPlugInInterface* plugin = factory(&kQuelm);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->reserved, nullptr);
    // The loop runs past both ends of the range 1 to 18, so selectors that are negative, zero or
    // too large must come back null as well as 8, 12 and 13.
    for (SInt16 selector = -2; selector <= 20; ++selector) {
        const bool supported = selector >= 1 && selector <= 18 && selector != 8 && selector != 12 && selector != 13;
        EXPECT_EQ(plugin->Lookup(selector) != nullptr, supported) << "selector " << selector;
    }
    EXPECT_EQ(plugin->Close(plugin), noErr);  // a record that was never opened
    dlclose(library);
}

}  // namespace
