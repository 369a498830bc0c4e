#include "platform/ui/timer.h"

#include <cmath>

#include "platform/cf_base.h"

namespace qp {

Timer::Timer(double intervalSec, bool repeats, Block block)
    : interval_(std::isfinite(intervalSec) && intervalSec > 0.0 ? intervalSec : 0.0),
      repeats_(repeats),
      block_(std::move(block)) {}

std::shared_ptr<Timer> Timer::scheduledTimer(double intervalSec, bool repeats, Block block) {
    std::shared_ptr<Timer> t(new Timer(intervalSec, repeats, std::move(block)));
    // The context's info is the timer itself; its lifetime is kept by
    // `self_`, so no retain or release callbacks.
    CFRunLoopTimerContext context{0, t.get(), nullptr, nullptr, nullptr};
    t->timer_ = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + t->interval_,
                                     repeats ? t->interval_ : 0.0, 0, 0, &Timer::fire, &context);
    if (!t->timer_) return t;
    t->self_ = t;
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), t->timer_, kCFRunLoopDefaultMode);
    return t;
}

Timer::~Timer() {
    if (timer_) {
        CFRunLoopTimerInvalidate(timer_);
        CFRelease(timer_);
    }
}

void Timer::invalidate() {
    if (!timer_) return;
    // Released at the end of this call; may be the last reference.
    std::shared_ptr<Timer> hold = std::move(self_);
    CFRunLoopTimerInvalidate(timer_);
    CFRelease(timer_);
    timer_ = nullptr;
    // A block that invalidates its own timer is released after it returns.
    if (!firing_) block_ = nullptr;
}

void Timer::fire(CFRunLoopTimerRef, void* info) {
    auto* t = static_cast<Timer*>(info);
    if (!t->timer_) return;
    std::shared_ptr<Timer> keep = t->shared_from_this();
    t->firing_ = true;
    if (t->block_) t->block_(*t);
    t->firing_ = false;
    if (!t->repeats_) t->invalidate();
    if (!t->timer_) t->block_ = nullptr;
}

}  // namespace qp
