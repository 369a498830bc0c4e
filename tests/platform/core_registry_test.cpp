// The component registry end to end, through the test bundle: found on
// AUDIO_COMPONENT_PATH, instances made and disposed with Open and Close
// called once each, calls dispatched through Lookup, bad input refused.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/audio_toolbox.h"
#include "platform/core_foundation.h"

namespace {

// Before the registry's first (lazy) scan: the test bundle's folder first.
const bool kSearchPathSet = [] {
    // The missing folder comes first, so the scan must carry on past it to reach the test bundle.
    // The final 1 overrides a value inherited from the environment.
    setenv("AUDIO_COMPONENT_PATH", "/nonexistent/components:" QP_TEST_COMPONENTS, 1);
    return true;
}();

// Packs four characters, first one highest: "aufx" becomes 0x61756678. The array type of five
// counts the terminator, so a literal of another length does not compile. Casting to UInt8 keeps a
// negative char from spreading its sign bits.
constexpr OSType code(const char (&s)[5]) {
    return OSType((UInt8(s[0]) << 24) | (UInt8(s[1]) << 16) | (UInt8(s[2]) << 8) | UInt8(s[3]));
}

const AudioComponentDescription kTestEffect = {code("aufx"), code("Qpt1"), code("Qpts"), 0, 0};

// A snapshot of the counters kept inside the test bundle's library. Tests compare two snapshots,
// because the totals keep growing across tests in one process.
struct Counts {
    int factories = 0, opens = 0, closes = 0;
    bool operator==(const Counts&) const = default;
};

// RTLD_NOLOAD yields a handle only if the library is already loaded, so asking for the counts
// never loads it. That open still adds a reference, which dlclose gives back.
Counts fixtureCounts() {
    void* lib = dlopen(QP_TEST_BUNDLE "/Contents/MacOS/QpTest.so", RTLD_NOW | RTLD_NOLOAD);
    Counts c;
    if (!lib) return c;  // not loaded yet: nothing was called
    auto counts = reinterpret_cast<void (*)(int*, int*, int*)>(dlsym(lib, "qpTestCounts"));
    counts(&c.factories, &c.opens, &c.closes);
    dlclose(lib);
    return c;
}

// The direct pointer may be null even for a valid string. The placeholder then makes a comparison
// fail readably instead of building a std::string from null.
std::string text(CFStringRef s) {
    const char* p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
    return p ? p : "<null>";
}

TEST(ComponentRegistry, FindsTheTestBundleOnTheSearchPath) {
    ASSERT_TRUE(kSearchPathSet);
    AudioComponent comp = AudioComponentFindNext(nullptr, &kTestEffect);
    ASSERT_NE(comp, nullptr);
    // Passing the previous result continues the search behind it, so null here means there is no
    // second match.
    EXPECT_EQ(AudioComponentFindNext(comp, &kTestEffect), nullptr);  // registered once
    AudioComponentDescription desc{};
    ASSERT_EQ(AudioComponentGetDescription(comp, &desc), noErr);
    EXPECT_EQ(desc.componentType, kAudioUnitType_Effect);
    EXPECT_EQ(desc.componentSubType, code("Qpt1"));
    EXPECT_EQ(desc.componentManufacturer, code("Qpts"));
    UInt32 version = 0;
    ASSERT_EQ(AudioComponentGetVersion(comp, &version), noErr);
    // The version holds the major number in the upper 16 bits, then one byte each for minor and
    // fix: 1.1.2.
    EXPECT_EQ(version, 0x00010102u);
    CFStringRef name = nullptr;
    ASSERT_EQ(AudioComponentCopyName(comp, &name), noErr);
    EXPECT_EQ(text(name), "Quelm Tests: Test Effect");
    CFRelease(name);

    // Zero fields match anything; a description nothing has matches nothing.
    const AudioComponentDescription anyEffect = {kAudioUnitType_Effect, 0, 0, 0, 0};
    // At least one, not exactly one, because other effects may be registered in the same process.
    EXPECT_GE(AudioComponentCount(&anyEffect), 1u);
    const AudioComponentDescription none = {kAudioUnitType_Effect, code("None"), 0, 0, 0};
    EXPECT_EQ(AudioComponentFindNext(nullptr, &none), nullptr);
}

TEST(ComponentRegistry, InstanceLifecycleDispatchesThroughLookup) {
    AudioComponent comp = AudioComponentFindNext(nullptr, &kTestEffect);
    ASSERT_NE(comp, nullptr);
    // If no earlier test loaded the library, all three counts are zero here. The checks below use
    // differences, so they hold in both cases.
    const Counts before = fixtureCounts();
    AudioUnit unit = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(comp, &unit), noErr);
    ASSERT_NE(unit, nullptr);
    Counts after = fixtureCounts();
    EXPECT_EQ(after.factories, before.factories + 1);
    EXPECT_EQ(after.opens, before.opens + 1);
    EXPECT_EQ(after.closes, before.closes);
    EXPECT_EQ(AudioComponentInstanceGetComponent(unit), comp);

