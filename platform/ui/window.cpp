/*
 * Holds one content view with a backing image, hands pointer input to the view as events, and
 * redraws the view into the image. A redraw request passes from contentNeedsDisplay to the
 * subclass's scheduleDisplay, which arranges for renderContent to run later. The pointer methods
 * share the press state: a left press starts it, and drags and the release reach the view only
 * while it lasts. Calls into the view can re-enter the window, so members are updated before them.
 */
#include "platform/ui/window.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/event.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/menu.h"
#include "platform/ui/view.h"

namespace qp {

// Zero, negative, infinite and NaN scales become 1, because NaN > 0.0 is false as well.
Window::Window(double scale) : scale_(scale > 0.0 && std::isfinite(scale) ? scale : 1.0) {}

Window::~Window() {
    detachContent();
    if (backing_) cairo_surface_destroy(backing_);
}

void Window::detachContent() {
    // Cleared first, so that redraw requests the view makes while leaving are dropped by
    // contentNeedsDisplay.
    open_ = false;
    if (!content_) return;
    // Kept alive until it has left, whatever it does meanwhile.
    std::shared_ptr<View> leaving = std::move(content_);
    // content_ is already null here, so a nested close finds nothing to detach and the view is not
    // told twice.
    leaving->moveToWindow(nullptr);
}

void Window::setContentView(std::shared_ptr<View> view) {
    if (view == content_) return;
    if (content_) {
        std::shared_ptr<View> leaving = std::move(content_);
        leaving->moveToWindow(nullptr);
    }
    // A view is in one window at a time: it leaves the one it is in first.
    if (view && view->window() && view->window() != this) view->window()->setContentView(nullptr);
    content_ = std::move(view);
    if (!content_) return;
    content_->moveToWindow(this);
    // The backing image may still show the previous view, so the new one is marked even if it was
    // drawn elsewhere.
    content_->setNeedsDisplay(true);
}

int Window::pixelsWide() const {
    // The 1e-9 absorbs floating-point error: 100 points at scale 1.1 give 110.00000000000001,
    // which would otherwise round up to 111. The minimum of 1 keeps the image from being empty.
    return content_ ? std::max(1, int(std::ceil(content_->frame().width * scale_ - 1e-9))) : 1;
}

int Window::pixelsHigh() const {
    return content_ ? std::max(1, int(std::ceil(content_->frame().height * scale_ - 1e-9))) : 1;
}

void Window::close() { detachContent(); }

void Window::notifyClosed() {
    // Moved out before the call, so it runs once and may destroy this window: no member is touched
    // afterwards.
    std::function<void()> handler = std::move(onClose_);
    onClose_ = nullptr;
    if (handler) handler();
}

void Window::contentNeedsDisplay() {
    if (open_) scheduleDisplay();
}

Point Window::toWindow(double px, double py) const {
    // The window system counts rows from the top; window coordinates from the
    // bottom edge of the content.
    return {px, double(pixelsHigh()) - py};
}

void Window::pointerPressed(double px, double py, int button, double timeSec, uint32_t modifiers) {
    if (button != 1) return;
    const Point at = toWindow(px, py);
    const double reach = kDoubleClickDistancePoints * scale_;
    // Compared with the previous press, not the first of the series: presses at 1.0, 1.4 and 1.8 s
    // in one place count 1, 2, 3, and one at 2.5 s starts again at 1.
    const bool again = timeSec - lastPressTime_ <= kDoubleClickIntervalSec &&
                       std::fabs(at.x - lastPressAt_.x) <= reach &&
                       std::fabs(at.y - lastPressAt_.y) <= reach;
    clickCount_ = again ? clickCount_ + 1 : 1;
    lastPressTime_ = timeSec;
    lastPressAt_ = at;
    // Set before the event is sent, so that cancelPointerTracking called from mouseDown stays in
    // effect.
    leftDown_ = true;
    sendEvent(Event(EventType::LeftMouseDown, at, this, timeSec, clickCount_, modifiers));
}

void Window::pointerReleased(double px, double py, int button, double timeSec, uint32_t modifiers) {
    if (button != 1 || !leftDown_) return;
    leftDown_ = false;
    sendEvent(Event(EventType::LeftMouseUp, toWindow(px, py), this, timeSec, clickCount_, modifiers));
}

void Window::pointerMoved(double px, double py, double timeSec, uint32_t modifiers) {
    if (!leftDown_) return;
    sendEvent(Event(EventType::LeftMouseDragged, toWindow(px, py), this, timeSec, clickCount_,
                    modifiers));
}

void Window::pointerScrolled(double px, double py, double dx, double dy, double timeSec,
                             uint32_t modifiers) {
    sendEvent(Event(EventType::ScrollWheel, toWindow(px, py), this, timeSec, 0, modifiers, dx, dy));
}

void Window::sendEvent(const Event& event) {
    // Held for the call: a handler may replace the content or close the window.
    std::shared_ptr<View> view = content_;
    if (!view) return;
    switch (event.type()) {
        case EventType::LeftMouseDown: view->mouseDown(event); break;
        case EventType::LeftMouseDragged: view->mouseDragged(event); break;
        case EventType::LeftMouseUp: view->mouseUp(event); break;
        case EventType::ScrollWheel: view->scrollWheel(event); break;
    }
}

int Window::runPopUpMenu(const Menu& menu, int positioned, Point location, View&) {
    return Menu::headlessChoice(menu, positioned, location);
}

bool Window::renderContent(bool force) {
    if (!content_) return false;
    const int w = pixelsWide(), h = pixelsHigh();
    // A new image has no content yet, so a size change forces a draw even when the view has no
    // needs-display mark.
    if (!backing_ || cairo_image_surface_get_width(backing_) != w ||
        cairo_image_surface_get_height(backing_) != h) {
        if (backing_) cairo_surface_destroy(backing_);
        backing_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        force = true;
    }
    if (!force && !content_->needsDisplay()) return false;
    cairo_t* cr = cairo_create(backing_);
    // An opaque black window background under the view.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 1.0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    {
        // The inner scope ends the GraphicsContext before the cairo context it was given is
        // destroyed.
        GraphicsContext ctx(cr);
        content_->displayInContext(ctx, scale_);
    }
    cairo_destroy(cr);
    cairo_surface_flush(backing_);
    return true;
}

}  // namespace qp
