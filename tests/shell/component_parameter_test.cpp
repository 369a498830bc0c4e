// Parameter calls, scheduled events, the main-thread latency notification
// and the listener and render-notification lists, through the AudioUnit calls.
#include <limits>
#include <memory>
#include <thread>

#include "tests/shell/component_fixture.h"

namespace {

using namespace qmhost;

// Drives parameter writes, scheduled events and the two kinds of callback list, and checks what is
// stored, who is called, in what order and on which thread. A latency change is queued for the
// main run loop, so those tests call runMainLoop before they count calls, and once at the start to
// drain work left by others. Bypass and preset listeners are instead expected to have run by the
// time the property set returns. The recorder structs hold the evidence and are passed as user
// data, so they must stay alive while they are registered.
constexpr AudioUnitScope G = kAudioUnitScope_Global;

TEST(Parameters, EveryWriteIsConformedAndBadAddressesRefused) {
    Host h;
    struct Case {
        AudioUnitParameterID id;
        float value, stored;
    };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // The cases run in order on one instance. 4.6 and 4.4 go to the nearest whole number, 1.5 goes
    // up to 2, and 3.25 is kept because parameter 3 is continuous. Values out of range stop at the
    // nearest end, minus infinity included. NaN is accepted without an error, and the parameter
    // still reads 100, as the case before it left it.
    for (const Case c : {Case{1, 4.6f, 5}, Case{1, 4.4f, 4}, Case{1, -3, 0}, Case{2, 7, 2}, Case{8, 1.5f, 2},
                         Case{3, 20, 12}, Case{3, 3.25f, 3.25f}, Case{5, 150, 100}, Case{5, nan, 100},
                         Case{0, 0.49f, 0}, Case{12, -inf, 0}}) {
        ASSERT_EQ(h.setParam(c.id, c.value), noErr);
        EXPECT_EQ(h.param(c.id), c.stored) << "parameter " << c.id << " set to " << c.value;
    }
    float v = 0;
    EXPECT_EQ(AudioUnitSetParameter(h.unit, 5, kAudioUnitScope_Input, 0, 1, 0), kAudioUnitErr_InvalidScope);
    EXPECT_EQ(AudioUnitGetParameter(h.unit, 5, kAudioUnitScope_Input, 0, &v), kAudioUnitErr_InvalidScope);
    // Ids run from 0 to 15, so 16 is the first one refused.
    EXPECT_EQ(AudioUnitSetParameter(h.unit, 16, G, 0, 1, 0), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(AudioUnitGetParameter(h.unit, 16, G, 0, &v), kAudioUnitErr_InvalidParameter);
}

AudioUnitParameterEvent immediate(AudioUnitScope scope, AudioUnitParameterID id, float value) {
    AudioUnitParameterEvent e{};
    e.scope = scope;
    e.parameter = id;
    e.eventType = kParameterEvent_Immediate;
    e.eventValues.immediate.value = value;
    return e;
}

// The scope stays at the zero from the initializer, which is the global scope. The ramp fields are
// start offset, duration in frames, start value and end value, in that order.
AudioUnitParameterEvent ramp(AudioUnitParameterID id, float from, float to, UInt32 frames) {
    AudioUnitParameterEvent e{};
    e.parameter = id;
    e.eventType = kParameterEvent_Ramped;
    e.eventValues.ramp = {0, frames, from, to};
    return e;
}

TEST(Parameters, ScheduledEventsStoreTheirValueAndSkipBadOnes) {
    Host h;
    const AudioUnitParameterEvent reverb = ramp(5, 0, 80, 512);
    ASSERT_EQ(AudioUnitScheduleParameters(h.unit, &reverb, 1), noErr);
    // Nothing has been rendered and the unit is not even initialized, so the value has to be
    // stored by the schedule call itself.
    EXPECT_EQ(h.param(5), 80.0f) << "a ramp jumps to its end value";

    // The two middle events are bad, one by scope and one by id, and the call still returns noErr
    // and applies the event after them. 4.6 is stored as 5 and the ramp's end of 130 as 100, so
    // scheduled values are conformed like direct writes. Parameter 5 staying at 80 shows that the
    // output-scope event had no effect.
    const AudioUnitParameterEvent batch[] = {immediate(G, 1, 4.6f), immediate(kAudioUnitScope_Output, 5, 10),
                                             immediate(G, 20, 1), ramp(11, 50, 130, 64)};
    EXPECT_EQ(AudioUnitScheduleParameters(h.unit, batch, 4), noErr);
    EXPECT_EQ(h.param(1), 5.0f);
    EXPECT_EQ(h.param(5), 80.0f);
    EXPECT_EQ(h.param(11), 100.0f);
}

// Latency listener calls and the thread each ran on.
struct LatencyCalls {
    std::vector<std::thread::id> threads;
    static void proc(void* userData, AudioUnit, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement) {
        EXPECT_EQ(id, AudioUnitPropertyID(kAudioUnitProperty_Latency));
        static_cast<LatencyCalls*>(userData)->threads.push_back(std::this_thread::get_id());
    }
};

TEST(Parameters, LowLatencyChangesAreAnnouncedOnceOnTheMainThread) {
    runMainLoop();  // what earlier tests left queued
    Host h(2, 2);
    LatencyCalls calls;
    ASSERT_EQ(AudioUnitAddPropertyListener(h.unit, kAudioUnitProperty_Latency, &LatencyCalls::proc, &calls), noErr);
    // The thread is joined before the lambda returns, so the test can read the recorded calls
    // without a lock.
    auto setFromWorker = [&](float v) { std::thread([&] { EXPECT_EQ(h.setParam(15, v), noErr); }).join(); };

    setFromWorker(1);
    EXPECT_TRUE(calls.threads.empty()) << "not on the caller's thread, nor before the call returned";
    runMainLoop();
    ASSERT_EQ(calls.threads.size(), 1u);
    EXPECT_EQ(calls.threads[0], std::this_thread::get_id());

    setFromWorker(1);
    setFromWorker(0.7f);  // conformed to 1: the same value
    runMainLoop();
    EXPECT_EQ(calls.threads.size(), 1u);
    setFromWorker(0);
    runMainLoop();
    EXPECT_EQ(calls.threads.size(), 2u);

    // Closed before the main thread got to it: nothing is called.
    auto closing = std::make_unique<Host>(2, 2);
    LatencyCalls none;
    ASSERT_EQ(AudioUnitAddPropertyListener(closing->unit, kAudioUnitProperty_Latency, &LatencyCalls::proc, &none), noErr);
    ASSERT_EQ(closing->setParam(15, 1), noErr);
    // Disposes of the unit while its latency notification is still queued; the run loop below then
    // reaches that queued work with the instance gone.
    closing.reset();
    runMainLoop();
    EXPECT_TRUE(none.threads.empty());
}

// A host that disposes of the instance from inside the latency listener:
// the listeners after it are not called, and nothing touches the freed record.
struct Disposer {
    // Points at the Host's own unit member. Setting it to null after the dispose keeps the Host
    // destructor from disposing of the same instance again.
    AudioUnit* unit;
    int calls = 0;
    static void dispose(void* userData, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {
        auto* d = static_cast<Disposer*>(userData);
        ++d->calls;
        EXPECT_EQ(AudioComponentInstanceDispose(*d->unit), noErr);
        *d->unit = nullptr;
    }
};

TEST(Parameters, ClosingFromInsideTheLatencyNotificationStopsIt) {
    runMainLoop();
    Host h(2, 2);
    Disposer disposer{&h.unit};
    LatencyCalls after;
    ASSERT_EQ(AudioUnitAddPropertyListener(h.unit, kAudioUnitProperty_Latency, &Disposer::dispose, &disposer), noErr);
    // Registered second on purpose: listeners are called in the order they were added, so this one
    // would be next after the dispose.
    ASSERT_EQ(AudioUnitAddPropertyListener(h.unit, kAudioUnitProperty_Latency, &LatencyCalls::proc, &after), noErr);
    ASSERT_EQ(h.setParam(15, 1), noErr);
    runMainLoop();
    EXPECT_EQ(disposer.calls, 1);
    EXPECT_EQ(h.unit, nullptr);
    EXPECT_TRUE(after.threads.empty());
}

// Listener calls in order, by name.
struct Log {
    std::vector<std::string> calls;
};
struct Named {
    Log* log;
    std::string name;
    AudioUnit unit = nullptr;
    bool removeSelf = false;
    static void proc(void* userData, AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement) {
        auto* n = static_cast<Named*>(userData);
        n->log->calls.push_back(n->name);
        if (n->removeSelf) {
            // Removes the entry while the instance is still going through its listeners, using the
            // unit and property id handed to the callback.
            EXPECT_EQ(AudioUnitRemovePropertyListenerWithUserData(unit, id, &Named::proc, n), noErr);
        }
    }
};

TEST(Parameters, ListenersCanBeAddedTwiceAndRemovedByProcedureOrUserData) {
    Host h;
    Log log;
    Named a{&log, "a"}, b{&log, "b"};
    for (Named* n : {&a, &a, &b})
        ASSERT_EQ(AudioUnitAddPropertyListener(h.unit, kAudioUnitProperty_BypassEffect, &Named::proc, n), noErr);
    // Writes 0 every time and still expects the calls, so a bypass set is announced even when the
    // value stays the same.
    auto toggle = [&] {
        log.calls.clear();
        EXPECT_EQ(h.set(kAudioUnitProperty_BypassEffect, G, UInt32{0}), noErr);
        return log.calls;
    };
    EXPECT_EQ(toggle(), (std::vector<std::string>{"a", "a", "b"}));
    // With user data given, just the entry for b goes. The removal below gives the procedure alone
    // and takes out both entries of a in one call.
    ASSERT_EQ(AudioUnitRemovePropertyListenerWithUserData(h.unit, kAudioUnitProperty_BypassEffect, &Named::proc, &b), noErr);
    EXPECT_EQ(toggle(), (std::vector<std::string>{"a", "a"}));
    ASSERT_EQ(AudioUnitRemovePropertyListener(h.unit, kAudioUnitProperty_BypassEffect, &Named::proc), noErr);
    EXPECT_TRUE(toggle().empty());
}

TEST(Parameters, AListenerThatRemovesItselfLeavesTheOthersCalled) {
    Host h;
    Log log;
    // The one that leaves stands in the middle, so a walk that lost its place after the removal
    // would miss "last".
    Named first{&log, "first"}, leaving{&log, "leaving", nullptr, true}, last{&log, "last"};
    for (Named* n : {&first, &leaving, &last})
        ASSERT_EQ(AudioUnitAddPropertyListener(h.unit, kAudioUnitProperty_PresentPreset, &Named::proc, n), noErr);
    const AUPreset untitled{-1, nullptr};
    ASSERT_EQ(h.set(kAudioUnitProperty_PresentPreset, G, untitled), noErr);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"first", "leaving", "last"}));
    log.calls.clear();
    ASSERT_EQ(h.set(kAudioUnitProperty_PresentPreset, G, untitled), noErr);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"first", "last"}));
}

