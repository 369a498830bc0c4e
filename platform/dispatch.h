// dispatch subset: the main queue. Work posted to it runs, in posting order,
// on the main thread inside CFRunLoopRunInMode; a program that never runs
// the main run loop never runs it. Posting is safe from any thread and
// never runs the work on the caller's stack.
#pragma once

#include "platform/export.h"

typedef struct QPDispatchQueue* dispatch_queue_t;
typedef void (*dispatch_function_t)(void* context);

QP_EXTERN_C_BEGIN

QP_EXPORT dispatch_queue_t dispatch_get_main_queue(void);
// A null queue or work is ignored.
QP_EXPORT void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);

QP_EXTERN_C_END

#ifdef __cplusplus
#include <functional>
#include <utility>

// The block form: a C++ callable in place of a block, copied onto the heap
// and destroyed after it ran.
inline void dispatch_async(dispatch_queue_t queue, std::function<void()> block) {
    if (!queue || !block) return;
    auto* heap = new std::function<void()>(std::move(block));
    dispatch_async_f(queue, heap, [](void* ctx) {
        auto* fn = static_cast<std::function<void()>*>(ctx);
        (*fn)();
        delete fn;
    });
}
#endif
