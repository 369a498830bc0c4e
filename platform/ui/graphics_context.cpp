#include "platform/ui/graphics_context.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/shadow_blur.h"
#include "platform/ui/view.h"

namespace qp {

namespace {

// The context of the drawing pass in progress (main thread only).
GraphicsContext* gCurrent = nullptr;

// Largest shadow mask, in pixels: beyond this a shadow is not drawn rather
// than allocating without bound for a degenerate shape.
constexpr double kMaxShadowPixels = 64.0 * 1024.0 * 1024.0;

Rect growRect(const Rect& r, double by) { return insetRect(r, -by, -by); }

}  // namespace

GraphicsContext::GraphicsContext(cairo_t* cr) : cr_(cairo_reference(cr)), states_(1) {}

GraphicsContext::~GraphicsContext() {
    if (gCurrent == this) gCurrent = nullptr;
    cairo_destroy(cr_);
}

GraphicsContext* GraphicsContext::current() { return gCurrent; }

void GraphicsContext::saveGraphicsState() {
    cairo_save(cr_);
    states_.push_back(states_.back());
}

void GraphicsContext::restoreGraphicsState() {
    if (states_.size() <= 1) return;
    cairo_restore(cr_);
    states_.pop_back();
}

void GraphicsContext::restoreToDepth(size_t depth) {
    while (saveDepth() > depth) restoreGraphicsState();
}

void GraphicsContext::concat(const AffineTransform& t) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(cr_, &m);
}

void GraphicsContext::translateBy(double dx, double dy) { cairo_translate(cr_, dx, dy); }

AffineTransform GraphicsContext::userToDevice() const {
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    AffineTransform t;
    t.a = m.xx;
    t.b = m.yx;
    t.c = m.xy;
    t.d = m.yy;
    t.tx = m.x0;
    t.ty = m.y0;
    return t;
}

double GraphicsContext::scaleFactor() {
    const View* view = View::focusView();
    if (!view) return 1.0;
    const double s = std::fabs(view->convertSizeToWindow({1.0, 0.0}).width);
    return (s > 0.0 && std::isfinite(s)) ? s : 1.0;
}

void GraphicsContext::draw(const Rect& userBounds, const DrawOp& op) {
    if (const auto& s = stateConst().shadow) drawShadow(*s, userBounds, op);
    op(cr_);
}

