// Timers on the main run loop: a repeating timer ticks at its interval while
// the loop runs, stops for good when invalidated (also from its own block,
// which is then released), a one-shot timer fires once, and the run loop, not
// the caller's handle, keeps a scheduled timer alive.
#include <gtest/gtest.h>

#include <memory>

#include "platform/cf_run_loop.h"
#include "platform/ui/timer.h"

namespace {

using qp::Timer;

void runLoopFor(double seconds) {
    const double end = CFAbsoluteTimeGetCurrent() + seconds;
    while (CFAbsoluteTimeGetCurrent() < end)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, end - CFAbsoluteTimeGetCurrent(), false);
}

TEST(Timers, RepeatAtTheirIntervalUntilInvalidated) {
    int ticks = 0;
    auto t = Timer::scheduledTimer(1.0 / 30.0, true, [&](Timer&) { ++ticks; });
    EXPECT_TRUE(t->isValid());
    EXPECT_EQ(ticks, 0);  // nothing fires outside the run loop
    runLoopFor(0.5);
    // 15 ticks nominal; loose bounds for loaded or sanitized machines.
    EXPECT_GE(ticks, 8);
    EXPECT_LE(ticks, 16);
    t->invalidate();
    EXPECT_FALSE(t->isValid());
    const int atInvalidate = ticks;
    runLoopFor(0.15);
    EXPECT_EQ(ticks, atInvalidate);
}

TEST(Timers, InvalidatedFromTheirOwnBlockAndReleaseIt) {
    auto owner = std::make_shared<int>(0);
    std::weak_ptr<int> watch = owner;
    int ticks = 0;
    std::weak_ptr<Timer> handle;
    {
        // The caller keeps no handle: the run loop holds the timer.
        auto t = Timer::scheduledTimer(0.01, true, [&ticks, owner](Timer& self) {
            if (++ticks == 3) self.invalidate();
        });
        handle = t;
    }
    owner.reset();
    EXPECT_FALSE(handle.expired());
    runLoopFor(0.2);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(watch.expired());   // the block and what it held are gone
    EXPECT_TRUE(handle.expired());  // and so is the timer
}

TEST(Timers, OneShotFiresOnce) {
    int ticks = 0;
    auto t = Timer::scheduledTimer(0.02, false, [&](Timer&) { ++ticks; });
    runLoopFor(0.15);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(t->isValid());
}

}  // namespace
