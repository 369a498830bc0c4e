// Parameter listeners and gesture events: deliveries on the listener's run
// loop (never the notifying thread), coalesced, the any-parameter id,
// disposal with deliveries pending, AUParameterSet through a real instance,
// and a many-thread run that ThreadSanitizer checks.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/audio_toolbox.h"
#include "platform/core_foundation.h"
#include "platform/dispatch.h"

namespace {

// The lambda runs during static initialization, so the path is in place before a test body can
// trigger a component lookup. The value is always true.
const bool kSearchPathSet = [] {
    // The literals join into one list: a folder that does not exist, a colon, then the test
    // folder. A lookup therefore has to get past a missing entry. The final 1 replaces a value
    // already in the environment.
    setenv("AUDIO_COMPONENT_PATH", "/nonexistent/components:" QP_TEST_COMPONENTS, 1);
    return true;
}();

// Units used only as keys: nothing may dereference them.
const AudioUnit kUnitA = reinterpret_cast<AudioUnit>(std::uintptr_t{0x1000});
const AudioUnit kUnitB = reinterpret_cast<AudioUnit>(std::uintptr_t{0x2000});

// Makes a parameter address in global scope, element 0. Registration and notification often build
// their own copies, so a match rests on the field values and not on the address of the struct.
AudioUnitParameter param(AudioUnit unit, AudioUnitParameterID id) {
    return AudioUnitParameter{unit, id, kAudioUnitScope_Global, 0};
}

// One callback's arguments, copied out so that a test can inspect them after the run loop has
// returned.
struct Delivery {
    AudioUnit unit;
    AudioUnitParameterID id;
    AudioUnitParameterValue value;
    void* object;
    std::thread::id thread;
};

// The user data of a listener made by makeListener. It must outlive that listener's last callback,
// which is why the tests dispose listeners before it leaves scope. Entry i of deliveries and entry
// i of times belong to the same call.
struct Seen {
    std::mutex mu;  // deliveries may come on another thread's loop
    std::vector<Delivery> deliveries;
    std::vector<double> times;
    // Takes the lock because it is polled while another thread's loop may be appending. Tests
    // index deliveries directly only once no other thread can still append.
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mu);
        return deliveries.size();
    }
};

// Seconds on the steady clock, so the difference of two readings is unaffected by wall clock
// changes.
double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Runs on the thread of the listener's run loop. Both appends happen under one lock, which keeps
// the two vectors the same length for anyone who takes it.
void onParameter(void* userData, void* object, const AudioUnitParameter* p, AudioUnitParameterValue v) {
    auto* seen = static_cast<Seen*>(userData);
    std::lock_guard<std::mutex> lock(seen->mu);
    seen->deliveries.push_back({p->mAudioUnit, p->mParameterID, v, object, std::this_thread::get_id()});
    seen->times.push_back(now());
}

// Uses EXPECT_EQ because the ASSERT macros cannot be used in a function that returns a value. The
// default loop is the main one, so such a listener is served only while the main thread is inside
// runFor or a similar call.
AUParameterListenerRef makeListener(Seen* seen, double interval, CFRunLoopRef loop = CFRunLoopGetMain()) {
    AUParameterListenerRef l = nullptr;
    EXPECT_EQ(AUListenerCreate(onParameter, seen, loop, kCFRunLoopDefaultMode, Float32(interval), &l), noErr);
    return l;
}

// The false argument keeps the loop going after a source was handled, so several deliveries can
// arrive in one call instead of the first one ending it.
void runFor(double seconds) { CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false); }

