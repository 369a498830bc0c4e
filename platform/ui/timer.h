// qp::Timer: a timer on the run loop of the thread that schedules it (the
// main run loop for the editor), firing its block at a fixed interval, or
// once. The run loop's part of the platform does the timing; missed fires are
// skipped, not bunched.
//
// Life cycle: `scheduledTimer` adds it to the current thread's run loop in
// the default mode; it fires inside CFRunLoopRunInMode on that thread. The
// run loop keeps it alive until `invalidate` (a one-shot timer invalidates
// itself after firing); after invalidate returns the block never runs again
// and is released. Main thread (or the owning loop's thread) only.
#pragma once

#include <functional>
#include <memory>

#include "platform/cf_run_loop.h"

namespace qp {

class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Block = std::function<void(Timer& timer)>;

    // First fire `intervalSec` from now; then every `intervalSec` when
    // `repeats`. A negative or non-finite interval counts as 0.
    static std::shared_ptr<Timer> scheduledTimer(double intervalSec, bool repeats, Block block);

    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void invalidate();
    bool isValid() const { return timer_ != nullptr; }
    double timeInterval() const { return interval_; }

private:
    Timer(double intervalSec, bool repeats, Block block);
    static void fire(CFRunLoopTimerRef timer, void* info);

    CFRunLoopTimerRef timer_ = nullptr;
    double interval_ = 0.0;
    bool repeats_ = false;
    bool firing_ = false;
    Block block_;
    // The run loop's hold on the timer while it is valid.
    std::shared_ptr<Timer> self_;
};

}  // namespace qp
