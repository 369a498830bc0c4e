// qp::Window: shows one content view at a scale (device pixels per point) and
// turns the window system's pointer input into view events. Window
// coordinates are device pixels from the content's bottom-left corner, y up.
//
// Life cycle: main thread only. `open` shows a window on the X display (null
// when there is none); HeadlessWindow (headless_window.h) does the same
// offscreen. Setting a content view calls its viewWillMoveToWindow(this);
// replacing it, `close` and destruction call viewWillMoveToWindow(nullptr)
// first. Redraws requested by the view are coalesced into one.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/geometry.h"

namespace qp {

class Event;
class Menu;
class View;

struct WindowOptions {
    std::string title = "QUELM";
    // Device pixels per point: 2 for a HiDPI screen.
    double scale = 1.0;
    // X display name; empty for $DISPLAY.
    std::string displayName;
};

class Window {
public:
    // A window on the X display hosting `view` at its frame size, shown, or
    // null when the display cannot be opened. Its events and redraws are
    // handled by the main run loop.
    static std::unique_ptr<Window> open(std::shared_ptr<View> view, const WindowOptions& options);

    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    View* contentView() const { return content_.get(); }
    void setContentView(std::shared_ptr<View> view);
    double backingScale() const { return scale_; }
    // The content's size in device pixels (the view's frame size × scale,
    // rounded up).
    int pixelsWide() const;
    int pixelsHigh() const;

    // Takes the window off the screen; the content view leaves it first.
    // Repeated calls do nothing.
    virtual void close();
    bool isOpen() const { return open_; }
    // Called once when the user closes the window (after the view has left).
    void setCloseHandler(std::function<void()> handler) { onClose_ = std::move(handler); }

    // Pointer input as the window system reports it: (px, py) in device
    // pixels from the content's top-left corner, times in seconds. Only the
    // left button (1) makes mouse down, dragged and up events; a press within
    // the double-click interval and distance of the previous one counts as
    // the next click of a multiple click.
    void pointerPressed(double px, double py, int button, double timeSec, uint32_t modifiers);
    void pointerReleased(double px, double py, int button, double timeSec, uint32_t modifiers);
    void pointerMoved(double px, double py, double timeSec, uint32_t modifiers);
    // A wheel step: dy > 0 up, dx > 0 left, in lines.
    void pointerScrolled(double px, double py, double dx, double dy, double timeSec,
                         uint32_t modifiers);
    // Delivers an event to the content view.
    void sendEvent(const Event& event);

    // Presses closer in time and space than these make a multiple click.
    static constexpr double kDoubleClickIntervalSec = 0.5;
    static constexpr double kDoubleClickDistancePoints = 4.0;

    // The window system's handle of the window (the X window id), 0 for a
    // window without a screen.
    virtual unsigned long nativeWindowHandle() const { return 0; }

    // Layer internals. The content view asks for a redraw (ignored once the
    // window is closing).
    void contentNeedsDisplay();
    // Shows `menu` with item `positioned` at `location` in `view`; blocks
    // until it closes; returns the chosen index or -1.
    virtual int runPopUpMenu(const Menu& menu, int positioned, Point location, View& view);
    // Forgets the press in progress: a menu opened from mouseDown takes the
    // rest of that click, so the view gets no drag or up event for it.
    void cancelPointerTracking() { leftDown_ = false; }

protected:
    explicit Window(double scale);
    // Arranges for renderContent and presentation soon (coalesced).
    virtual void scheduleDisplay() = 0;
    // Lets go of the content view (it leaves first); for close and
    // destructors, which must call it before tearing their own parts down.
    void detachContent();
    // Draws the content view into the backing image when it needs display
    // (or always with `force`); returns whether it drew.
    bool renderContent(bool force);
    // The content at device resolution, sized to the content view.
    cairo_surface_t* backing() const { return backing_; }
    // Runs the close handler once (for a close the user asked for).
    void notifyClosed();

private:
    Point toWindow(double px, double py) const;

    std::shared_ptr<View> content_;
    double scale_ = 1.0;
    bool open_ = true;
    std::function<void()> onClose_;
    cairo_surface_t* backing_ = nullptr;
    // Multiple-click tracking: the last press of the left button.
    double lastPressTime_ = -1e9;
    Point lastPressAt_{};
    int clickCount_ = 0;
    bool leftDown_ = false;
};

}  // namespace qp
