// Internal: the run loops behind cf_run_loop.h, dispatch.h and
// run_loop_private.h, and the posting call the parameter listeners use.
//
// A loop is owned by one thread (the main loop by the process's main
// thread) and does its work only inside CFRunLoopRunInMode on that thread.
// post() may be called from any thread; the work runs on the loop's thread,
// in posting order among work that is due, never inside post().
#pragma once

#include "platform/cf_run_loop.h"

namespace qpcore {

using WorkFunction = void (*)(void* context);

// Runs work(context) on rl's thread once delaySeconds have passed (0: at
// the loop's next pass). A null loop or work is ignored.
void runLoopPost(CFRunLoopRef rl, WorkFunction work, void* context, double delaySeconds = 0);

// Seconds on the monotonic clock, the time base of timers and delays.
double monotonicSeconds();

}  // namespace qpcore
