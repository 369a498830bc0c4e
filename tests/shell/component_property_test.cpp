// The property interface as a host uses it: what the info query says for
// every property, then the effect of each get and set.
#include <limits>

#include "shell/param_table.h"
#include "tests/shell/component_fixture.h"

namespace {

using namespace qmhost;

// Exercises the property calls from the query for size and access through to the effect of each
// set on sound, latency and listeners. Most tests open an unconfigured Host, since rate, formats
// and frame limit are locked by Initialize; those that need audio use the configured one. Refused
// calls are checked along with accepted ones, because hosts act on the exact status code. Strings,
// arrays and URLs that a get returns here belong to the caller and are released by the test.
constexpr AudioUnitScope G = kAudioUnitScope_Global, I = kAudioUnitScope_Input, O = kAudioUnitScope_Output;

TEST(Properties, InfoAnswersEveryPropertyOfTheTable) {
    // Size and writable are compared just for rows that expect noErr; in the other rows they are
    // fillers.
    struct Row {
        AudioUnitPropertyID id;
        AudioUnitScope scope;
        AudioUnitElement element;
        OSStatus status;
        UInt32 size;
        bool writable;
    };
    // Sizes follow from the data: the parameter list is 16 ids of 4 bytes, 64 in all, the channel
    // pairs are 3 of 4 bytes, and the meter snapshot is 18 floats, 72 bytes. The sample rate and
    // the meters answer for odd scopes and elements, while most others check theirs. An id past
    // the end gives InvalidParameter for property 4 but InvalidProperty for property 16, which
    // also refuses parameters without value names.
    const Row rows[] = {
        {0, G, 0, noErr, 8, true},         {0, I, 0, kAudioUnitErr_InvalidScope, 0, false},
        {1, I, 0, noErr, 16, true},        {1, G, 0, kAudioUnitErr_InvalidScope, 0, false},
        {2, O, 5, noErr, 8, true},         {3, G, 0, noErr, 64, false},
        {3, I, 0, noErr, 0, false},        {4, G, 15, noErr, 104, false},
        {4, G, 16, kAudioUnitErr_InvalidParameter, 0, false},
        {4, O, 0, kAudioUnitErr_InvalidScope, 0, false},
        {8, I, 0, noErr, 40, true},        {8, O, 0, noErr, 40, true},
        {8, G, 0, kAudioUnitErr_InvalidScope, 0, false},
        {8, I, 1, kAudioUnitErr_InvalidElement, 0, false},
        {11, O, 0, noErr, 4, false},       {12, G, 0, noErr, 8, false},
        {12, I, 0, kAudioUnitErr_InvalidScope, 0, false},
        {13, G, 0, noErr, 12, false},      {14, G, 0, noErr, 4, true},
        {16, G, 8, noErr, 8, false},       {16, G, 3, kAudioUnitErr_InvalidProperty, 0, false},
        {16, G, 16, kAudioUnitErr_InvalidProperty, 0, false},
        {16, I, 8, kAudioUnitErr_InvalidProperty, 0, false},
        {20, G, 0, noErr, 8, false},       {21, G, 0, noErr, 4, true},
        {22, G, 0, noErr, 4, false},       {23, I, 0, noErr, 16, true},
        {23, O, 0, kAudioUnitErr_InvalidScope, 0, false},
        {27, G, 0, noErr, 40, true},       {31, G, 0, noErr, 16, false},
        {33, G, 0, noErr, 24, false},      {36, G, 0, noErr, 16, true},
        {36, O, 0, kAudioUnitErr_InvalidScope, 0, false},
        {64300, I, 3, noErr, 72, false},   {24, G, 0, kAudioUnitErr_InvalidProperty, 0, false},
        {99999, G, 0, kAudioUnitErr_InvalidProperty, 0, false},
    };
    Host h;
    for (const Row& r : rows) {
        UInt32 size = 0;
        // Starts non-zero, so a query that left the flag unwritten would look writable and fail
        // the read-only rows.
        Boolean writable = 2;
        EXPECT_EQ(AudioUnitGetPropertyInfo(h.unit, r.id, r.scope, r.element, &size, &writable), r.status)
            << "property " << r.id << " scope " << r.scope << " element " << r.element;
        if (r.status != noErr) continue;
        EXPECT_EQ(size, r.size) << "property " << r.id;
        EXPECT_EQ(writable != 0, r.writable) << "property " << r.id;
    }
}

TEST(Properties, GetChecksSizesAndAnswersSizeQueries) {
    Host h;
    Float64 rate = 0;
    // Half of a Float64. The call must fail without touching either the value or the size.
    UInt32 size = 4;
    EXPECT_EQ(AudioUnitGetProperty(h.unit, kAudioUnitProperty_SampleRate, G, 0, &rate, &size),
              kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(rate, 0.0);
    EXPECT_EQ(AudioUnitGetProperty(h.unit, kAudioUnitProperty_SampleRate, G, 0, &rate, nullptr), kAudio_ParamError);
    // A null data pointer turns the call into a size query: it succeeds and only the size is
    // written.
    EXPECT_EQ(AudioUnitGetProperty(h.unit, kAudioUnitProperty_SampleRate, G, 0, nullptr, &size), noErr);
    EXPECT_EQ(size, 8u);

    // The parameter list: sixteen ids in the global scope, empty elsewhere.
    AudioUnitParameterID ids[16] = {};
    size = sizeof ids;
    ASSERT_EQ(AudioUnitGetProperty(h.unit, kAudioUnitProperty_ParameterList, G, 0, ids, &size), noErr);
    for (UInt32 i = 0; i < 16; ++i) EXPECT_EQ(ids[i], i);
    // A marker value: outside the global scope the list is a success with zero bytes, so this must
    // come back unchanged.
    AudioUnitParameterID untouched = 77;
    size = sizeof untouched;
    EXPECT_EQ(AudioUnitGetProperty(h.unit, kAudioUnitProperty_ParameterList, I, 0, &untouched, &size), noErr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(untouched, 77u);

    // Set-only properties.
    AudioUnitConnection c{};
    EXPECT_EQ(h.get(kAudioUnitProperty_MakeConnection, I, c), kAudioUnitErr_InvalidProperty);
    AURenderCallbackStruct cb{};
    EXPECT_EQ(h.get(kAudioUnitProperty_SetRenderCallback, I, cb), kAudioUnitErr_InvalidProperty);

    UInt32 elements = 0;
    Float64 tail = 0;
    AUChannelInfo pairs[3] = {};
    EXPECT_EQ(h.get(kAudioUnitProperty_ElementCount, I, elements), noErr);
    EXPECT_EQ(elements, 1u);
    EXPECT_EQ(h.get(kAudioUnitProperty_TailTime, G, tail), noErr);
    EXPECT_EQ(tail, 0.1);
    // The template takes the whole array as its value type, so the size passed is that of all
    // three pairs.
    EXPECT_EQ(h.get(kAudioUnitProperty_SupportedNumChannels, G, pairs), noErr);
    const std::pair<int, int> expected[3] = {{1, 1}, {1, 2}, {2, 2}};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::make_pair(int(pairs[i].inChannels), int(pairs[i].outChannels)), expected[i]);
}

TEST(Properties, ParameterInfoValueNamesAndTextComeFromTheParameterTable) {
    Host h;
    for (UInt32 id = 0; id < 16; ++id) {
        AudioUnitParameterInfo info{};
        // For this property the element argument carries the parameter id.
        ASSERT_EQ(h.get(kAudioUnitProperty_ParameterInfo, G, info, id), noErr);
        EXPECT_STREQ(info.name, kParams[id].name);
        EXPECT_EQ(text(info.cfNameString), kParams[id].name);
        EXPECT_EQ(info.unit, kParams[id].unit);
        EXPECT_EQ(info.minValue, kParams[id].minValue);
        EXPECT_EQ(info.maxValue, kParams[id].maxValue);
        EXPECT_EQ(info.defaultValue, kParams[id].defaultValue);
        // The lowest set bit, 0x10, is kAudioUnitParameterFlag_CFNameRelease, which makes the
        // caller responsible for releasing cfNameString.
        EXPECT_EQ(info.flags, 0xC8000010u);
        EXPECT_EQ(info.unitName, nullptr);
        EXPECT_EQ(info.clumpID, 0u);
        CFRelease(info.cfNameString);  // the host's, as the flags say
    }

    CFArrayRef names = nullptr;
    ASSERT_EQ(h.get(kAudioUnitProperty_ParameterValueStrings, G, names, 8), noErr);
    ASSERT_EQ(CFArrayGetCount(names), 3);
    EXPECT_EQ(text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(names, 0))), "1/4");
    EXPECT_EQ(text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(names, 1))), "1/8");
    EXPECT_EQ(text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(names, 2))), "1/8D");
    // Only the array is released; the strings read from it were borrowed.
    CFRelease(names);
    EXPECT_EQ(h.get(kAudioUnitProperty_ParameterValueStrings, G, names, 3), kAudioUnitErr_InvalidProperty);

    // Stored first so that the last case below, which passes a null value, has a known current
    // value to format.
    ASSERT_EQ(h.setParam(9, -6.0f), noErr);
    struct Case {
        UInt32 id;
        const float* value;  // null: the current value
        const char* text;
    };
    const float gate = 0.4f, key = 11.7f, input = 0.0f;
    for (const Case c : {Case{11, &gate, "OFF"}, Case{1, &key, "B"}, Case{3, &input, "+0.0 dB"}, Case{9, nullptr, "-6.0 dB"}}) {
        // One record serves both directions: the id and value pointer go in, and the string comes
        // back in the same struct, owned by the caller.
        AudioUnitParameterStringFromValue request{c.id, c.value, nullptr};
        ASSERT_EQ(h.get(kAudioUnitProperty_ParameterStringFromValue, G, request), noErr);
        EXPECT_EQ(text(request.outString), c.text);
        CFRelease(request.outString);
    }
    AudioUnitParameterStringFromValue unknown{16, &gate, nullptr};
    EXPECT_EQ(h.get(kAudioUnitProperty_ParameterStringFromValue, G, unknown), kAudioUnitErr_InvalidParameter);
}