void GraphicsContext::drawShadow(const Shadow& shadow, const Rect& userBounds, const DrawOp& op) {
    if (!(shadow.shadowColor.alpha > 0.0)) return;
    const double sigma = std::max(shadow.shadowBlurRadius, 0.0) / 2.0;
    // Three standard deviations hold all but 0.3 % of the blur; two more
    // pixels leave room for the shape's antialiased edge.
    const double pad = std::ceil(3.0 * sigma) + 2.0;
    // Window coordinates are device pixels with y up; device y grows down.
    const double dx = shadow.shadowOffset.width;
    const double dy = -shadow.shadowOffset.height;

    const AffineTransform m = userToDevice();
    const Point corners[4] = {m.transformPoint({userBounds.minX(), userBounds.minY()}),
                              m.transformPoint({userBounds.maxX(), userBounds.minY()}),
                              m.transformPoint({userBounds.minX(), userBounds.maxY()}),
                              m.transformPoint({userBounds.maxX(), userBounds.maxY()})};
    double x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
    for (const Point& p : corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    const Rect shape = growRect({x0, y0, x1 - x0, y1 - y0}, pad);

    // Only the part of the shadow that lands inside the clip can show.
    double cx0, cy0, cx1, cy1;
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_clip_extents(cr_, &cx0, &cy0, &cx1, &cy1);
    cairo_restore(cr_);
    const Rect reach = growRect({cx0 - dx, cy0 - dy, cx1 - cx0, cy1 - cy0}, pad);
    const Rect area = intersectionRect(shape, reach);
    if (isEmptyRect(area)) return;

    // Wide blurs are made at a fraction 1/k of the resolution and stretched
    // back bilinearly: the shadow is smooth, and the drawing and the blur
    // then cost 1/k² as much. Area sampling at 1/k and the bilinear
    // stretch add a variance of about k²/4 pixels², which the blur leaves out.
    const int k = std::clamp(int(sigma / 1.5), 1, 16);
    const double lowSigma = std::sqrt(std::max(sigma * sigma - k * k / 4.0, 0.0)) / k;

    const int ox = int(std::floor(area.minX()));
    const int oy = int(std::floor(area.minY()));
    const int w = (int(std::ceil(area.maxX())) - ox + k - 1) / k;
    const int h = (int(std::ceil(area.maxY())) - oy + k - 1) / k;
    if (w <= 0 || h <= 0 || double(w) * double(h) > kMaxShadowPixels) return;

    // The operation's coverage, drawn with the same transform moved to the
    // mask's origin and shrunk by k, then blurred: the shadow's shape.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(mask);
        return;
    }
    cairo_t* mc = cairo_create(mask);
    cairo_matrix_t ctm, toMask, userToMask;
    cairo_get_matrix(cr_, &ctm);
    cairo_matrix_init_scale(&toMask, 1.0 / k, 1.0 / k);
    cairo_matrix_translate(&toMask, -ox, -oy);
    cairo_matrix_multiply(&userToMask, &ctm, &toMask);
    cairo_set_matrix(mc, &userToMask);
    op(mc);
    cairo_destroy(mc);
    cairo_surface_flush(mask);
    const int maskStride = cairo_image_surface_get_stride(mask);
    blurAlphaMask(cairo_image_surface_get_data(mask), w, h, maskStride, lowSigma);
    cairo_surface_mark_dirty(mask);

    // Back at full resolution, the fraction of a pixel of the offset and the
    // colour's alpha folded in, so that Cairo composites the opaque colour
    // through it pixel for pixel (its own stretching of masks, and masks
    // under a translucent colour, take slow paths).
    const Color& c = shadow.shadowColor;
    const double opacity = std::min(c.alpha, 1.0);
    const double fx = dx - std::floor(dx), fy = dy - std::floor(dy);
    cairo_surface_t* full = mask;
    if (k > 1 || fx != 0.0 || fy != 0.0 || opacity < 1.0) {
        full = cairo_image_surface_create(CAIRO_FORMAT_A8, w * k, h * k);
        if (cairo_surface_status(full) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(full);
            cairo_surface_destroy(mask);
            return;
        }
        cairo_surface_flush(full);
        stretchAlphaMask(cairo_image_surface_get_data(mask), w, h, maskStride,
                         cairo_image_surface_get_data(full), w * k, h * k,
                         cairo_image_surface_get_stride(full), k, fx, fy, opacity);
        cairo_surface_mark_dirty(full);
    }
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_set_source_rgb(cr_, c.red, c.green, c.blue);
    cairo_mask_surface(cr_, full, ox + std::floor(dx), oy + std::floor(dy));
    cairo_restore(cr_);
    if (full != mask) cairo_surface_destroy(full);
    cairo_surface_destroy(mask);
}

CurrentContextScope::CurrentContextScope(GraphicsContext& ctx) : previous_(gCurrent) {
    gCurrent = &ctx;
}

CurrentContextScope::~CurrentContextScope() { gCurrent = previous_; }

void Color::set() const {
    if (GraphicsContext* gc = GraphicsContext::current()) {
        gc->setFillColor(*this);
        gc->setStrokeColor(*this);
    }
}

void Color::setFill() const {
    if (GraphicsContext* gc = GraphicsContext::current()) gc->setFillColor(*this);
}

void Color::setStroke() const {
    if (GraphicsContext* gc = GraphicsContext::current()) gc->setStrokeColor(*this);
}

void Shadow::set() const {
    if (GraphicsContext* gc = GraphicsContext::current()) gc->setShadow(*this);
}

void AffineTransform::concat() const {
    if (GraphicsContext* gc = GraphicsContext::current()) gc->concat(*this);
}

}  // namespace qp
