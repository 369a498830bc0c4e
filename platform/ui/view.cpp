/*
 * Draws a view into a graphics context and converts points and sizes between the view's
 * coordinates and the window's. Both paths share the frame, the flip and a scale, taken from the
 * window or, without one, from the display call in progress. While drawRect runs, the view is the
 * global focus view.
 */
#include "platform/ui/view.h"

#include "platform/ui/graphics_context.h"
#include "platform/ui/window.h"

namespace qp {

namespace {

// The view whose drawRect is running (main thread only).
View* gFocusView = nullptr;

}  // namespace

View::View(const Rect& frame) : frame_(frame) {}

View::~View() {
    if (gFocusView == this) gFocusView = nullptr;
}

void View::setFrame(const Rect& frame) {
    frame_ = frame;
    setNeedsDisplay(true);
}

void View::setNeedsDisplay(bool flag) {
    needsDisplay_ = flag;
    if (flag && window_) window_->contentNeedsDisplay();
}

void View::drawRect(const Rect&) {}
void View::mouseDown(const Event&) {}
void View::mouseDragged(const Event&) {}
void View::mouseUp(const Event&) {}
void View::scrollWheel(const Event&) {}
void View::viewWillMoveToWindow(Window*) {}

double View::windowScale() const {
    if (window_) return window_->backingScale();
    return offscreenScale_ > 0.0 ? offscreenScale_ : 1.0;
}

Point View::convertPointFromWindow(Point p) const {
    const double s = windowScale();
    // Flipped, scale 2, frame origin (10, 20), height 50: window point (40, 60) gives x = 20 - 10
    // = 10, yUp = 30 - 20 = 10, so y = 50 - 10 = 40.
    const double x = p.x / s - frame_.x;
    const double yUp = p.y / s - frame_.y;
    return {x, isFlipped() ? frame_.height - yUp : yUp};
}

Point View::convertPointToWindow(Point p) const {
    const double s = windowScale();
    const double yUp = isFlipped() ? frame_.height - p.y : p.y;
    return {(p.x + frame_.x) * s, (yUp + frame_.y) * s};
}

// A size converts as a displacement: the frame's origin plays no part, and a flipped view's height
// changes sign because window y grows upwards.
Size View::convertSizeToWindow(Size sz) const {
    const double s = windowScale();
    return {sz.width * s, (isFlipped() ? -sz.height : sz.height) * s};
}

View* View::focusView() { return gFocusView; }

void View::displayInContext(GraphicsContext& ctx, double scale) {
    CurrentContextScope current(ctx);
    // Kept so that a display nested inside another view's drawRect hands the focus back.
    View* previousFocus = gFocusView;
    const double previousScale = offscreenScale_;
    gFocusView = this;
    if (!window_) offscreenScale_ = scale;

    const size_t depth = ctx.saveDepth();
    ctx.saveGraphicsState();
    cairo_t* cr = ctx.cairo();
    cairo_scale(cr, scale, scale);
    if (!isFlipped()) {
        cairo_translate(cr, 0.0, frame_.height);
        cairo_scale(cr, 1.0, -1.0);
    }
    // Cairo's path is not part of the saved state, so leftovers would otherwise join the clip.
    cairo_new_path(cr);
    cairo_rectangle(cr, 0.0, 0.0, frame_.width, frame_.height);
    cairo_clip(cr);
    // Cleared before drawing, so a setNeedsDisplay(true) made inside drawRect survives.
    needsDisplay_ = false;
    drawRect(bounds());
    // Saves the view left unrestored are undone with its own.
    ctx.restoreToDepth(depth);

    offscreenScale_ = previousScale;
    gFocusView = previousFocus;
}

void View::moveToWindow(Window* window) {
    if (window == window_) return;
    // Called while window_ still holds the old window.
    viewWillMoveToWindow(window);
    window_ = window;
}

}  // namespace qp