struct NotifyCount {
    std::vector<AudioUnitRenderActionFlags> flags;
    static OSStatus proc(void* refCon, AudioUnitRenderActionFlags* f, const AudioTimeStamp*, UInt32, UInt32,
                         AudioBufferList*) {
        // The flags are copied because the pointer is good only during the call. Host::render
        // passes null flags here, so the word read must be supplied on the unit's side.
        static_cast<NotifyCount*>(refCon)->flags.push_back(*f);
        return noErr;
    }
};

TEST(Parameters, RenderNotificationsCanBeAddedTwiceAndRemovedTogether) {
    Host h(2, 2);
    NotifyCount n, other;
    ASSERT_EQ(AudioUnitAddRenderNotify(h.unit, &NotifyCount::proc, &n), noErr);
    ASSERT_EQ(AudioUnitAddRenderNotify(h.unit, &NotifyCount::proc, &other), noErr);
    ASSERT_EQ(AudioUnitAddRenderNotify(h.unit, &NotifyCount::proc, &n), noErr);
    Stereo out;
    ASSERT_EQ(h.render(64, out), noErr);
    // 4 is the pre-render flag and 8 the post-render flag. With two registrations for n, both
    // pre-render calls come before the render and both post-render calls after it.
    EXPECT_EQ(n.flags, (std::vector<AudioUnitRenderActionFlags>{4, 4, 8, 8}));
    ASSERT_EQ(AudioUnitRemoveRenderNotify(h.unit, &NotifyCount::proc, &n), noErr);
    n.flags.clear();
    other.flags.clear();
    ASSERT_EQ(h.render(64, out), noErr);
    EXPECT_TRUE(n.flags.empty());
    // One registration gives two calls per render, one before and one after, so removing n left
    // the entry for other alone.
    EXPECT_EQ(other.flags.size(), 2u);
}

}  // namespace
