/*
 * Turns SIGINT and SIGTERM into one atomic flag that the handler raises and other code polls;
 * nothing here lowers it again.
 */
#include "host/interrupt.h"

#include <csignal>

#include <atomic>

namespace qh {

namespace {

std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void onInterrupt(int) { gInterrupted.store(true); }

}  // namespace

void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the next signal takes the default action
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Relaxed order is enough because the flag publishes no other data.
bool interrupted() { return gInterrupted.load(std::memory_order_relaxed); }

}  // namespace qh