    // Open was given the handle the host holds.
    AudioUnit seen = nullptr;
    // Size goes in as the room available at seen, here one pointer.
    UInt32 size = sizeof seen;
    ASSERT_EQ(AudioUnitGetProperty(unit, 64000, kAudioUnitScope_Global, 0, &seen, &size), noErr);
    EXPECT_EQ(seen, unit);

    // Parameters and render reach the plug-in, and its statuses come back.
    EXPECT_EQ(AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, 0.5f, 0), noErr);
    EXPECT_EQ(AudioUnitSetParameter(unit, 0, kAudioUnitScope_Input, 0, 0.5f, 0), kAudioUnitErr_InvalidScope);
    AudioUnitParameterValue value = 0;
    EXPECT_EQ(AudioUnitGetParameter(unit, 0, kAudioUnitScope_Global, 0, &value), noErr);
    EXPECT_EQ(value, 0.5f);
    // Filled with -1 so that a sample the plug-in did not write cannot pass for rendered output.
    std::vector<float> left(64, -1.f), right(64, -1.f);
    // AudioBufferList declares an array of just one buffer. This struct has the same leading
    // layout with room for two. Each buffer is one channel of 64 floats, which is 256 bytes.
    struct {
        UInt32 count;
        AudioBuffer buffers[2];
    } list = {2, {{1, 256, left.data()}, {1, 256, right.data()}}};
    AudioUnitRenderActionFlags flags = 0;
    const AudioTimeStamp stamp{};
    auto* io = reinterpret_cast<AudioBufferList*>(&list);
    // Rendering before AudioUnitInitialize must be refused with the plug-in's own status. The same
    // call succeeds right after initialization.
    EXPECT_EQ(AudioUnitRender(unit, &flags, &stamp, 0, 64, io), kAudioUnitErr_Uninitialized);
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    ASSERT_EQ(AudioUnitRender(unit, &flags, &stamp, 0, 64, io), noErr);
    // The test effect outputs the value of parameter 0, set to 0.5 above. The last sample of one
    // channel and the first of the other show that both buffers were filled.
    EXPECT_EQ(left[63], 0.5f);
    EXPECT_EQ(right[0], 0.5f);
    EXPECT_EQ(AudioUnitReset(unit, kAudioUnitScope_Global, 0), noErr);

    // Selectors the plug-in's Lookup does not know are "unimplemented".
    const UInt32 frames = 512;
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global,
                                   0, &frames, sizeof frames),
              kAudio_UnimplementedError);
    EXPECT_EQ(AudioUnitScheduleParameters(unit, nullptr, 0), kAudio_UnimplementedError);
    EXPECT_EQ(AudioUnitRemoveRenderNotify(unit, nullptr, nullptr), kAudio_UnimplementedError);

    ASSERT_EQ(AudioUnitUninitialize(unit), noErr);
    ASSERT_EQ(AudioComponentInstanceDispose(unit), noErr);
    // One more Open and one more Close than at the start: disposal closed the instance once and
    // did not open another.
    after = fixtureCounts();
    EXPECT_EQ(after.opens, before.opens + 1);
    EXPECT_EQ(after.closes, before.closes + 1);

    // The handle is dead: every call fails, nothing reaches the plug-in.
    EXPECT_EQ(AudioUnitInitialize(unit), badComponentInstance);
    EXPECT_EQ(AudioUnitRender(unit, &flags, &stamp, 0, 64, io), badComponentInstance);
    EXPECT_EQ(AudioComponentInstanceDispose(unit), badComponentInstance);
    // This function returns a component and not a status, so a dead handle shows up as null.
    EXPECT_EQ(AudioComponentInstanceGetComponent(unit), nullptr);
    // Compares all three counters at once, proving that none of the calls on the dead handle
    // created, opened or closed anything.
    EXPECT_EQ(fixtureCounts(), after);

    // A new instance gets a new handle, never the dead one.
    AudioUnit again = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(comp, &again), noErr);
    // If handle values were reused, a stale copy of unit would silently address the new instance.
    EXPECT_NE(again, unit);
    EXPECT_EQ(AudioComponentInstanceDispose(again), noErr);
}

