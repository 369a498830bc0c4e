/*
 * Draws colour ramps by building a Cairo pattern in user space and filling an area with it on the
 * current graphics context. The rectangle and path variants fit a linear or radial pattern to the
 * bounds and hand it to one helper, which fills through GraphicsContext::drawPath together with a
 * key naming the pattern, so that the painted result can be reused. The circle primitive takes the
 * same way with an area of its own, while the two-point primitive draws through
 * GraphicsContext::draw without a key. Each method makes its pattern, draws and releases it before
 * returning.
 */
#include "platform/ui/gradient.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "platform/ui/bezier_path.h"
#include "platform/ui/graphics_context.h"

namespace qp {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Stops go in list order, which Cairo keeps for stops at the same offset; the sorted list from the
// constructor therefore decides which side of a hard edge each colour takes.
void addStops(cairo_pattern_t* p, const std::vector<GradientStop>& stops) {
    for (const GradientStop& s : stops) {
        const Color& c = s.color;
        cairo_pattern_add_color_stop_rgba(p, s.location, c.red, c.green, c.blue, c.alpha);
    }
}

// Copies the value's raw bytes, so two keys match only when their numbers are bit for bit the
// same. The key may contain zero bytes and must be handled by its length, not as a C string.
template <class T>
void appendBytes(std::string& key, const T& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// What names a gradient in user space: its kind, its stops and the numbers
// that place it.
std::string patternKey(char kind, const std::vector<GradientStop>& stops, std::initializer_list<double> placement) {
    // Each stop adds five doubles (40 bytes), so a two-stop linear key is 1 + 80 + 1 + 40 = 122
    // bytes. The current transform is not part of it; drawPath passes that separately.
    std::string key(1, kind);
    for (const GradientStop& s : stops)
        for (double v : {s.location, s.color.red, s.color.green, s.color.blue, s.color.alpha}) appendBytes(key, v);
    key.push_back('|');
    for (double v : placement) appendBytes(key, v);
    return key;
}

// Paints `pattern` (named by `key`) through the current clip, inside
// `clipPath` when given, else inside `bounds`.
void paint(const Rect& bounds, const BezierPath* clipPath, cairo_pattern_t* pattern, const std::string& key) {
    GraphicsContext* gc = GraphicsContext::current();
    if (!gc) return;
    const BezierPath area = clipPath ? *clipPath : BezierPath::withRect(bounds);
    // The -1.0 tells drawPath that the fill has no single alpha, which makes it draw directly when
    // a shadow is active.
    gc->drawPath(area, PathPaint::Fill, [&](cairo_t* cr) { cairo_set_source(cr, pattern); }, -1.0, key);
}

cairo_pattern_t* linearOverRect(const Rect& r, double angleDeg,
                                const std::vector<GradientStop>& stops) {
    const double a = angleDeg * kPi / 180.0;
    const double ux = std::cos(a), uy = std::sin(a);
    // The corners' projections on the direction give the gradient's extent.
    const double px[4] = {r.minX(), r.maxX(), r.minX(), r.maxX()};
    const double py[4] = {r.minY(), r.minY(), r.maxY(), r.maxY()};
    double lo = INFINITY, hi = -INFINITY;
    for (int i = 0; i < 4; ++i) {
        // Distance of the corner from the centre along the direction. For a 100 by 50 rectangle at
        // the origin and 45 degrees, t runs from -53.03 to 53.03, so the axis goes from (12.5,
        // -12.5) to (87.5, 62.5), and the colour lines through its ends touch the corners (0, 0)
        // and (100, 50).
        const double t = (px[i] - r.midX()) * ux + (py[i] - r.midY()) * uy;
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    cairo_pattern_t* p = cairo_pattern_create_linear(r.midX() + lo * ux, r.midY() + lo * uy,
                                                     r.midX() + hi * ux, r.midY() + hi * uy);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    addStops(p, stops);
    return p;
}

cairo_pattern_t* radialOverRect(const Rect& r, Point rel, const std::vector<GradientStop>& stops) {
    const double ex = r.midX() + rel.x * r.width / 2.0;
    const double ey = r.midY() + rel.y * r.height / 2.0;
    // The end circle reaches the corner furthest from its own centre: for a 100 by 100 rectangle
    // and rel (0.5, 0) the centre is (75, 50) and the radius hypot(75, 50) = 90.1. As it holds all
    // four corners, it also holds the starting point at the middle, so the pattern has a colour
    // everywhere in the rectangle.
    double radius = 0.0;
    for (double x : {r.minX(), r.maxX()})
        for (double y : {r.minY(), r.maxY()}) radius = std::max(radius, std::hypot(x - ex, y - ey));
    cairo_pattern_t* p = cairo_pattern_create_radial(r.midX(), r.midY(), 0.0, ex, ey, radius);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    addStops(p, stops);
    return p;
}

}  // namespace

Gradient::Gradient(const Color& starting, const Color& ending)
    : stops_{{starting, 0.0}, {ending, 1.0}} {}

Gradient::Gradient(std::vector<GradientStop> stops) : stops_(std::move(stops)) {
    // Clamping comes before sorting, so a stop at 1.2 counts as 1.0. The sort is stable: two stops
    // at 0.5 keep the caller's order and make a sharp change from the first colour to the second.
    for (GradientStop& s : stops_) s.location = std::clamp(s.location, 0.0, 1.0);
    std::stable_sort(stops_.begin(), stops_.end(),
                     [](const GradientStop& a, const GradientStop& b) { return a.location < b.location; });
}

void Gradient::drawInRect(const Rect& r, double angleDeg) const {
    if (stops_.empty() || isEmptyRect(r)) return;
    cairo_pattern_t* p = linearOverRect(r, angleDeg, stops_);
    paint(r, nullptr, p, patternKey('L', stops_, {r.x, r.y, r.width, r.height, angleDeg}));
    cairo_pattern_destroy(p);
}

void Gradient::drawInBezierPath(const BezierPath& path, double angleDeg) const {
    const Rect r = path.bounds();
    if (stops_.empty() || isEmptyRect(r)) return;
    cairo_pattern_t* p = linearOverRect(r, angleDeg, stops_);
    // The key equals that of a rectangle with the same bounds, since the pattern is the same; the
    // path's shape reaches drawPath separately.
    paint(r, &path, p, patternKey('L', stops_, {r.x, r.y, r.width, r.height, angleDeg}));
    cairo_pattern_destroy(p);
}

void Gradient::drawInRect(const Rect& r, Point relativeCenterPosition) const {
    if (stops_.empty() || isEmptyRect(r)) return;
    cairo_pattern_t* p = radialOverRect(r, relativeCenterPosition, stops_);
    paint(r, nullptr, p,
          patternKey('O', stops_, {r.x, r.y, r.width, r.height, relativeCenterPosition.x, relativeCenterPosition.y}));
    cairo_pattern_destroy(p);
}

void Gradient::drawInBezierPath(const BezierPath& path, Point relativeCenterPosition) const {
    const Rect r = path.bounds();
    if (stops_.empty() || isEmptyRect(r)) return;
    cairo_pattern_t* p = radialOverRect(r, relativeCenterPosition, stops_);
    paint(r, &path, p,
          patternKey('O', stops_, {r.x, r.y, r.width, r.height, relativeCenterPosition.x, relativeCenterPosition.y}));
    cairo_pattern_destroy(p);
}

void Gradient::drawFromPoint(Point start, Point end, unsigned options) const {
    GraphicsContext* gc = GraphicsContext::current();
    if (!gc || stops_.empty()) return;
    const double dx = end.x - start.x, dy = end.y - start.y;
    const double len2 = dx * dx + dy * dy;
    // Without a distance between the points there is no direction to divide by below, so nothing
    // is drawn.
    if (!(len2 > 0.0)) return;
    cairo_pattern_t* p = cairo_pattern_create_linear(start.x, start.y, end.x, end.y);
    addStops(p, stops_);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    // The area: the current clip, less the half-planes before the start or
    // after the end that the options leave out.
    double x0, y0, x1, y1;
    cairo_clip_extents(gc->cairo(), &x0, &y0, &x1, &y1);
    const Rect clip{x0, y0, x1 - x0, y1 - y0};
    const bool before = options & GradientDrawsBeforeStartingLocation;
    const bool after = options & GradientDrawsAfterEndingLocation;
    // With a shadow active this operation runs twice, the first time on the shadow's own surface,
    // so it must draw on the `cr` it is given and leave that context's state as it found it.
    gc->draw(clip, [&](cairo_t* cr) {
        cairo_save(cr);
        if (!before || !after) {
            // A band of the plane along the gradient's direction, long enough
            // to cover the clip on the sides that continue.
            const double far = std::hypot(clip.width, clip.height) + std::sqrt(len2) +
                               std::hypot(start.x - clip.midX(), start.y - clip.midY());
            const double len = std::sqrt(len2);
            const double ux = dx / len, uy = dy / len, nx = -uy, ny = ux;
            // Positions along the axis, measured from the start point. No clip point is further
            // than `far` from the start, so a side that continues covers the clip; with no options
            // and points 10 apart the band runs from 0 to exactly 10.
            const double t0 = before ? -far : 0.0;
            const double t1 = after ? len + far : len;
            cairo_new_path(cr);
            cairo_move_to(cr, start.x + ux * t0 + nx * far, start.y + uy * t0 + ny * far);
            cairo_line_to(cr, start.x + ux * t1 + nx * far, start.y + uy * t1 + ny * far);
            cairo_line_to(cr, start.x + ux * t1 - nx * far, start.y + uy * t1 - ny * far);
            cairo_line_to(cr, start.x + ux * t0 - nx * far, start.y + uy * t0 - ny * far);
            cairo_close_path(cr);
            cairo_clip(cr);
        }
        cairo_set_source(cr, p);
        cairo_paint(cr);
        cairo_restore(cr);
    });
    cairo_pattern_destroy(p);
}

void Gradient::drawFromCenter(Point startCenter, double startRadius, Point endCenter,
                              double endRadius, unsigned options) const {
    GraphicsContext* gc = GraphicsContext::current();
    if (!gc || stops_.empty()) return;
    cairo_pattern_t* p = cairo_pattern_create_radial(startCenter.x, startCenter.y, startRadius,
                                                     endCenter.x, endCenter.y, endRadius);
    addStops(p, stops_);
    // Cairo extends both ends or neither; the end beyond the outer circle is
    // the one that shows for gradients that start at a point.
    const bool extend = options & (GradientDrawsBeforeStartingLocation | GradientDrawsAfterEndingLocation);
    cairo_pattern_set_extend(p, extend ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    Rect area;
    if (options & GradientDrawsAfterEndingLocation) {
        double x0, y0, x1, y1;
        cairo_clip_extents(gc->cairo(), &x0, &y0, &x1, &y1);
        area = {x0, y0, x1 - x0, y1 - y0};
    } else {
        // The larger radius is used around both centres. Radius 0 at (0, 0) and 10 at (20, 0) give
        // boxes x -10..10 and 10..30, together x -10..30 and y -10..10, which holds both circles
        // and all that lies between them.
        const double r = std::max(startRadius, endRadius);
        area = unionRect({startCenter.x - r, startCenter.y - r, 2 * r, 2 * r},
                         {endCenter.x - r, endCenter.y - r, 2 * r, 2 * r});
    }
    // Nothing shows outside the area: painting it is painting the clip.
    paint(area, nullptr, p,
          patternKey('R', stops_, {startCenter.x, startCenter.y, startRadius, endCenter.x, endCenter.y, endRadius,
                                   extend ? 1.0 : 0.0}));
    cairo_pattern_destroy(p);
}

}  // namespace qp