TEST(ParameterListener, DeliversOnItsRunLoopNeverOnTheCallersThread) {
    Seen seen;
    // A 10 ms interval against the 50 ms run below leaves ample time for a second delivery to show
    // up if the notifications were not merged.
    AUParameterListenerRef l = makeListener(&seen, 0.01);
    const AudioUnitParameter p3 = param(kUnitA, 3);
    ASSERT_EQ(AUListenerAddParameter(l, &seen, &p3), noErr);

    std::thread notifier([&] { AUParameterListenerNotify(nullptr, nullptr, &p3); });
    // Joining first guarantees that the worker's notification is already pending when the main
    // thread adds its own. A count of zero afterwards covers both.
    notifier.join();
    AUParameterListenerNotify(nullptr, nullptr, &p3);  // from the main thread: not synchronous either
    EXPECT_EQ(seen.count(), 0u);
    runFor(0.05);
    ASSERT_EQ(seen.count(), 1u);  // the two notifications coalesced
    EXPECT_EQ(seen.deliveries[0].thread, std::this_thread::get_id());
    EXPECT_EQ(seen.deliveries[0].unit, kUnitA);
    EXPECT_EQ(seen.deliveries[0].id, 3u);
    EXPECT_EQ(seen.deliveries[0].object, &seen);  // the registration's object
    EXPECT_EQ(seen.deliveries[0].value, 0.f);     // a key-only unit has no value to read
    EXPECT_EQ(AUListenerDispose(l), noErr);
    // Disposing twice must yield an error status, so a dead reference has to be recognised.
    EXPECT_EQ(AUListenerDispose(l), kAudio_ParamError);

    // A listener on another thread's loop is called on that thread.
    Seen other;
    // ready tells the main thread that the registration exists, and done ends the worker's loop.
    // worker and remote are plain variables, written before ready is set; worker is read by the
    // main thread only after the join.
    std::atomic<bool> ready{false}, done{false};
    std::thread::id worker;
    AUParameterListenerRef remote = nullptr;
    std::thread loopThread([&] {
        worker = std::this_thread::get_id();
        // CFRunLoopGetCurrent is evaluated on the worker, which ties the listener to that thread's
        // loop.
        remote = makeListener(&other, 0, CFRunLoopGetCurrent());
        const AudioUnitParameter p = param(kUnitB, 1);
        // Must come before ready is set. A notification sent ahead of the registration would be
        // lost, and the wait for a first delivery would never end.
        AUListenerAddParameter(remote, nullptr, &p);
        ready = true;
        while (!done) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
        // Disposed on the loop's own thread after the loop has stopped, so no callback is in
        // progress, and before the join lets the test destroy its Seen.
        AUListenerDispose(remote);
    });
    while (!ready) std::this_thread::yield();
    const AudioUnitParameter p1 = param(kUnitB, 1);
    AUParameterListenerNotify(nullptr, nullptr, &p1);
    while (other.count() == 0) runFor(0.005);
    // Set only after a delivery has been counted. The worker notices it after its current loop
    // slice of at most about 10 ms.
    done = true;
    loopThread.join();
    EXPECT_EQ(other.deliveries[0].thread, worker);
}

TEST(ParameterListener, CoalescesToTheNotificationInterval) {
    Seen seen;
    constexpr double kInterval = 0.05;
    AUParameterListenerRef l = makeListener(&seen, kInterval);
    // Two parameters on one listener show that merging is per parameter: 100 notices for id 3 and
    // one for id 4 end as two calls.
    const AudioUnitParameter p3 = param(kUnitA, 3), p4 = param(kUnitA, 4);
    AUListenerAddParameter(l, nullptr, &p3);
    AUListenerAddParameter(l, nullptr, &p4);
    for (int i = 0; i < 100; ++i) AUParameterListenerNotify(nullptr, nullptr, &p3);
    AUParameterListenerNotify(nullptr, nullptr, &p4);
    // 20 ms is less than the 50 ms interval, yet both deliveries are expected. A listener that has
    // not delivered yet does not hold its first batch back for the interval.
    runFor(0.02);
    ASSERT_EQ(seen.count(), 2u);  // one call per parameter, not 101
    EXPECT_EQ(seen.deliveries[0].id, 3u);
    EXPECT_EQ(seen.deliveries[1].id, 4u);

    // The next change waits for the interval since the last delivery.
    AUParameterListenerNotify(nullptr, nullptr, &p3);
    while (seen.count() < 3) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true);
    // times[1] is the delivery for id 4 that closed the first batch, times[2] the second one for
    // id 3. The factor 0.9 allows for timer tolerance: at least 0.045 s must lie between them.
    EXPECT_GE(seen.times[2] - seen.times[1], kInterval * 0.9);
    AUListenerDispose(l);
}

