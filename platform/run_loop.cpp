// The run loops (cf_run_loop.h): posting, passes, waiting and running.
//
// Each loop keeps a queue of posted work (with optional due times), its
// timers and a wake-up eventfd; the main loop also polls descriptor
// sources. One pass runs the work that is due and the timers that are due;
// between passes the loop sleeps in ppoll until the earliest due time, a
// wake-up or a ready descriptor. Callouts run without any lock held, so
// they may post, add timers or run the loop again.
#include "platform/run_loop_objects.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/cf_object.h"

namespace qpcore {

std::mutex& timerMutex() {
    static std::mutex* mu = new std::mutex;
    return *mu;
}

double absoluteNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count() -
           kCFAbsoluteTimeIntervalSince1970;
}

double monoFromAbsolute(CFAbsoluteTime t) { return monotonicSeconds() + (t - absoluteNow()); }

QPRunLoop* mainLoop() {
    static QPRunLoop* loop = new QPRunLoop(true);  // lives as long as the process
    return loop;
}

}  // namespace qpcore

using qpcore::absoluteNow;
using qpcore::mainLoop;
using qpcore::timerMutex;

namespace {

bool onMainThread() { return getpid() == static_cast<pid_t>(syscall(SYS_gettid)); }

// Other threads' loops, released when the thread ends.
struct ThreadLoop {
    QPRunLoop* loop = nullptr;
    ~ThreadLoop() {
        if (loop) loop->release();
    }
};
thread_local ThreadLoop tThreadLoop;

QPRunLoop* currentLoop() {
    if (onMainThread()) return mainLoop();
    if (!tThreadLoop.loop) tThreadLoop.loop = new QPRunLoop(false);
    return tThreadLoop.loop;
}

}  // namespace

namespace qpcore {

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void runLoopPost(CFRunLoopRef rl, WorkFunction work, void* context, double delaySeconds) {
    auto* loop = cast<QPRunLoop>(rl);
    if (!loop || !work) return;
    loop->post(work, context, delaySeconds > 0 ? monotonicSeconds() + delaySeconds : 0);
}

}  // namespace qpcore

QPRunLoop::QPRunLoop(bool immortal)
    : Object(kTypeId, immortal), wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

QPRunLoop::~QPRunLoop() {
    std::vector<QPRunLoopTimer*> held;
    {
        std::lock_guard<std::mutex> lock(timerMutex());
        held.swap(timers);
        for (auto* t : held) {
            t->valid = false;
            t->loop = nullptr;
        }
    }
    for (auto* t : held) t->release();
    if (wakeFd >= 0) close(wakeFd);
}

void QPRunLoop::wake() {
    if (wakeFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof one);
}

void QPRunLoop::post(qpcore::WorkFunction fn, void* ctx, double dueMono) {
    {
        std::lock_guard<std::mutex> lock(mu);
        if (dueMono > 0) delayed.emplace(dueMono, Work{fn, ctx});
        else ready.push_back(Work{fn, ctx});
    }
    wake();
}

int QPRunLoop::runPass() {
    int handled = 0;
    const double now = qpcore::monotonicSeconds();
    // Work: only what is due at the start of the pass, so work that posts
    // work cannot keep the pass going forever.
    std::size_t count;
    {
        std::lock_guard<std::mutex> lock(mu);
        auto end = delayed.upper_bound(now);
        for (auto it = delayed.begin(); it != end; ++it) ready.push_back(it->second);
        delayed.erase(delayed.begin(), end);
        count = ready.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
        Work w;
        {
            std::lock_guard<std::mutex> lock(mu);
            if (ready.empty()) break;  // a nested run took it
            w = ready.front();
            ready.pop_front();
        }
        w.fn(w.ctx);
        ++handled;
    }
    // Timers due now, each fired at most once per pass.
    std::vector<QPRunLoopTimer*> due;
    {
        std::lock_guard<std::mutex> lock(timerMutex());
        for (auto* t : timers)
            if (t->valid && t->nextMono <= now) {
                t->retain();
                due.push_back(t);
            }
    }
    for (auto* t : due) {
        bool fire = false;
        bool dropped = false;
        {
            std::lock_guard<std::mutex> lock(timerMutex());
            if (t->valid && t->loop == this && t->nextMono <= now) {
                fire = true;
                if (t->interval > 0) {
                    // Skip missed fires: the next one is on the timer's grid, after now.
                    const double missed = std::floor((now - t->nextMono) / t->interval) + 1;
                    t->nextMono += missed * t->interval;
                } else {
                    t->valid = false;
                    t->loop = nullptr;
                    timers.erase(std::find(timers.begin(), timers.end(), t));
                    dropped = true;
                }
            }
        }
        if (fire) {
            if (t->callout) t->callout(t, t->context.info);
            ++handled;
        }
        if (dropped) t->release();  // the loop's reference
        t->release();               // this pass's
    }
    return handled;
}

