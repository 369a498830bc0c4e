// Timers of the run loops (cf_run_loop.h). Fire dates are wall-clock
// times on the API and monotonic times inside, converted when set.
#include <algorithm>

#include "platform/run_loop_objects.h"

using qpcore::timerMutex;

extern "C" {

// The allocator, flags and order parameters are unnamed, so whatever a caller passes for them has
// no effect.
CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate,
                                       CFTimeInterval interval, CFOptionFlags, CFIndex,
                                       CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context) {
    return new QPRunLoopTimer(callout, context, interval, qpcore::monoFromAbsolute(fireDate));
}

// The mode is ignored. Setting t->loop, taking the reference and pushing onto loop->timers happen
// under one lock, so a timer has a loop exactly when it is in that loop's list; the removal code
// relies on this.
void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef) {
    auto* loop = qpcore::cast<QPRunLoop>(rl);
    auto* t = qpcore::cast<QPRunLoopTimer>(timer);
    if (!loop || !t) return;
    {
        std::lock_guard<std::mutex> lock(timerMutex());
        if (!t->valid || t->loop) return;  // invalidated, or already on a loop
        t->loop = loop;
        t->retain();
        loop->timers.push_back(t);
    }
    // A loop already asleep may have chosen its wait without this timer, so it is woken once the
    // lock is released.
    loop->wake();
}

void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef) {
    auto* loop = qpcore::cast<QPRunLoop>(rl);
    auto* t = qpcore::cast<QPRunLoopTimer>(timer);
    if (!loop || !t) return;
    {
        std::lock_guard<std::mutex> lock(timerMutex());
        if (t->loop != loop) return;
        t->loop = nullptr;
        // The find cannot miss, because t->loop matched under the same lock; erasing end() would
        // be undefined.
        loop->timers.erase(std::find(loop->timers.begin(), loop->timers.end(), t));
    }
    // Drops the reference taken by CFRunLoopAddTimer. It may be the last one, so t must not be
    // used after this.
    t->release();
}

// Clears valid for good and takes the timer off its loop in one locked step, so CFRunLoopAddTimer
// cannot slip in between and add it again. A second call finds no loop and releases nothing.
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer) {
    auto* t = qpcore::cast<QPRunLoopTimer>(timer);
    if (!t) return;
    QPRunLoop* loop;
    {
        std::lock_guard<std::mutex> lock(timerMutex());
        t->valid = false;
        loop = t->loop;
        if (loop) {
            t->loop = nullptr;
            loop->timers.erase(std::find(loop->timers.begin(), loop->timers.end(), t));
        }
    }
    if (loop) t->release();
}

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer) {
    auto* t = qpcore::cast<QPRunLoopTimer>(timer);
    if (!t) return false;
    std::lock_guard<std::mutex> lock(timerMutex());
    return t->valid;
}

CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer) {
    auto* t = qpcore::cast<QPRunLoopTimer>(timer);
    if (!t) return 0;
    std::lock_guard<std::mutex> lock(timerMutex());
    // Carries the remaining monotonic time over to the wall clock: with nextMono 105, a monotonic
    // time of 100 and a wall time of 1000, the result is 1005. An overdue timer gives a date in
    // the past.
    return qpcore::absoluteNow() + (t->nextMono - qpcore::monotonicSeconds());
}

void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate) {
    auto* t = qpcore::cast<QPRunLoopTimer>(timer);
    if (!t) return;
    QPRunLoop* loop;
    {
        std::lock_guard<std::mutex> lock(timerMutex());
        t->nextMono = qpcore::monoFromAbsolute(fireDate);
        loop = t->loop;
    }
    if (loop) loop->wake();
}

CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer) {
    auto* t = qpcore::cast<QPRunLoopTimer>(timer);
    return t ? t->interval : 0;
}

}  // extern "C"