TEST(ParameterListener, AnyParameterReachesEveryParameterOfThatUnit) {
    Seen seen;
    AUParameterListenerRef l = makeListener(&seen, 0);
    for (AudioUnitParameterID id = 0; id < 4; ++id) {
        const AudioUnitParameter p = param(kUnitA, id);
        AUListenerAddParameter(l, nullptr, &p);
    }
    // This registration has to stay silent. If the wildcard crossed over to another unit, the
    // count below would be 5 instead of 4.
    const AudioUnitParameter other = param(kUnitB, 0);
    AUListenerAddParameter(l, nullptr, &other);
    const AudioUnitParameter all = param(kUnitA, kAUParameterListener_AnyParameter);
    ASSERT_EQ(AUParameterListenerNotify(nullptr, nullptr, &all), noErr);
    runFor(0.02);
    ASSERT_EQ(seen.count(), 4u);
    for (AudioUnitParameterID id = 0; id < 4; ++id) {
        EXPECT_EQ(seen.deliveries[id].unit, kUnitA);
        EXPECT_EQ(seen.deliveries[id].id, id);  // each registration sees its own parameter
    }

    // A removed registration hears nothing more.
    const AudioUnitParameter p0 = param(kUnitA, 0);
    // Names the same listener, object and address as the registration did. The count then stays at
    // 4 after another notice for id 0.
    ASSERT_EQ(AUListenerRemoveParameter(l, nullptr, &p0), noErr);
    AUParameterListenerNotify(nullptr, nullptr, &p0);
    runFor(0.02);
    EXPECT_EQ(seen.count(), 4u);
    AUListenerDispose(l);
}

TEST(ParameterListener, DisposedWithDeliveriesPendingGetsNone) {
    Seen seen;
    AUParameterListenerRef l = makeListener(&seen, 0);
    const AudioUnitParameter p = param(kUnitA, 7);
    AUListenerAddParameter(l, nullptr, &p);
    AUParameterListenerNotify(nullptr, nullptr, &p);
    // The loop has not run since the notification, so a delivery is still queued here and must be
    // dropped.
    ASSERT_EQ(AUListenerDispose(l), noErr);
    runFor(0.02);
    EXPECT_EQ(seen.count(), 0u);

    // Disposed from inside its own procedure: the rest of that batch is dropped.
    struct SelfDisposing {
        // Filled in by AUListenerCreate and read by the procedure, which needs its own reference
        // to dispose itself.
        AUParameterListenerRef self = nullptr;
        int calls = 0;
    } sd;
    // The run loop argument is null, and running the main loop is still enough to get the call.
    ASSERT_EQ(AUListenerCreate(
                  [](void* ud, void*, const AudioUnitParameter*, AudioUnitParameterValue) {
                      auto* s = static_cast<SelfDisposing*>(ud);
                      ++s->calls;
                      AUListenerDispose(s->self);
                  },
                  &sd, nullptr, kCFRunLoopDefaultMode, 0, &sd.self),
              noErr);
    // Two parameters are pending when the loop starts. The first call disposes the listener, so
    // calls ends at 1; delivering the rest of the batch would make it 2.
    const AudioUnitParameter q1 = param(kUnitA, 1), q2 = param(kUnitA, 2);
    AUListenerAddParameter(sd.self, nullptr, &q1);
    AUListenerAddParameter(sd.self, nullptr, &q2);
    AUParameterListenerNotify(nullptr, nullptr, &q1);
    AUParameterListenerNotify(nullptr, nullptr, &q2);
    runFor(0.02);
    EXPECT_EQ(sd.calls, 1);

    // Bad listeners and parameters are refused.
    EXPECT_EQ(AUListenerAddParameter(l, nullptr, &p), kAudio_ParamError);  // disposed
    EXPECT_EQ(AUListenerAddParameter(nullptr, nullptr, &p), kAudio_ParamError);
    EXPECT_EQ(AUParameterListenerNotify(nullptr, nullptr, nullptr), kAudio_ParamError);
    EXPECT_EQ(AUListenerCreate(nullptr, nullptr, nullptr, nullptr, 0, &l), kAudio_ParamError);
}

