/*
 * Draws paths, shadows and clips on a Cairo context, keeping its own stack of states (shadow and
 * soft clip) in step with Cairo's save stack. A path normally becomes a coverage mask in device
 * pixels, through which its source is composited or from which a painted sprite is made; shapes
 * without a usable mask, and shaded fills with a shadow, go through the general draw, which runs
 * the caller's operation directly. Clips on whole device pixels are left to Cairo, while others
 * are recorded as shapes in the state, with Cairo clipping to their box. The colour, shadow and
 * transform setters act on whichever context a CurrentContextScope has made current.
 */
#include "platform/ui/graphics_context.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/bezier_path.h"
#include "platform/ui/painted_sprite.h"
#include "platform/ui/shadow_painter.h"
#include "platform/ui/view.h"

namespace qp {

namespace {

// The context of the drawing pass in progress (main thread only).
GraphicsContext* gCurrent = nullptr;

}  // namespace

// Takes its own reference to the Cairo context. The stack starts with one base state, which
// restoreGraphicsState leaves in place, so states_.back() is valid at all times.
GraphicsContext::GraphicsContext(cairo_t* cr) : cr_(cairo_reference(cr)), states_(1) {}

GraphicsContext::~GraphicsContext() {
    // Keeps current() from returning a destroyed context when this one goes while its scope is
    // still open.
    if (gCurrent == this) gCurrent = nullptr;
    cairo_destroy(cr_);
}

GraphicsContext* GraphicsContext::current() { return gCurrent; }

void GraphicsContext::saveGraphicsState() {
    cairo_save(cr_);
    states_.push_back(states_.back());
}

void GraphicsContext::restoreGraphicsState() {
    // A restore without a matching save is ignored; passed on to Cairo, it would put the context
    // into a lasting error state.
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
    // The new transform applies to coordinates first and the existing one after it, so later
    // drawing happens inside the transformed space.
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
    // Measures one user unit in the window through the focused view, not through the context's
    // matrix. The absolute value serves mirrored views, and a zero or non-finite result falls back
    // to 1.
    const double s = std::fabs(view->convertSizeToWindow({1.0, 0.0}).width);
    return (s > 0.0 && std::isfinite(s)) ? s : 1.0;
}

const Shadow* GraphicsContext::activeShadow() const {
    // A fully transparent shadow counts as none, which spares its cost. The pointer leads into the
    // state, so it must not be kept across a save, restore or new shadow.
    const auto& s = stateConst().shadow;
    return s && s->shadowColor.alpha > 0.0 ? &*s : nullptr;
}

void GraphicsContext::draw(const Rect& userBounds, const DrawOp& op) {
    const auto paint = [&] {
        // The shadow goes down first so that the operation lands on top of it. The operation can
        // therefore run twice, on different Cairo contexts.
        if (const Shadow* s = activeShadow()) drawShadow(*s, userBounds, op);
        op(cr_);
    };
    if (!stateConst().clip) paint();
    // A shadow may fall anywhere in the clip; the operation alone stays in
    // its bounds.
    else drawThroughSoftClip(activeShadow() ? Rect{} : userBounds, paint);
}

void GraphicsContext::drawThroughSoftClip(const Rect& userBounds, const std::function<void()>& paint) {
    const MaskRef clip = clipCoverage(*stateConst().clip);
    cairo_save(cr_);
    if (!isEmptyRect(userBounds)) {
        // The group covers Cairo's clip, cut down to the whole pixels the
        // operation can reach.
        double x0 = userBounds.minX(), y0 = userBounds.minY(), x1 = userBounds.maxX(), y1 = userBounds.maxY();
        // All four corners are mapped because under a rotation any of them can be the extreme one
        // on the device.
        double xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
        double dx0 = INFINITY, dy0 = INFINITY, dx1 = -INFINITY, dy1 = -INFINITY;
        for (int i = 0; i < 4; ++i) {
            cairo_user_to_device(cr_, &xs[i], &ys[i]);
            dx0 = std::min(dx0, xs[i]);
            dx1 = std::max(dx1, xs[i]);
            dy0 = std::min(dy0, ys[i]);
            dy1 = std::max(dy1, ys[i]);
        }
        cairo_matrix_t ctm;
        cairo_get_matrix(cr_, &ctm);
        cairo_identity_matrix(cr_);
        cairo_new_path(cr_);
        // Rounds outwards and adds a pixel on each side: 10.3..20.6 becomes 9..22. Whole pixel
        // edges keep this clip from adding antialiasing of its own.
        cairo_rectangle(cr_, std::floor(dx0) - 1, std::floor(dy0) - 1, std::ceil(dx1) - std::floor(dx0) + 2,
                        std::ceil(dy1) - std::floor(dy0) + 2);
        cairo_clip(cr_);
        // The operation draws in user space, so the transform must be back before the group
        // starts.
        cairo_set_matrix(cr_, &ctm);
    }
    // Cairo sizes the group to the current clip, which is why the clip was narrowed first.
    cairo_push_group(cr_);
    paint();
    cairo_pop_group_to_source(cr_);
    if (clip) {
        // The group was fixed in place as the source when it was popped, so changing the matrix
        // now moves only the mask, whose position is in device pixels.
        cairo_identity_matrix(cr_);
        cairo_mask_surface(cr_, clip->surface, clip->x, clip->y);
    }
    // The group was only lent to the source.
    cairo_restore(cr_);
}

void GraphicsContext::compositeMask(const SetSource& setSource, const CoverageMask& mask, bool clipped) {
    MaskRef product;
    const CoverageMask* m = &mask;
    // `clipped` says that the mask already includes the soft clip; applying the clip again would
    // thin its antialiased edges twice.
    if (!clipped && stateConst().clip) {
        // What covers a pixel already (a shadow, say) shows through the clip
        // as Cairo composites under a clip: the product of the two.
        const MaskRef clip = clipCoverage(*stateConst().clip);
        if (clip) product = productOfMasks(mask, *clip);
        if (!product) return;
        // `product` holds the mask until the end of the method, so the bare pointer stays valid.
        m = product.get();
    }
    cairo_save(cr_);
    // The source is fixed to the user space when set, then the mask goes on
    // in device pixels.
    setSource(cr_);
    cairo_identity_matrix(cr_);
    cairo_mask_surface(cr_, m->surface, m->x, m->y);
    cairo_restore(cr_);
}

// Paints the shadow first, then the shape. A negative `solidAlpha` marks a source without one
// alpha for the whole shape, and an empty `sourceKey` leaves out the sprite.
void GraphicsContext::drawPath(const BezierPath& path, PathPaint mode, const SetSource& setSource,
                               double solidAlpha, const std::string& sourceKey) {
    if (path.isEmpty()) return;
    cairo_matrix_t ctm;
    cairo_get_matrix(cr_, &ctm);
    const Shadow* shadow = activeShadow();
    const ClipShapes* softClip = stateConst().clip.get();
    const auto paintDirect = [&](cairo_t* cr) {
        cairo_save(cr);
        path.appendTo(cr);
        setSource(cr);
        if (mode == PathPaint::Fill) {
            path.applyFillRule(cr);
            cairo_fill(cr);
        } else {
            path.applyStrokeSettings(cr);
            cairo_stroke(cr);
        }
        cairo_restore(cr);
    };
    // Device-aligned rectangles need no rasteriser: Cairo fills them as boxes.
    if (!softClip && !shadow && mode == PathPaint::Fill && path.isDeviceAlignedRect(ctm)) {
        paintDirect(cr_);
        return;
    }
    const MaskRef shape = pathCoverage(path, mode, ctm, softClip);
    // Null can also mean that the soft clip leaves nothing of the shape; its shadow may still fall
    // inside the clip, and `draw` covers that case as well.
    if (!shape || (shadow && solidAlpha < 0)) {
        // Too large to keep, or a shadow of a shaded fill: drawn as it comes.
        Rect extent = path.bounds();
        if (mode == PathPaint::Stroke && shadow) {
            cairo_save(cr_);
            path.appendTo(cr_);
            path.applyStrokeSettings(cr_);
            // The shadow's mask is planned from this extent, so it is measured from the stroke
            // itself, with its line width, joins and caps.
            double x0, y0, x1, y1;
            cairo_stroke_extents(cr_, &x0, &y0, &x1, &y1);
            // The current path is not part of what cairo_restore brings back, so it is cleared by
            // hand.
            cairo_new_path(cr_);
            cairo_restore(cr_);
            extent = {x0, y0, x1 - x0, y1 - y0};
        }
        draw(extent, paintDirect);
        return;
    }
    if (shadow) {
        // The shadow is cast by the shape itself, not clipped; the clip then
        // applies to the shadow.
        const MaskRef caster = softClip ? pathCoverage(path, mode, ctm) : shape;
        // Read under the identity matrix to get the clip in device pixels, the same units as the
        // caster's box.
        double cx0, cy0, cx1, cy1;
        cairo_save(cr_);
        cairo_identity_matrix(cr_);
        cairo_clip_extents(cr_, &cx0, &cy0, &cx1, &cy1);
        cairo_restore(cr_);
        ShadowPlan plan;
        if (caster && planShadow(*shadow, caster->x, caster->y, caster->x + caster->width,
                                 caster->y + caster->height, cx0, cy0, cx1, cy1, plan)) {
            // An opaque shape without a soft clip will cover the part of the shadow right beneath
            // it; this passes that knowledge on.
            const bool hidden = solidAlpha >= 1.0 && !softClip;
            if (const MaskRef cast = shadowOfCoverage(*caster, solidAlpha, plan, hidden)) {
                const Color c = shadow->shadowColor;
                compositeMask([&](cairo_t* cr) { cairo_set_source_rgb(cr, c.red, c.green, c.blue); }, *cast,
                              false);
            }
        }
    }
    if (!sourceKey.empty()) {
        // The sprite is made from the shape's mask, soft clip included, and is placed in device
        // pixels, so it is painted without a mask. When there is none, the source goes through the
        // mask below.
        if (const SpriteRef sprite = paintedSprite(sourceKey, ctm, *shape, setSource)) {
            cairo_save(cr_);
            cairo_identity_matrix(cr_);
            cairo_set_source_surface(cr_, sprite->surface, sprite->x, sprite->y);
            cairo_paint(cr_);
            cairo_restore(cr_);
            return;
        }
    }
    compositeMask(setSource, *shape, true);
}

void GraphicsContext::clipToPath(const BezierPath& path) {
    cairo_matrix_t ctm;
    cairo_get_matrix(cr_, &ctm);
    const ClipShapes* outer = stateConst().clip.get();
    // A rectangle on whole device pixels clips every pixel fully or not at
    // all: Cairo's own box clip does that exactly.
    if (path.isDeviceAlignedRect(ctm)) {
        const Rect b = path.bounds();
        double x0 = b.minX(), y0 = b.minY(), x1 = b.maxX(), y1 = b.maxY();
        cairo_user_to_device(cr_, &x0, &y0);
        cairo_user_to_device(cr_, &x1, &y1);
        // At a scale of 1.5 an edge at 10 lands on 15 and counts as whole, while one at 5 lands on
        // 7.5 and sends the rectangle to the soft clip. A soft clip already in the state stays in
        // force beside Cairo's box.
        const bool whole = x0 == std::floor(x0) && y0 == std::floor(y0) && x1 == std::floor(x1) &&
                           y1 == std::floor(y1);
        if (whole) {
            path.appendTo(cr_);
            path.applyFillRule(cr_);
            cairo_clip(cr_);
            return;
        }
    }
    // A new object is built instead of extending the outer clip, because saved states may share
    // that one and need it unchanged after a restore.
    auto clip = std::make_shared<ClipShapes>();
    const bool inside = ClipShapes::add(outer, path, ctm, *clip);
    // Cairo clips to the clip's box (or to nothing, when nothing is left).
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    if (inside) cairo_rectangle(cr_, clip->x0, clip->y0, clip->x1 - clip->x0, clip->y1 - clip->y0);
    else cairo_rectangle(cr_, 0, 0, 0, 0);
    cairo_clip(cr_);
    // The box was set in device pixels; callers go on drawing in user space.
    cairo_set_matrix(cr_, &ctm);
    state().clip = std::move(clip);
}

void GraphicsContext::drawShadow(const Shadow& shadow, const Rect& userBounds, const DrawOp& op) {
    const AffineTransform m = userToDevice();
    const Point corners[4] = {m.transformPoint({userBounds.minX(), userBounds.minY()}),
                              m.transformPoint({userBounds.maxX(), userBounds.minY()}),
                              m.transformPoint({userBounds.minX(), userBounds.maxY()}),
                              m.transformPoint({userBounds.maxX(), userBounds.maxY()})};
    double x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
    // The box around the mapped corners, in device pixels, so that it also holds for rotated or
    // skewed bounds.
    for (const Point& p : corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    double cx0, cy0, cx1, cy1;
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_clip_extents(cr_, &cx0, &cy0, &cx1, &cy1);
    cairo_restore(cr_);
    ShadowPlan plan;
    if (!planShadow(shadow, x0, y0, x1, y1, cx0, cy0, cx1, cy1, plan)) return;

    // The operation's coverage, drawn with the same transform moved to the
    // mask's origin and shrunk by k, then blurred: the shadow's shape.
    cairo_surface_t* low = cairo_image_surface_create(CAIRO_FORMAT_A8, plan.w, plan.h);
    if (cairo_surface_status(low) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(low);
        return;
    }
    cairo_t* mc = cairo_create(low);
    cairo_matrix_t ctm;
    cairo_get_matrix(cr_, &ctm);
    const cairo_matrix_t userToMask = plan.userToMask(ctm);
    cairo_set_matrix(mc, &userToMask);
    // Runs on the mask's own context, so what the operation sets there does not reach cr_.
    op(mc);
    cairo_destroy(mc);
    const MaskRef full = finishShadow(low, plan);
    cairo_surface_destroy(low);
    if (!full) return;
    const Color& c = shadow.shadowColor;
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_set_source_rgb(cr_, c.red, c.green, c.blue);
    cairo_mask_surface(cr_, full->surface, full->x, full->y);
    cairo_restore(cr_);
}

// Scopes nest: each remembers the context it replaced and puts it back at its end, so they must
// close in reverse order and the earlier context must outlive the inner scope.
CurrentContextScope::CurrentContextScope(GraphicsContext& ctx) : previous_(gCurrent) {
    gCurrent = &ctx;
}

CurrentContextScope::~CurrentContextScope() { gCurrent = previous_; }

// Sets the fill and stroke colours together; outside a drawing pass there is no current context
// and the call does nothing, as with the setters below.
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