double QPRunLoop::earliestDue(double deadline) {
    double due = deadline;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (!ready.empty()) return 0;
        if (!delayed.empty()) due = std::min(due, delayed.begin()->first);
    }
    std::lock_guard<std::mutex> lock(timerMutex());
    for (auto* t : timers)
        if (t->valid) due = std::min(due, t->nextMono);
    return due;
}

int QPRunLoop::wait(double deadline) {
    const double until = earliestDue(deadline);
    std::vector<pollfd> fds;
    std::vector<int> ids;
    fds.push_back(pollfd{wakeFd, POLLIN, 0});
    {
        std::lock_guard<std::mutex> lock(mu);
        for (auto& s : fdSources) {
            fds.push_back(pollfd{s.fd, POLLIN, 0});
            ids.push_back(s.id);
        }
    }
    const double seconds = std::max(0.0, until - qpcore::monotonicSeconds());
    timespec timeout;
    timeout.tv_sec = static_cast<time_t>(seconds);
    timeout.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    waiting.store(true, std::memory_order_relaxed);
    const int n = ppoll(fds.data(), fds.size(), &timeout, nullptr);
    waiting.store(false, std::memory_order_relaxed);
    if (n <= 0) return 0;
    if (fds[0].revents & POLLIN) {
        uint64_t count;
        [[maybe_unused]] ssize_t r = read(wakeFd, &count, sizeof count);
    }
    int handled = 0;
    for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        FdSource source{};
        {
            std::lock_guard<std::mutex> lock(mu);
            auto it = std::find_if(fdSources.begin(), fdSources.end(),
                                   [&](const FdSource& s) { return s.id == ids[i - 1]; });
            if (it == fdSources.end()) continue;  // removed meanwhile
            source = *it;
        }
        source.ready(source.ctx);
        ++handled;
    }
    return handled;
}

CFRunLoopRunResult QPRunLoop::run(double seconds, bool returnAfterSourceHandled) {
    const double deadline = qpcore::monotonicSeconds() + (seconds > 0 ? seconds : 0);
    for (;;) {
        const int handled = runPass();
        if (stopRequested.exchange(false)) return kCFRunLoopRunStopped;
        if (handled && returnAfterSourceHandled) return kCFRunLoopRunHandledSource;
        if (qpcore::monotonicSeconds() >= deadline) return kCFRunLoopRunTimedOut;
        const int sources = wait(deadline);
        if (stopRequested.exchange(false)) return kCFRunLoopRunStopped;
        if (sources && returnAfterSourceHandled) return kCFRunLoopRunHandledSource;
    }
}

extern "C" {

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void) { return absoluteNow(); }

CFTypeID CFRunLoopGetTypeID(void) { return qpcore::kRunLoopTypeId; }
CFTypeID CFRunLoopTimerGetTypeID(void) { return qpcore::kRunLoopTimerTypeId; }

CFRunLoopRef CFRunLoopGetMain(void) { return mainLoop(); }

CFRunLoopRef CFRunLoopGetCurrent(void) { return currentLoop(); }

CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled) {
    return currentLoop()->run(seconds, returnAfterSourceHandled);
}

void CFRunLoopRun(void) {
    QPRunLoop* loop = currentLoop();
    while (loop->run(1e10, false) != kCFRunLoopRunStopped) {
    }
}

void CFRunLoopStop(CFRunLoopRef rl) {
    if (auto* loop = qpcore::cast<QPRunLoop>(rl)) {
        loop->stopRequested.store(true);
        loop->wake();
    }
}

void CFRunLoopWakeUp(CFRunLoopRef rl) {
    if (auto* loop = qpcore::cast<QPRunLoop>(rl)) loop->wake();
}

Boolean CFRunLoopIsWaiting(CFRunLoopRef rl) {
    auto* loop = qpcore::cast<QPRunLoop>(rl);
    return loop && loop->waiting.load(std::memory_order_relaxed);
}

}  // extern "C"