TEST(ParameterListener, ParameterSetGoesThroughTheUnitAndSkipsOnlyTheSender) {
    ASSERT_TRUE(kSearchPathSet);
    const AudioComponentDescription desc = {kAudioUnitType_Effect, 0x51707431 /* Qpt1 */, 0x51707473 /* Qpts */, 0, 0};
    AudioComponent comp = AudioComponentFindNext(nullptr, &desc);
    ASSERT_NE(comp, nullptr);
    AudioUnit unit = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(comp, &unit), noErr);

    Seen editor, host;
    AUParameterListenerRef editorListener = makeListener(&editor, 0);
    AUParameterListenerRef hostListener = makeListener(&host, 0);
    const AudioUnitParameter p1 = param(unit, 1);
    AUListenerAddParameter(editorListener, nullptr, &p1);
    AUListenerAddParameter(hostListener, nullptr, &p1);
    // Only the address matters: it serves as an object that differs from the null one used in the
    // registrations.
    int view = 0;

    // Sent by the editor's listener with its view as the object: its own
    // registration (object nil) is not the sender's, so it hears it too.
    ASSERT_EQ(AUParameterSet(editorListener, &view, &p1, 0.25f, 0), noErr);
    // Reading the value back from the instance shows that the set reached the unit and did not
    // merely notify listeners.
    AudioUnitParameterValue value = 0;
    ASSERT_EQ(AudioUnitGetParameter(unit, 1, kAudioUnitScope_Global, 0, &value), noErr);
    EXPECT_EQ(value, 0.25f);
    runFor(0.02);
    ASSERT_EQ(host.count(), 1u);
    EXPECT_EQ(host.deliveries[0].value, 0.25f);
    EXPECT_EQ(editor.count(), 1u);

    // Sent as the registration itself (listener and object nil): skipped.
    ASSERT_EQ(AUParameterSet(editorListener, nullptr, &p1, 0.5f, 0), noErr);
    runFor(0.02);
    EXPECT_EQ(host.count(), 2u);
    EXPECT_EQ(editor.count(), 1u);

    // A refused set tells nobody.
    const AudioUnitParameter bad = {unit, 1, kAudioUnitScope_Input, 0};
    // No sender is named, so no registration would be skipped. A notification sent despite the
    // refusal would raise the host's count.
    EXPECT_EQ(AUParameterSet(nullptr, nullptr, &bad, 1.f, 0), kAudioUnitErr_InvalidScope);
    // The address is only a key, which a notification accepts, but a set needs a real instance and
    // must refuse it without dereferencing it.
    const AudioUnitParameter foreign = param(kUnitA, 1);
    EXPECT_EQ(AUParameterSet(nullptr, nullptr, &foreign, 1.f, 0), badComponentInstance);
    runFor(0.02);
    EXPECT_EQ(host.count(), 2u);

    // A restore's any-parameter notice delivers the unit's current value.
    AUParameterSet(hostListener, nullptr, &p1, 0.75f, 0);
    // The set above already queued a notice for the editor and this one adds another before the
    // loop runs. They merge, so the editor's count goes from 1 to 2.
    const AudioUnitParameter all = param(unit, kAUParameterListener_AnyParameter);
    AUParameterListenerNotify(nullptr, nullptr, &all);
    runFor(0.02);
    ASSERT_EQ(editor.count(), 2u);
    EXPECT_EQ(editor.deliveries[1].value, 0.75f);

    // The listeners go first, while the unit whose values they deliver and the Seen objects they
    // write to still exist.
    AUListenerDispose(editorListener);
    AUListenerDispose(hostListener);
    AudioComponentInstanceDispose(unit);
}

