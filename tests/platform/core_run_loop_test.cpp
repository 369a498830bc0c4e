// The main run loop and the main queue: work posted from any thread runs on
// the main thread inside CFRunLoopRunInMode, timers fire on their grid,
// descriptor sources wake the loop, stop and nested runs behave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/core_foundation.h"
#include "platform/dispatch.h"
#include "platform/run_loop_private.h"

namespace {

struct Log {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
};

struct Post {
    Log* log;
    int id;
};

void record(void* ctx) {
    auto* p = static_cast<Post*>(ctx);
    p->log->order.push_back(p->id);
    p->log->threads.push_back(std::this_thread::get_id());
}

void drain() {
    while (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true) == kCFRunLoopRunHandledSource) {
    }
}

TEST(RunLoop, WorkPostedFromAnotherThreadRunsOnTheNextMainRun) {
    drain();
    Log log;
    Post posts[3] = {{&log, 1}, {&log, 2}, {&log, 3}};
    std::thread poster([&] {
        for (Post& p : posts) dispatch_async_f(dispatch_get_main_queue(), &p, record);
    });
    poster.join();
    EXPECT_TRUE(log.order.empty());  // nothing runs until the main thread runs the loop
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(log.order, (std::vector<int>{1, 2, 3}));
    for (auto id : log.threads) EXPECT_EQ(id, std::this_thread::get_id());

    // The callable form, posted from the main thread itself, is not run on
    // the poster's stack either.
    bool ran = false;
    dispatch_async(dispatch_get_main_queue(), [&ran] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true), kCFRunLoopRunHandledSource);
    EXPECT_TRUE(ran);

    dispatch_async_f(nullptr, &posts[0], record);  // ignored
    dispatch_async_f(dispatch_get_main_queue(), nullptr, nullptr);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunTimedOut);
    EXPECT_EQ(CFRunLoopGetCurrent(), CFRunLoopGetMain());
}

TEST(RunLoop, PostingWakesAWaitingLoop) {
    drain();
    Log log;
    Post post{&log, 7};
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        dispatch_async_f(dispatch_get_main_queue(), &post, record);
    });
    // Without the wake-up this would sleep the full 10 s and time out.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10.0, true), kCFRunLoopRunHandledSource);
    late.join();
    EXPECT_EQ(log.order, std::vector<int>{7});
}

struct TimerLog {
    std::vector<double> fires;  // monotonic seconds
    int stopAfter = 0;
    int retains = 0, releases = 0;
};

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

TEST(RunLoop, RepeatingTimerFiresOnItsIntervalUntilInvalidated) {
    drain();
    TimerLog log;
    log.stopAfter = 6;
    CFRunLoopTimerContext context = {0, &log,
                                     [](const void* info) {
                                         ++static_cast<TimerLog*>(const_cast<void*>(info))->retains;
                                         return info;
                                     },
                                     [](const void* info) { ++static_cast<TimerLog*>(const_cast<void*>(info))->releases; },
                                     nullptr};
    constexpr double kInterval = 0.02;
    const double start = now();
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
        nullptr, CFAbsoluteTimeGetCurrent() + kInterval, kInterval, 0, 0,
        [](CFRunLoopTimerRef t, void* info) {
            auto* l = static_cast<TimerLog*>(info);
            l->fires.push_back(now());
            if (int(l->fires.size()) == l->stopAfter) CFRunLoopTimerInvalidate(t);
        },
        &context);
    EXPECT_EQ(log.retains, 1);
    CFRunLoopAddTimer(CFRunLoopGetMain(), timer, kCFRunLoopCommonModes);
    EXPECT_NEAR(CFRunLoopTimerGetInterval(timer), kInterval, 1e-12);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.4, false);
    ASSERT_EQ(log.fires.size(), 6u);  // invalidated inside its sixth callout: no seventh
    EXPECT_FALSE(CFRunLoopTimerIsValid(timer));
    // Each fire comes at or after its own fire date, never early. (Gaps between
    // fires are not checked: on a loaded machine a late fire is followed by an
    // on-time one.)
    for (std::size_t i = 0; i < log.fires.size(); ++i)
        EXPECT_GE(log.fires[i] - start, kInterval * static_cast<double>(i + 1) - 0.002) << i;
    EXPECT_EQ(log.releases, 0);
    CFRelease(timer);
    EXPECT_EQ(log.releases, 1);
}

TEST(RunLoop, OneShotTimerFiresOnceAndStopEndsTheRun) {
    drain();
    int fired = 0;
    CFRunLoopTimerContext context = {0, &fired, nullptr, nullptr, nullptr};
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
        nullptr, CFAbsoluteTimeGetCurrent() + 0.01, 0, 0, 0,
        [](CFRunLoopTimerRef, void* info) {
            ++*static_cast<int*>(info);
            CFRunLoopStop(CFRunLoopGetCurrent());
        },
        &context);
    CFRunLoopAddTimer(CFRunLoopGetMain(), timer, kCFRunLoopDefaultMode);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10.0, false), kCFRunLoopRunStopped);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(CFRunLoopTimerIsValid(timer));
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.03, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(fired, 1);
    CFRelease(timer);
}

struct Pipe {
    int fds[2];
    int calls = 0;
    std::thread::id thread;
};

void readable(void* ctx) {
    auto* p = static_cast<Pipe*>(ctx);
    char buffer[16];
    while (read(p->fds[0], buffer, sizeof buffer) > 0) {
    }
    ++p->calls;
    p->thread = std::this_thread::get_id();
}

TEST(RunLoop, DescriptorSourcesWakeTheMainLoop) {
    drain();
    Pipe p;
    ASSERT_EQ(pipe2(p.fds, O_NONBLOCK | O_CLOEXEC), 0);
    const int id = qpRunLoopAddFdSource(p.fds[0], readable, &p);
    ASSERT_GT(id, 0);
    EXPECT_EQ(qpRunLoopAddFdSource(-1, readable, &p), -1);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(p.calls, 0);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(write(p.fds[1], "x", 1), 1);
    });
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10.0, true), kCFRunLoopRunHandledSource);
    writer.join();
    EXPECT_EQ(p.calls, 1);
    EXPECT_EQ(p.thread, std::this_thread::get_id());

    qpRunLoopRemoveFdSource(id);
    qpRunLoopRemoveFdSource(id);  // unknown by now: ignored
    ASSERT_EQ(write(p.fds[1], "y", 1), 1);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false);
    EXPECT_EQ(p.calls, 1);
    close(p.fds[0]);
    close(p.fds[1]);
}

TEST(RunLoop, NestedRunFromACalloutRunsLaterWork) {
    drain();
    Log log;
    Post inner{&log, 2};
    struct Outer {
        Log* log;
        Post* inner;
    } outer{&log, &inner};
    dispatch_async_f(dispatch_get_main_queue(), &outer, [](void* ctx) {
        auto* o = static_cast<Outer*>(ctx);
        o->log->order.push_back(1);
        dispatch_async_f(dispatch_get_main_queue(), o->inner, record);
        // A modal wait, as a pop-up menu does: the loop runs inside the callout.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true);
        o->log->order.push_back(3);
    });
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    EXPECT_EQ(log.order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