TEST(Properties, RateFormatsAndFrameLimitChangeOnlyWhileUninitialized) {
    Host h;
    PropertyCalls calls;
    // These are the sample rate, the stream format and the frame limit. They share one recorder,
    // so the order of announcements across properties can be checked too.
    for (AudioUnitPropertyID id : {2u, 8u, 14u})
        ASSERT_EQ(AudioUnitAddPropertyListener(h.unit, id, &PropertyCalls::proc, &calls), noErr);

    EXPECT_EQ(h.set(kAudioUnitProperty_SampleRate, G, Float64{44100}), noErr);
    // Both formats carry the rate, so changing it announces the rate first and the stream format
    // after it.
    EXPECT_EQ(calls.ids, (std::vector<AudioUnitPropertyID>{2, 8}));
    AudioStreamBasicDescription f{};
    EXPECT_EQ(h.get(kAudioUnitProperty_StreamFormat, O, f), noErr);
    EXPECT_EQ(f.mSampleRate, 44100.0);
    // 41 is 1 for float, 8 for packed and 32 for non-interleaved.
    EXPECT_EQ(f.mFormatFlags, 41u);
    EXPECT_EQ(f.mBitsPerChannel, 32u);
    // One value lies just under 8000 and one just over 768000. NaN needs its own case because it
    // compares false with both limits.
    for (Float64 bad : {7999.9, 768000.5, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(h.set(kAudioUnitProperty_SampleRate, G, bad), kAudioUnitErr_InvalidPropertyValue) << bad;
    EXPECT_EQ(AudioUnitSetProperty(h.unit, kAudioUnitProperty_SampleRate, G, 0, &f, 4), kAudioUnitErr_InvalidPropertyValue);

    // Formats the chain cannot take. A rate above the sample-rate property's
    // limit is refused here too: the engine would allocate for it.
    auto withChannels = [](UInt32 n) { return Host::format(n, 48000); };
    // Seven copies of an accepted format, each then spoiled in a single field, so a failure names
    // the field that was let through.
    std::vector<AudioStreamBasicDescription> bad(7, Host::format(2, 48000));
    bad[0] = withChannels(3);
    bad[1].mBitsPerChannel = 16;
    bad[2].mFormatFlags &= ~UInt32(kAudioFormatFlagIsNonInterleaved);
    bad[3].mFormatID = fourCC("aac ");
    bad[4].mSampleRate = 7999;
    bad[5].mSampleRate = 768001;
    bad[6].mSampleRate = std::numeric_limits<double>::quiet_NaN();
    for (size_t i = 0; i < bad.size(); ++i)
        EXPECT_EQ(h.set(kAudioUnitProperty_StreamFormat, I, bad[i]), kAudioUnitErr_FormatNotSupported) << "format " << i;
    // The format itself is acceptable in this call and the next, so the refusal comes from the
    // element and then from the scope.
    EXPECT_EQ(h.set(kAudioUnitProperty_StreamFormat, I, Host::format(2, 48000), 1), kAudioUnitErr_InvalidElement);
    EXPECT_EQ(h.set(kAudioUnitProperty_StreamFormat, G, Host::format(2, 48000)), kAudioUnitErr_InvalidScope);
    // One byte short of the 40-byte format record.
    EXPECT_EQ(AudioUnitSetProperty(h.unit, kAudioUnitProperty_StreamFormat, I, 0, &f, 39), kAudioUnitErr_InvalidPropertyValue);

    // One rate for both scopes; channels per scope.
    calls.ids.clear();
    // Moves the common rate to 96000, which the output format then reports too, while its 2
    // channels stay. Unlike a set of the sample rate itself, this announces property 8 alone.
    EXPECT_EQ(h.setFormat(I, 1, 96000), noErr);
    EXPECT_EQ(calls.ids, (std::vector<AudioUnitPropertyID>{8}));
    EXPECT_EQ(h.get(kAudioUnitProperty_StreamFormat, O, f), noErr);
    EXPECT_EQ(f.mSampleRate, 96000.0);
    EXPECT_EQ(f.mChannelsPerFrame, 2u);
    EXPECT_EQ(h.get(kAudioUnitProperty_StreamFormat, I, f), noErr);
    EXPECT_EQ(f.mChannelsPerFrame, 1u);

    // The frame limit: the current value is no change, zero is refused.
    calls.ids.clear();
    EXPECT_EQ(h.set(kAudioUnitProperty_MaximumFramesPerSlice, G, UInt32{1156}), noErr);
    EXPECT_EQ(h.set(kAudioUnitProperty_MaximumFramesPerSlice, G, UInt32{0}), kAudioUnitErr_InvalidPropertyValue);
    EXPECT_TRUE(calls.ids.empty());
    EXPECT_EQ(h.set(kAudioUnitProperty_MaximumFramesPerSlice, G, UInt32{512}), noErr);
    EXPECT_EQ(calls.ids, (std::vector<AudioUnitPropertyID>{14}));

    ASSERT_EQ(h.attachInput(), noErr);
    ASSERT_EQ(AudioUnitInitialize(h.unit), noErr);
    EXPECT_EQ(h.set(kAudioUnitProperty_SampleRate, G, Float64{48000}), kAudioUnitErr_Initialized);
    // Setting the format already in force is accepted even after Initialize. The next two calls
    // differ from it in channels and in rate, and each is refused as a change.
    EXPECT_EQ(h.setFormat(I, 1, 96000), noErr) << "the format in force";
    EXPECT_EQ(h.setFormat(I, 2, 96000), kAudioUnitErr_Initialized);
    EXPECT_EQ(h.setFormat(O, 2, 48000), kAudioUnitErr_Initialized);
    EXPECT_EQ(h.set(kAudioUnitProperty_MaximumFramesPerSlice, G, UInt32{1024}), kAudioUnitErr_Initialized);
    Stereo out;
    // The limit was lowered to 512 above, so 513 is one frame too many and 512 still fits.
    EXPECT_EQ(h.render(513, out), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(h.render(512, out), noErr);
}

TEST(Properties, LatencyFollowsTheRateAndTheLowLatencySwitch) {
    // Latencies are written in frames, while the property reports seconds, hence the division by
    // the rate. At 48000 Hz, 568 frames are about 11.8 ms and 291 about 6.1 ms.
    struct Case {
        Float64 rate;
        int normal, low;
    };
    for (const Case c : {Case{48000, 568, 291}, Case{44100, 526, 270}}) {
        Host h(2, 2, c.rate);
        Float64 latency = 0;
        EXPECT_EQ(h.get(kAudioUnitProperty_Latency, G, latency), noErr);
        EXPECT_DOUBLE_EQ(latency, c.normal / c.rate);
        ASSERT_EQ(h.setParam(15, 1), noErr);  // before any render applies it
        EXPECT_EQ(h.get(kAudioUnitProperty_Latency, G, latency), noErr);
        EXPECT_DOUBLE_EQ(latency, c.low / c.rate);
    }
}

TEST(Properties, BypassCrossfadesToTheInputDelayedByTheLatency) {
    Host h(2, 2);
    PropertyCalls calls;
    ASSERT_EQ(AudioUnitAddPropertyListener(h.unit, kAudioUnitProperty_BypassEffect, &PropertyCalls::proc, &calls), noErr);
    ASSERT_EQ(h.set(kAudioUnitProperty_BypassEffect, G, UInt32{1}), noErr);
    UInt32 bypass = 0;
    EXPECT_EQ(h.get(kAudioUnitProperty_BypassEffect, G, bypass), noErr);
    EXPECT_EQ(bypass, 1u);
    EXPECT_EQ(calls.count(kAudioUnitProperty_BypassEffect), 1);

    Stereo in{std::vector<float>(9600), std::vector<float>(9600)};
    // Left and right get different signals, so swapped or mixed channels would show.
    for (size_t i = 0; i < in.left.size(); ++i) {
        in.left[i] = 0.3f * float(std::sin(0.031 * double(i)));
        in.right[i] = 0.2f * float(std::cos(0.017 * double(i)));
    }
    const Stereo out = h.process(in);
    // The first 480 frames are left for the crossfade and 568 more for the latency. From frame
    // 1048 on, which must equal input frame 480, the output has to match the delayed input
    // exactly, not just closely.
    for (size_t i = 480 + 568; i < in.left.size(); ++i) {
        ASSERT_EQ(out.left[i], in.left[i - 568]) << i;
        ASSERT_EQ(out.right[i], in.right[i - 568]) << i;
    }
}

// Bypass switched on before Initialize (or before a Reset) is dry from the
// first sample, also in low-latency mode, whose latency is shorter than the
// crossfade.
TEST(Properties, BypassSetBeforeInitializeIsDryFromTheFirstSample) {
    // Built by hand because the configuring Host would already have called Initialize, and the
    // bypass has to be on before that.
    Host h;
    ASSERT_EQ(h.setFormat(kAudioUnitScope_Input, 2, 48000), noErr);
    ASSERT_EQ(h.setFormat(kAudioUnitScope_Output, 2, 48000), noErr);
    ASSERT_EQ(h.attachInput(), noErr);
    ASSERT_EQ(h.setParam(15, 1), noErr);
    ASSERT_EQ(h.set(kAudioUnitProperty_BypassEffect, G, UInt32{1}), noErr);
    ASSERT_EQ(AudioUnitInitialize(h.unit), noErr);
    Stereo in{std::vector<float>(2048), std::vector<float>(2048)};
    for (size_t i = 0; i < in.left.size(); ++i) in.left[i] = in.right[i] = 0.3f * float(std::sin(0.05 * double(i)));
    const Stereo out = h.process(in);
    // With low latency on, the delay is 291 frames: the output is exact zero up to frame 290, and
    // frame 291 equals input frame 0. No stretch is excused for a crossfade.
    for (size_t i = 0; i < in.left.size(); ++i) ASSERT_EQ(out.left[i], i >= 291 ? in.left[i - 291] : 0.0f) << i;
}

TEST(Properties, PresentPresetIsAUserPresetName) {
    Host h;
    PropertyCalls calls;
    ASSERT_EQ(AudioUnitAddPropertyListener(h.unit, kAudioUnitProperty_PresentPreset, &PropertyCalls::proc, &calls), noErr);
    AUPreset preset{};
    ASSERT_EQ(h.get(kAudioUnitProperty_PresentPreset, G, preset), noErr);
    // Number -1 marks a user preset, the only kind set successfully here; number 0 is refused
    // below.
    EXPECT_EQ(preset.presetNumber, -1);
    EXPECT_EQ(text(preset.presetName), "Untitled");
    CFRelease(preset.presetName);

    EXPECT_EQ(h.set(kAudioUnitProperty_PresentPreset, G, AUPreset{0, CFSTR("Factory")}), kAudioUnitErr_InvalidPropertyValue);
    CFStringRef name = CFStringCreateWithCString(nullptr, "Take 3", kCFStringEncodingUTF8);
    EXPECT_EQ(h.set(kAudioUnitProperty_PresentPreset, G, AUPreset{-1, name}), noErr);
    CFRelease(name);  // the instance keeps its own reference
    // A null name is accepted and announced, yet the stored name stays "Take 3".
    EXPECT_EQ(h.set(kAudioUnitProperty_PresentPreset, G, AUPreset{-1, nullptr}), noErr);
    // Three sets were made and two counted, so the refused one was not announced.
    EXPECT_EQ(calls.count(kAudioUnitProperty_PresentPreset), 2);
    ASSERT_EQ(h.get(kAudioUnitProperty_PresentPreset, G, preset), noErr);
    EXPECT_EQ(text(preset.presetName), "Take 3");
    CFRelease(preset.presetName);
}

TEST(Properties, HostCallbacksAreStoredAsGiven) {
    Host h;
    HostCallbackInfo given{};
    // Only a recognizable address; the callbacks ignore their user data, and the test just
    // compares the pointer.
    given.hostUserData = &h;
    given.beatAndTempoProc = [](void*, Float64*, Float64*) -> OSStatus { return noErr; };
    given.transportStateProc2 = [](void*, Boolean*, Boolean*, Boolean*, Float64*, Boolean*, Float64*, Float64*) -> OSStatus {
        return noErr;
    };
    ASSERT_EQ(h.set(kAudioUnitProperty_HostCallbacks, G, given), noErr);
    HostCallbackInfo stored{};
    ASSERT_EQ(h.get(kAudioUnitProperty_HostCallbacks, G, stored), noErr);
    // The byte comparison covers the members left null as well, because the record was zeroed
    // before it was filled.
    EXPECT_EQ(std::memcmp(&stored, &given, sizeof given), 0);
    // A shorter record: the rest reads as zero.
    ASSERT_EQ(AudioUnitSetProperty(h.unit, kAudioUnitProperty_HostCallbacks, G, 0, &given, 16), noErr);
    ASSERT_EQ(h.get(kAudioUnitProperty_HostCallbacks, G, stored), noErr);
    EXPECT_EQ(stored.beatAndTempoProc, given.beatAndTempoProc);
    EXPECT_EQ(stored.transportStateProc2, nullptr);
}

TEST(Properties, CocoaViewNamesTheEditorFactoryInThisBundle) {
    Host h;
    AudioUnitCocoaViewInfo view{};
    ASSERT_EQ(h.get(kAudioUnitProperty_CocoaUI, G, view), noErr);
    CFStringRef path = CFURLCopyFileSystemPath(view.mCocoaAUViewBundleLocation, kCFURLPOSIXPathStyle);
    char expected[4096];
    // realpath resolves links and relative parts, so the comparison is with the canonical path,
    // which the returned URL must hold as well.
    ASSERT_NE(realpath(QUELM_BUNDLE, expected), nullptr);
    EXPECT_EQ(text(path), expected);
    EXPECT_EQ(text(view.mCocoaAUViewClass[0]), "QuelmViewFactory");
    CFRelease(path);
    CFRelease(view.mCocoaAUViewBundleLocation);
    CFRelease(view.mCocoaAUViewClass[0]);
}

TEST(Properties, ConnectionAndRenderCallbackExcludeEachOther) {
    // Both units have their own input callback, so the two call counters tell which source a
    // render really pulled. h is declared last and is therefore disposed of first, before the unit
    // it may be connected to.
    Host upstream(2, 2), h(2, 2);
    upstream.input.left.assign(48000, 0.25f);
    h.input.left.assign(48000, 0.25f);
    Stereo out;
    ASSERT_EQ(h.render(128, out), noErr);
    EXPECT_EQ(h.input.calls, 1);

    // The last number is the destination input. The unit has a single input element, so 1 is
    // refused and the callback stays in place.
    EXPECT_EQ(h.set(kAudioUnitProperty_MakeConnection, I, AudioUnitConnection{upstream.unit, 0, 1}),
              kAudioUnitErr_InvalidElement);
    ASSERT_EQ(h.set(kAudioUnitProperty_MakeConnection, I, AudioUnitConnection{upstream.unit, 0, 0}), noErr);
    ASSERT_EQ(h.render(128, out), noErr);
    // h pulls the upstream unit, which in turn pulls its own callback once, while the counter of h
    // stays where it was.
    EXPECT_EQ(upstream.input.calls, 1) << "pulled through the upstream unit";
    EXPECT_EQ(h.input.calls, 1) << "the connection replaced the input callback";

    ASSERT_EQ(h.attachInput(), noErr);
    ASSERT_EQ(h.render(128, out), noErr);
    EXPECT_EQ(upstream.input.calls, 1) << "the callback replaced the connection";
    EXPECT_EQ(h.input.calls, 2);

    // A null pointer with size 0 is the form that clears the callback, but scope and element are
    // still checked for it.
    EXPECT_EQ(AudioUnitSetProperty(h.unit, kAudioUnitProperty_SetRenderCallback, O, 0, nullptr, 0), kAudioUnitErr_InvalidScope);
    EXPECT_EQ(AudioUnitSetProperty(h.unit, kAudioUnitProperty_SetRenderCallback, I, 1, nullptr, 0), kAudioUnitErr_InvalidElement);
    ASSERT_EQ(AudioUnitSetProperty(h.unit, kAudioUnitProperty_SetRenderCallback, I, 0, nullptr, 0), noErr);
    // Clearing the callback does not bring the earlier connection back, so the unit has no input
    // and the render fails although it is initialized.
    EXPECT_EQ(h.render(128, out), kAudioUnitErr_NoConnection);
}

}  // namespace