TEST(EventListener, GesturesArriveInOrderOnTheRunLoop) {
    struct Events {
        std::vector<AudioUnitEventType> types;
        std::vector<AudioUnitParameterID> ids;
    } events;
    AUEventListenerRef l = nullptr;
    // The interval is 30 ms, longer than the 20 ms the loop runs below, and both gesture events
    // are still expected within that run.
    ASSERT_EQ(AUEventListenerCreate(
                  [](void* ud, void*, const AudioUnitEvent* e, UInt64, AudioUnitParameterValue) {
                      auto* ev = static_cast<Events*>(ud);
                      ev->types.push_back(e->mEventType);
                      ev->ids.push_back(e->mArgument.mParameter.mParameterID);
                  },
                  &events, CFRunLoopGetMain(), kCFRunLoopDefaultMode, 0.03f, 0, &l),
              noErr);
    AudioUnitEvent begin{}, end{};
    begin.mEventType = kAudioUnitEvent_BeginParameterChangeGesture;
    begin.mArgument.mParameter = param(kUnitA, 5);
    // A copy of begin, so the two events differ in type alone and name the same parameter.
    end = begin;
    end.mEventType = kAudioUnitEvent_EndParameterChangeGesture;
    // The event type is part of what is registered, so begin and end each need their own
    // registration.
    ASSERT_EQ(AUEventListenerAddEventType(l, nullptr, &begin), noErr);
    ASSERT_EQ(AUEventListenerAddEventType(l, nullptr, &end), noErr);
    AudioUnitEvent otherParam = begin;
    otherParam.mArgument.mParameter.mParameterID = 6;

    ASSERT_EQ(AUEventListenerNotify(nullptr, nullptr, &begin), noErr);
    AUEventListenerNotify(nullptr, nullptr, &otherParam);  // not registered
    AUEventListenerNotify(nullptr, nullptr, &end);
    EXPECT_TRUE(events.types.empty());
    runFor(0.02);
    // Unlike repeated value changes, begin and end for one parameter are not merged, and they keep
    // the order in which they were sent.
    EXPECT_EQ(events.types, (std::vector<AudioUnitEventType>{kAudioUnitEvent_BeginParameterChangeGesture,
                                                             kAudioUnitEvent_EndParameterChangeGesture}));
    EXPECT_EQ(events.ids, (std::vector<AudioUnitParameterID>{5, 5}));
    AUListenerDispose(l);
}

// Notifications, listener churn, CF reference counting and main-queue posts
// from several threads at once, with the main thread running the loop.
TEST(ParameterListener, ConcurrentUseIsRaceFree) {
    Seen seen;
    AUParameterListenerRef steady = makeListener(&seen, 0.002);
    for (AudioUnitParameterID id = 0; id < 8; ++id) {
        const AudioUnitParameter p = param(kUnitA, id);
        AUListenerAddParameter(steady, nullptr, &p);
    }
    CFMutableDataRef shared = CFDataCreateMutable(nullptr, 0);
    // posted counts blocks sent to the main queue, ran those executed, and finished the threads
    // that are done with their work.
    std::atomic<int> posted{0}, ran{0}, finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // The offset t makes the threads hit neighbouring ids at the same step: for i = 7,
                // thread 0 uses id 7 and thread 1 uses id 0.
                const AudioUnitParameter p = param(kUnitA, AudioUnitParameterID((i + t) % 8));
                AUParameterListenerNotify(nullptr, nullptr, &p);
                CFRelease(CFRetain(shared));
                // True for i = 0, 50, up to 1950, so each of the three threads posts 40 times, 120
                // in total.
                if (i % 50 == 0) {
                    ++posted;
                    dispatch_async_f(dispatch_get_main_queue(), &ran,
                                     [](void* c) { static_cast<std::atomic<int>*>(c)->fetch_add(1); });
                }
            }
            ++finished;
        });
    threads.emplace_back([&] {
        // Lives on this thread's stack while its listeners deliver on the main loop. The test
        // relies on AUListenerDispose leaving no delivery that could still write to it.
        Seen churn;
        for (int i = 0; i < 200; ++i) {
            AUParameterListenerRef l = makeListener(&churn, 0);
            const AudioUnitParameter p = param(kUnitA, AudioUnitParameterID(i % 8));
            AUListenerAddParameter(l, nullptr, &p);
            std::this_thread::yield();
            AUListenerDispose(l);  // may race a delivery on the main loop
        }
        ++finished;
    });
    while (finished.load() < 4) runFor(0.001);
    for (auto& th : threads) th.join();
    while (ran.load() < posted.load()) runFor(0.01);
    runFor(0.02);
    EXPECT_EQ(ran.load(), posted.load());
    // Merging makes the exact number depend on timing, so only one delivery for each of the eight
    // ids is required.
    EXPECT_GE(seen.count(), 8u);
    // Each CFRetain was paired with a CFRelease, so only the creator's reference may remain. A
    // lost update would leave another number.
    EXPECT_EQ(CFGetRetainCount(shared), 1);
    CFRelease(shared);
    AUListenerDispose(steady);
}

}  // namespace
