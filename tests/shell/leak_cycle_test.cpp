// Close frees everything: a thousand instances, each opened, configured,
// initialised, rendered, given listeners, notifications, a preset name and a
// restored state, asked for every object-returning property and closed (some
// with a latency notification still queued), leave the process holding what
// it held before: the same number of CoreFoundation objects and the same heap
// (within a few kilobytes). Under LeakSanitizer (the asan build) the leak
// check also finds nothing unreachable.
#include <malloc.h>

#include "tests/shell/component_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// The sanitizer allocator's bytes in use (its header is not shipped with g++).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace qmhost;

constexpr int kInstances = 1000;
// Heap that may come and go between two measurements for reasons of the
// allocator's own (thread caches, the main queue's block storage), bytes.
constexpr long kHeapSlackBytes = 64 * 1024;

long heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return long(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    return long(m.uordblks + m.hblkhd);
#endif
}

void ignoreProperty(void*, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {}
OSStatus ignoreRender(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*) {
    return noErr;
}

// Gets a property whose value holds objects the caller owns and releases them.
template <class T>
T getOwned(Host& h, AudioUnitPropertyID id, AudioUnitElement element = 0) {
    T value{};
    EXPECT_EQ(h.get(id, kAudioUnitScope_Global, value, element), noErr) << "property " << id;
    return value;
}

// One instance's whole life, touching everything that allocates.
void liveOnce(int i) {
    Host h(1 + i % 2, 2, i % 3 ? 48000.0 : 44100.0, 512);
    h.input.left.assign(2048, 0.25f);
    EXPECT_EQ(AudioUnitAddPropertyListener(h.unit, kAudioUnitProperty_Latency, &ignoreProperty, nullptr), noErr);
    EXPECT_EQ(AudioUnitAddRenderNotify(h.unit, &ignoreRender, nullptr), noErr);
    CFStringRef name = CFStringCreateWithCString(nullptr, "Verse", kCFStringEncodingUTF8);
    EXPECT_EQ(h.set(kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, AUPreset{-1, name}), noErr);
    CFRelease(name);

    Stereo out;
    for (int b = 0; b < 4; ++b) EXPECT_EQ(h.render(512, out), noErr);

    CFPropertyListRef state = getOwned<CFPropertyListRef>(h, kAudioUnitProperty_ClassInfo);
    EXPECT_EQ(h.set(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, state), noErr);
    CFRelease(state);
    CFRelease(getOwned<AudioUnitParameterInfo>(h, kAudioUnitProperty_ParameterInfo, 1).cfNameString);
    CFRelease(getOwned<CFArrayRef>(h, kAudioUnitProperty_ParameterValueStrings, 1));
    CFRelease(getOwned<AUPreset>(h, kAudioUnitProperty_PresentPreset).presetName);
    CFRelease(getOwned<AudioUnitCocoaViewInfo>(h, kAudioUnitProperty_CocoaUI).mCocoaAUViewBundleLocation);
    AudioUnitParameterStringFromValue text{5, nullptr, nullptr};
    EXPECT_EQ(h.get(kAudioUnitProperty_ParameterStringFromValue, kAudioUnitScope_Global, text), noErr);
    CFRelease(text.outString);

    // "Low Latency" changes post a notification to the main queue: half of
    // the instances close before it runs.
    EXPECT_EQ(h.setParam(15, 1.0f), noErr);
    if (i % 2) runMainLoop(0.0);
    EXPECT_EQ(AudioUnitRemoveRenderNotify(h.unit, &ignoreRender, nullptr), noErr);
}

TEST(Leaks, AThousandInstancesLeaveNothingBehind) {
    for (int i = 0; i < 4; ++i) liveOnce(i);  // first-use statics: the registry, the loaded bundle, tables
    runMainLoop(0.0);
    const CFIndex objectsBefore = qpCFGetLiveObjectCount();
    malloc_trim(0);
    const long heapBefore = heapInUse();

    for (int i = 0; i < kInstances; ++i) liveOnce(i);
    runMainLoop(0.0);  // the notifications of closed instances: they find nothing to do

    EXPECT_EQ(qpCFGetLiveObjectCount(), objectsBefore);
    malloc_trim(0);
    EXPECT_LT(heapInUse() - heapBefore, kHeapSlackBytes) << "bytes still held after " << kInstances << " instances";
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