TEST(ComponentRegistry, BadInputIsRefusedWithoutCrashing) {
    int notAUnit = 0;
    // A non-null address of ordinary memory. The calls must recognise that it is no instance
    // without writing through it; the check that notAUnit is still 0 covers that.
    auto foreign = reinterpret_cast<AudioUnit>(&notAUnit);
    AudioUnitParameterValue value = 0;
    UInt32 size = 4;
    // Null and unknown handles are told apart: null is a parameter error, while a non-null value
    // that is no live instance gives badComponentInstance.
    EXPECT_EQ(AudioUnitInitialize(nullptr), kAudio_ParamError);
    EXPECT_EQ(AudioUnitInitialize(foreign), badComponentInstance);
    EXPECT_EQ(AudioUnitGetParameter(foreign, 0, 0, 0, &value), badComponentInstance);
    EXPECT_EQ(AudioUnitGetProperty(foreign, 0, 0, 0, &value, &size), badComponentInstance);
    EXPECT_EQ(AudioUnitRender(foreign, nullptr, nullptr, 0, 0, nullptr), badComponentInstance);
    EXPECT_EQ(AudioComponentInstanceDispose(foreign), badComponentInstance);
    EXPECT_EQ(notAUnit, 0);

    AudioComponent comp = AudioComponentFindNext(nullptr, &kTestEffect);
    AudioUnit unit = nullptr;
    EXPECT_EQ(AudioComponentInstanceNew(nullptr, &unit), kAudio_ParamError);
    EXPECT_EQ(AudioComponentInstanceNew(comp, nullptr), kAudio_ParamError);
    // For components the distinction is not made: null and an unknown pointer both give
    // kAudio_ParamError, and a search starting from an unknown one finds nothing.
    auto bogus = reinterpret_cast<AudioComponent>(&notAUnit);
    EXPECT_EQ(AudioComponentInstanceNew(bogus, &unit), kAudio_ParamError);
    EXPECT_EQ(AudioComponentFindNext(bogus, &kTestEffect), nullptr);
    CFStringRef name = nullptr;
    EXPECT_EQ(AudioComponentCopyName(bogus, &name), kAudio_ParamError);
    EXPECT_EQ(AudioComponentCopyName(comp, nullptr), kAudio_ParamError);
    EXPECT_EQ(qpAudioComponentRegisterBundle(nullptr), kAudio_ParamError);
}

