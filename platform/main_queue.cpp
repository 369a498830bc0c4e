// The main dispatch queue (dispatch.h) and the main loop's descriptor
// sources (run_loop_private.h): both are work of the main run loop.
#include <algorithm>
#include <atomic>

#include "platform/dispatch.h"
#include "platform/run_loop_objects.h"
#include "platform/run_loop_private.h"

struct QPDispatchQueue {
    int unused;
};

namespace {

QPDispatchQueue gMainQueue{0};
std::atomic<int> gNextFdSourceId{1};

}  // namespace

using qpcore::mainLoop;

extern "C" {

dispatch_queue_t dispatch_get_main_queue(void) { return &gMainQueue; }

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
    if (queue != &gMainQueue || !work) return;
    mainLoop()->post(work, context, 0);
}

int qpRunLoopAddFdSource(int fd, void (*ready)(void* ctx), void* ctx) {
    if (fd < 0 || !ready) return -1;
    QPRunLoop* loop = mainLoop();
    const int id = gNextFdSourceId.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(loop->mu);
        loop->fdSources.push_back(QPRunLoop::FdSource{id, fd, ready, ctx});
    }
    loop->wake();  // a loop already waiting starts polling the new descriptor
    return id;
}

void qpRunLoopRemoveFdSource(int id) {
    QPRunLoop* loop = mainLoop();
    {
        std::lock_guard<std::mutex> lock(loop->mu);
        auto& v = loop->fdSources;
        v.erase(std::remove_if(v.begin(), v.end(), [id](const QPRunLoop::FdSource& s) { return s.id == id; }),
                v.end());
    }
    loop->wake();
}

}  // extern "C"
