// Internal: the objects behind CFRunLoopRef and CFRunLoopTimerRef, shared by
// the loop itself (run_loop.cpp), its timers (run_loop_timers.cpp) and the
// main queue and descriptor sources (main_queue.cpp).
//
// Life cycle: the main loop lives as long as the process; another thread's
// loop is made by its first CFRunLoopGetCurrent and released when the thread
// ends. A loop holds one reference to each of its timers. Timer state and
// every loop's timer list are guarded by timerMutex(); the rest of a loop by
// its own `mu`.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/cf_object.h"
#include "platform/run_loop.h"

struct QPRunLoopTimer final : qpcore::Object {
    static constexpr CFTypeID kTypeId = qpcore::kRunLoopTimerTypeId;
    QPRunLoopTimer(CFRunLoopTimerCallBack fn, const CFRunLoopTimerContext* ctx, double every,
                   double firstMono)
        : Object(kTypeId, false), callout(fn), interval(every > 0 ? every : 0), nextMono(firstMono) {
        if (ctx) context = *ctx;
        if (context.retain && context.info) context.info = const_cast<void*>(context.retain(context.info));
    }
    ~QPRunLoopTimer() override {
        if (context.release && context.info) context.release(context.info);
    }
    const CFRunLoopTimerCallBack callout;
    CFRunLoopTimerContext context{};
    const double interval;  // seconds; 0 for a one-shot timer
    // Guarded by timerMutex().
    double nextMono;            // next fire, monotonic seconds
    bool valid = true;
    QPRunLoop* loop = nullptr;  // the loop holding this timer's reference
};

struct QPRunLoop final : qpcore::Object {
    static constexpr CFTypeID kTypeId = qpcore::kRunLoopTypeId;
    explicit QPRunLoop(bool immortal);
    ~QPRunLoop() override;

    void post(qpcore::WorkFunction fn, void* ctx, double dueMono);
    void wake();
    CFRunLoopRunResult run(double seconds, bool returnAfterSourceHandled);

    struct Work {
        qpcore::WorkFunction fn;
        void* ctx;
    };
    struct FdSource {
        int id;
        int fd;
        void (*ready)(void*);
        void* ctx;
    };

    std::mutex mu;
    std::deque<Work> ready;                  // due now, in posting order
    std::multimap<double, Work> delayed;     // by due time (monotonic), FIFO among equals
    std::vector<FdSource> fdSources;         // main loop only
    std::vector<QPRunLoopTimer*> timers;     // each holds a reference; guarded by timerMutex()
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> waiting{false};
    int wakeFd;                              // eventfd: written by post and wake, drained by wait

private:
    int runPass();
    int wait(double deadline);
    double earliestDue(double deadline);
};

namespace qpcore {

std::mutex& timerMutex();
QPRunLoop* mainLoop();
// Wall-clock seconds since 2001 and their monotonic equivalent.
double absoluteNow();
double monoFromAbsolute(CFAbsoluteTime t);

}  // namespace qpcore