TEST(ComponentRegistry, BundleRegisteredByPathComesFirst) {
    // The zero subtype matches every effect of this manufacturer code, so both test bundles are in
    // the walk.
    const AudioComponentDescription ours = {kAudioUnitType_Effect, 0, code("Qpts"), 0, 0};
    ASSERT_EQ(qpAudioComponentRegisterBundle(QP_TEST_EXPLICIT_BUNDLE), noErr);
    ASSERT_EQ(qpAudioComponentRegisterBundle(QP_TEST_EXPLICIT_BUNDLE), noErr);  // once is enough
    // Whatever else is registered, the explicit bundle precedes the scanned one.
    std::vector<OSType> order;
    // Each result is the starting point for the next search, which visits the matches in registry
    // order until null.
    for (AudioComponent c = AudioComponentFindNext(nullptr, &ours); c; c = AudioComponentFindNext(c, &ours)) {
        AudioComponentDescription desc{};
        ASSERT_EQ(AudioComponentGetDescription(c, &desc), noErr);
        // Other tests in this file register more effects under the same manufacturer code. Keeping
        // only these two subtypes makes the result independent of which tests ran before.
        if (desc.componentSubType == code("Qpt1") || desc.componentSubType == code("Qpt2"))
            order.push_back(desc.componentSubType);
    }
    // Qpt2 comes from the bundle registered by path, Qpt1 from the scanned folder. Exactly two
    // entries also show that registering the same path twice added nothing.
    EXPECT_EQ(order, (std::vector<OSType>{code("Qpt2"), code("Qpt1")}));

    // A folder that is not a bundle, and a bundle without components.
    EXPECT_EQ(qpAudioComponentRegisterBundle(QP_TEST_COMPONENTS), kAudio_FileNotFoundError);
    EXPECT_EQ(qpAudioComponentRegisterBundle("/nonexistent/X.component"), kAudio_FileNotFoundError);
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // picked.
    char folder[] = "/tmp/qp-bundle-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string contents = std::string(folder) + "/Contents";
    ASSERT_EQ(mkdir(contents.c_str(), 0755), 0);
    const std::string plist = contents + "/Info.plist";
    FILE* f = std::fopen(plist.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // A well-formed list that names an executable but describes no audio components. That gives
    // kAudioUnitErr_InvalidFile, unlike the missing bundles above.
    std::fputs("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
               "<string>x.so</string></dict></plist>", f);
    // Closing flushes the buffered text, so the list is on disk before the registration reads it.
    std::fclose(f);
    EXPECT_EQ(qpAudioComponentRegisterBundle(folder), kAudioUnitErr_InvalidFile);
    // Removed from the inside out, since rmdir works only on empty folders.
    unlink(plist.c_str());
    rmdir(contents.c_str());
    rmdir(folder);
}

// An in-process factory whose Open fails: the instance is closed again and
// the failure returned.
int gFailingCloses = 0;
// The slots are Open, Close, Lookup and a reserved pointer. The object is static and its factory
// hands out its address, so there is nothing to free.
AudioComponentPlugInInterface gFailing = {
    [](void*, AudioComponentInstance) -> OSStatus { return kAudioUnitErr_FailedInitialization; },
    [](void*) -> OSStatus { ++gFailingCloses; return noErr; },
    [](SInt16) -> AudioComponentMethod { return nullptr; },
    nullptr};

TEST(ComponentRegistry, FailedOpenClosesAndReports) {
    const AudioComponentDescription desc = {kAudioUnitType_Effect, code("Fail"), code("Qpts"), 0, 0};
    // Registers a factory function from this process directly, so no bundle or search path is
    // involved. The lambda captures nothing, which lets it convert to a plain function pointer.
    AudioComponent comp = AudioComponentRegister(
        &desc, CFSTR("Quelm Tests: Failing"), 1,
        [](const AudioComponentDescription*) { return &gFailing; });
    ASSERT_EQ(AudioComponentFindNext(nullptr, &desc), comp);
    AudioUnit unit = nullptr;
    EXPECT_EQ(AudioComponentInstanceNew(comp, &unit), kAudioUnitErr_FailedInitialization);
    EXPECT_EQ(unit, nullptr);
    // Close is expected exactly once although Open failed, so a plug-in can release in Close what
    // its factory allocated.
    EXPECT_EQ(gFailingCloses, 1);
}

// In-process plug-ins without a render handler: one whose Lookup knows no
// render selector, one with no Lookup at all. A render reports the call as
// unimplemented and touches nothing, as every other unknown call does.
AudioComponentPlugInInterface gNoRender = {
    [](void*, AudioComponentInstance) -> OSStatus { return noErr; },
    [](void*) -> OSStatus { return noErr; },
    [](SInt16) -> AudioComponentMethod { return nullptr; },
    nullptr};
// Here the Lookup pointer itself is null, so it has to be tested before it is called. In gNoRender
// the pointer is valid and the answer is null.
AudioComponentPlugInInterface gNoLookup = {
    [](void*, AudioComponentInstance) -> OSStatus { return noErr; },
    [](void*) -> OSStatus { return noErr; },
    nullptr,
    nullptr};

TEST(ComponentRegistry, RenderWithoutARenderHandlerIsUnimplemented) {
    struct Case {
        const char* what;
        OSType subtype;
        AudioComponentFactoryFunction factory;
    };
    // Each case has its own subtype, so the two registrations remain separate components.
    const Case cases[] = {
        {"no render selector", code("NoRd"), [](const AudioComponentDescription*) { return &gNoRender; }},
        {"no Lookup", code("NoLk"), [](const AudioComponentDescription*) { return &gNoLookup; }},
    };
    for (const Case& c : cases) {
        const AudioComponentDescription desc = {kAudioUnitType_Effect, c.subtype, code("Qpts"), 0, 0};
        AudioComponent comp = AudioComponentRegister(&desc, CFSTR("Quelm Tests: No render"), 1, c.factory);
        AudioUnit unit = nullptr;
        ASSERT_EQ(AudioComponentInstanceNew(comp, &unit), noErr) << c.what;
        // Distinct non-zero values, so a render that cleared or overwrote the buffer would be
        // noticed in the last sample.
        float samples[4] = {1, 2, 3, 4};
        AudioBufferList io{1, {{1, sizeof samples, samples}}};
        AudioTimeStamp stamp{};
        AudioUnitRenderActionFlags flags = 0;
        // The instance was never initialized, yet the expected status is unimplemented: without a
        // render handler there is no plug-in code that could report the missing initialization.
        EXPECT_EQ(AudioUnitRender(unit, &flags, &stamp, 0, 4, &io), kAudio_UnimplementedError) << c.what;
        EXPECT_EQ(samples[3], 4.0f) << c.what;
        // A missing render handler or Lookup does not get in the way of an ordinary disposal.
        EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr) << c.what;
    }
}

}  // namespace
