/*
 * Opens one shared display connection and passes its events to handlers looked up by X window.
 * Events arrive by two routes: the run loop calls ready when the descriptor has data, and flush
 * posts drainLater for events already in Xlib's queue, which the descriptor no longer signals.
 * Both end in drain, which dispatches until nothing is pending.
 */
#include "platform/ui/x11_connection.h"

#include <map>

#include "platform/dispatch.h"
#include "platform/run_loop_private.h"

namespace qp {

namespace {

// Event handlers by X window (main thread only).
std::map<::Window, X11Connection::Handler>& handlers() {
    static std::map<::Window, X11Connection::Handler> byWindow;
    return byWindow;
}

}  // namespace

X11Connection::X11Connection(Display* display)
    : display_(display),
      wmProtocols_(XInternAtom(display, "WM_PROTOCOLS", False)),
      wmDeleteWindow_(XInternAtom(display, "WM_DELETE_WINDOW", False)) {
    sourceId_ = qpRunLoopAddFdSource(ConnectionNumber(display), &X11Connection::ready, this);
}

X11Connection* X11Connection::get(const std::string& displayName) {
    static X11Connection* connection = nullptr;
    if (connection) return connection;
    Display* d = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!d) return nullptr;
    connection = new X11Connection(d);  // kept for the process's life
    return connection;
}

void X11Connection::setHandler(::Window window, Handler handler) {
    handlers()[window] = std::move(handler);
}

void X11Connection::removeHandler(::Window window) { handlers().erase(window); }

void X11Connection::flush() {
    XFlush(display_);
    // The flag keeps one drain posted at a time. drainLater clears it before draining, so a flush
    // made by a handler can post another.
    if (XQLength(display_) > 0 && !drainPosted_) {
        drainPosted_ = true;
        dispatch_async_f(dispatch_get_main_queue(), this, &X11Connection::drainLater);
    }
}

void X11Connection::drain() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        dispatch(event);
    }
    XFlush(display_);
}

void X11Connection::dispatch(const XEvent& event) {
    auto it = handlers().find(event.xany.window);
    // Events still queued for a window after its handler was removed end here.
    if (it == handlers().end()) return;
    // A copy: the handler may close its window and remove itself.
    Handler handler = it->second;
    handler(event);
}

void X11Connection::ready(void* self) { static_cast<X11Connection*>(self)->drain(); }

void X11Connection::drainLater(void* self) {
    auto* c = static_cast<X11Connection*>(self);
    c->drainPosted_ = false;
    c->drain();
}

}  // namespace qp
