// The process's connection to the X display, shared by its windows and
// pop-up menus, with its events delivered by the main run loop: the
// connection's descriptor is a source of the main loop, and each event goes
// to the handler registered for its X window.
//
// Life cycle: opened by the first window (on the display it names, or
// $DISPLAY) and kept for the life of the process. Main thread only.
// Include it after the layer's other headers: Xlib's macros (None, Bool, ...)
// would clash with their names.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <string>

namespace qp {

class X11Connection {
public:
    // The connection, opened on first use; null when the display cannot be
    // opened (then every later call tries again).
    static X11Connection* get(const std::string& displayName);

    Display* display() const { return display_; }
    Atom wmProtocols() const { return wmProtocols_; }
    Atom wmDeleteWindow() const { return wmDeleteWindow_; }

    using Handler = std::function<void(const XEvent&)>;
    void setHandler(::Window window, Handler handler);
    void removeHandler(::Window window);

    // Sends what is buffered to the server and arranges for events that
    // Xlib already read (during a round trip) to be handled soon.
    void flush();
    // Handles every event that is pending now.
    void drain();
    // Hands one event to the handler of its window (dropped when none).
    void dispatch(const XEvent& event);

private:
    explicit X11Connection(Display* display);
    static void ready(void* self);
    static void drainLater(void* self);

    Display* display_;
    Atom wmProtocols_;
    Atom wmDeleteWindow_;
    int sourceId_ = -1;
    bool drainPosted_ = false;
};

}  // namespace qp
