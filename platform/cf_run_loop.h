// CoreFoundation subset, run loops and timers.
//
// One main run loop per process (CFRunLoopGetMain) and one per other thread
// that asks for it (CFRunLoopGetCurrent). A run loop does its work only
// while its own thread runs it with CFRunLoopRunInMode: posted blocks (the
// main dispatch queue), due timers, parameter-listener deliveries and, on
// the main loop, ready descriptor sources (run_loop_private.h). Work may be
// posted and timers added from any thread; callouts run on the loop's
// thread, never on the poster's. Modes are accepted and not told apart.
#pragma once

#include "platform/cf_base.h"

QP_EXTERN_C_BEGIN

typedef double CFTimeInterval;  // seconds
typedef CFTimeInterval CFAbsoluteTime;  // seconds since 2001-01-01 00:00 UTC

// Wall-clock time. Timers are kept on a monotonic clock from the moment
// they are added, so a clock change does not move them.
QP_EXPORT CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);
#define kCFAbsoluteTimeIntervalSince1970 978307200.0

QP_EXPORT extern const CFStringRef kCFRunLoopDefaultMode;
QP_EXPORT extern const CFStringRef kCFRunLoopCommonModes;

typedef SInt32 CFRunLoopRunResult;
enum {
    kCFRunLoopRunFinished = 1,
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};

QP_EXPORT CFTypeID CFRunLoopGetTypeID(void);
QP_EXPORT CFRunLoopRef CFRunLoopGetMain(void);
QP_EXPORT CFRunLoopRef CFRunLoopGetCurrent(void);
// Runs the calling thread's loop for up to `seconds` (0: one pass over what
// is ready). With returnAfterSourceHandled it returns after the first pass
// that handled something. A nested call from inside a callout works. Never
// returns kCFRunLoopRunFinished: the main loop always has its queue.
QP_EXPORT CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds,
                                                Boolean returnAfterSourceHandled);
// Runs the current loop until CFRunLoopStop.
QP_EXPORT void CFRunLoopRun(void);
// Makes the innermost running CFRunLoopRunInMode of rl return
// kCFRunLoopRunStopped (or the next one, if rl is not running).
QP_EXPORT void CFRunLoopStop(CFRunLoopRef rl);
QP_EXPORT void CFRunLoopWakeUp(CFRunLoopRef rl);
QP_EXPORT Boolean CFRunLoopIsWaiting(CFRunLoopRef rl);

// ---- Timers --------------------------------------------------------------

typedef void (*CFRunLoopTimerCallBack)(CFRunLoopTimerRef timer, void* info);

typedef struct {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
} CFRunLoopTimerContext;

QP_EXPORT CFTypeID CFRunLoopTimerGetTypeID(void);
// First fire at fireDate, then every interval seconds (0: once). Missed
// fires are skipped, not bunched. The context is copied; its retain is
// called on info now and its release when the timer is freed.
QP_EXPORT CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef alloc, CFAbsoluteTime fireDate,
                                                 CFTimeInterval interval, CFOptionFlags flags,
                                                 CFIndex order, CFRunLoopTimerCallBack callout,
                                                 CFRunLoopTimerContext* context);
// The loop retains the timer until it is invalidated or removed. A timer
// belongs to one loop at a time.
QP_EXPORT void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode);
QP_EXPORT void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode);
// After this returns on the loop's thread the callout is never called again.
QP_EXPORT void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer);
QP_EXPORT Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer);
QP_EXPORT CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer);
QP_EXPORT void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate);
QP_EXPORT CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer);

QP_EXTERN_C_END
