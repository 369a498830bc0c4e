// Private hook of the main run loop for the window layer: file-descriptor
// sources (an X11 connection, a pipe) that the main run loop waits on
// together with its timers and posted work.
//
// Life cycle: qpRunLoopAddFdSource may be called from any thread and returns
// an id (> 0), or -1 for a negative descriptor or null callback. While the
// source is registered, every CFRunLoopRunInMode on the main thread polls the
// descriptor and calls `ready(ctx)` on the main thread whenever it is
// readable (level-triggered: drain it in `ready`, or `ready` is called again).
// qpRunLoopRemoveFdSource stops the calls; after it returns on the main
// thread, `ready` is never called again for that id. The descriptor stays
// owned by the caller. Unknown ids are ignored.
#pragma once

#include "platform/export.h"

QP_EXTERN_C_BEGIN

QP_EXPORT int qpRunLoopAddFdSource(int fd, void (*ready)(void* ctx), void* ctx);
QP_EXPORT void qpRunLoopRemoveFdSource(int id);

QP_EXTERN_C_END
