// qp::View: a rectangle of a window that draws itself and receives the
// window's pointer events. Subclasses override the drawing and event calls.
//
// Life cycle: made with make_shared (a window and pending main-queue work hold
// it by shared_ptr); everything runs on the main thread. A window calls
// viewWillMoveToWindow(window) when the view becomes its content and
// viewWillMoveToWindow(nullptr) before it lets go of it (close or
// destruction). setNeedsDisplay asks the window to call drawRect soon; a view
// outside a window is drawn only when rendered offscreen.
#pragma once

#include <memory>

#include "platform/ui/event.h"
#include "platform/ui/geometry.h"

namespace qp {

class GraphicsContext;
class Window;

class View : public std::enable_shared_from_this<View> {
public:
    explicit View(const Rect& frame = {});
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // The frame is in window points (the window's content is one view, at
    // origin 0, 0); the bounds are the frame's size at origin 0, 0.
    Rect frame() const { return frame_; }
    void setFrame(const Rect& frame);
    Rect bounds() const { return {0.0, 0.0, frame_.width, frame_.height}; }

    // A flipped view has its origin at the top left with y growing down;
    // otherwise at the bottom left with y up.
    virtual bool isFlipped() const { return false; }

    // Marks the whole view for redrawing; the window draws it on a coming
    // pass of the main run loop (several requests make one redraw).
    void setNeedsDisplay(bool flag);
    bool needsDisplay() const { return needsDisplay_; }

    // Draws the view's content in its own coordinates; the whole view is
    // redrawn at every call, `dirtyRect` says what the window needs.
    virtual void drawRect(const Rect& dirtyRect);

    virtual void mouseDown(const Event& event);
    virtual void mouseDragged(const Event& event);
    virtual void mouseUp(const Event& event);
    virtual void scrollWheel(const Event& event);

    // `newWindow` is the window the view is about to be shown in, or null when
    // it is about to leave its window.
    virtual void viewWillMoveToWindow(Window* newWindow);

    Window* window() const { return window_; }

    // Between the view's coordinates and its window's (device pixels from the
    // bottom-left corner, y up). Outside a window the view is taken as shown
    // at the scale of the offscreen render in progress, else at scale 1.
    Point convertPointFromWindow(Point p) const;
    Point convertPointToWindow(Point p) const;
    // Sizes scale; in a flipped view the height also changes sign.
    Size convertSizeToWindow(Size s) const;

    // The view whose drawRect is running, or null.
    static View* focusView();

    // Layer internals. Draws the whole view into `ctx`, whose user space must
    // be device pixels with y down and the view's top-left corner at 0, 0, for
    // a window (or offscreen image) that shows the view at `scale` pixels per
    // point; clears the needs-display mark.
    void displayInContext(GraphicsContext& ctx, double scale);
    // Called by a window when the view becomes or stops being its content.
    void moveToWindow(Window* window);

private:
    double windowScale() const;

    Rect frame_;
    bool needsDisplay_ = true;
    Window* window_ = nullptr;
    // Pixels per point of the offscreen render in progress outside a window
    // (0 when none).
    double offscreenScale_ = 0.0;
};

}  // namespace qp
