/*
 * Records an outline as a list of move, line, curve and close elements, and walks that list to
 * measure it, replay it into Cairo or map it to device pixels. The factories and appendArc build
 * on the same few element calls, which make sure that a non-empty list starts with a move; the
 * walks depend on that. Points stay in user space until a matrix or a Cairo context is applied.
 * Painting and clipping go through the current GraphicsContext, which is handed the path itself
 * and, for painting, a callback that sets the colour.
 */
#include "platform/ui/bezier_path.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/graphics_context.h"

namespace qp {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Control-point distance of a quarter ellipse drawn as one cubic, as a
// fraction of its radius: 4/3·(√2 - 1).
constexpr double kKappa = 0.5522847498307936;

void setSource(cairo_t* cr, const Color& c) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

// Extremes of one coordinate of a cubic from a through controls b, c to d.
void cubicRange(double a, double b, double c, double d, double& lo, double& hi) {
    lo = std::min({lo, a, d});
    hi = std::max({hi, a, d});
    // Derivative / 3: qa·t² + qb·t + qc.
    const double qa = -a + 3.0 * b - 3.0 * c + d;
    const double qb = 2.0 * (a - 2.0 * b + c);
    const double qc = b - a;
    double roots[2];
    int n = 0;
    // Without a square term the quadratic formula would divide by zero, so the linear equation is
    // solved instead. If qb vanishes too, the coordinate changes at a constant rate and the ends
    // are enough.
    if (std::fabs(qa) < 1e-12) {
        if (std::fabs(qb) > 1e-12) roots[n++] = -qc / qb;
    } else {
        const double disc = qb * qb - 4.0 * qa * qc;
        // A negative discriminant means the coordinate never turns back, so the ends already bound
        // it.
        if (disc >= 0.0) {
            const double sq = std::sqrt(disc);
            roots[n++] = (-qb + sq) / (2.0 * qa);
            roots[n++] = (-qb - sq) / (2.0 * qa);
        }
    }
    for (int i = 0; i < n; ++i) {
        const double t = roots[i];
        // Roots outside the open interval are not on the drawn piece, and the ends were counted at
        // the start.
        if (t <= 0.0 || t >= 1.0) continue;
        const double u = 1.0 - t;
        const double v = u * u * u * a + 3.0 * u * u * t * b + 3.0 * u * t * t * c + t * t * t * d;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
}

}  // namespace

BezierPath BezierPath::withRect(const Rect& r) {
    BezierPath p;
    p.moveTo({r.minX(), r.minY()});
    p.lineTo({r.maxX(), r.minY()});
    p.lineTo({r.maxX(), r.maxY()});
    p.lineTo({r.minX(), r.maxY()});
    p.closePath();
    return p;
}

BezierPath BezierPath::withRoundedRect(const Rect& r, double xRadius, double yRadius) {
    // Each radius is limited on its own: a 100 by 20 rectangle with radii of 15 gets rx 15 and ry
    // 10. The absolute value keeps the upper limit from falling below 0, which std::clamp does not
    // allow.
    const double rx = std::clamp(xRadius, 0.0, std::fabs(r.width) / 2.0);
    const double ry = std::clamp(yRadius, 0.0, std::fabs(r.height) / 2.0);
    // One zero radius is enough to make the corners square, and withRect yields the simple shape
    // that isDeviceAlignedRect recognises.
    if (rx <= 0.0 || ry <= 0.0) return withRect(r);
    const double x0 = r.minX(), x1 = r.maxX(), y0 = r.minY(), y1 = r.maxY();
    const double kx = kKappa * rx, ky = kKappa * ry;
    BezierPath p;
    p.moveTo({x0 + rx, y0});
    p.lineTo({x1 - rx, y0});
    // Each control point lies kx or ky beyond the tangent point, towards the corner. With rx = 10
    // the first one is about 5.52 past x1 - rx, so the curve leaves the straight side without a
    // kink.
    p.curveTo({x1, y0 + ry}, {x1 - rx + kx, y0}, {x1, y0 + ry - ky});
    p.lineTo({x1, y1 - ry});
    p.curveTo({x1 - rx, y1}, {x1, y1 - ry + ky}, {x1 - rx + kx, y1});
    p.lineTo({x0 + rx, y1});
    p.curveTo({x0, y1 - ry}, {x0 + rx - kx, y1}, {x0, y1 - ry + ky});
    p.lineTo({x0, y0 + ry});
    p.curveTo({x0 + rx, y0}, {x0, y0 + ry - ky}, {x0 + rx - kx, y0});
    p.closePath();
    return p;
}

BezierPath BezierPath::withOvalInRect(const Rect& r) {
    const double cx = r.midX(), cy = r.midY();
    const double rx = r.width / 2.0, ry = r.height / 2.0;
    const double kx = kKappa * rx, ky = kKappa * ry;
    BezierPath p;
    // Starts at the +x end and goes round towards +y in four quarter curves, the last ending
    // exactly on the starting point.
    p.moveTo({cx + rx, cy});
    p.curveTo({cx, cy + ry}, {cx + rx, cy + ky}, {cx + kx, cy + ry});
    p.curveTo({cx - rx, cy}, {cx - kx, cy + ry}, {cx - rx, cy + ky});
    p.curveTo({cx, cy - ry}, {cx - rx, cy - ky}, {cx - kx, cy - ry});
    p.curveTo({cx + rx, cy}, {cx + kx, cy - ry}, {cx + rx, cy - ky});
    p.closePath();
    return p;
}

void BezierPath::moveTo(Point p) {
    elements_.push_back({Op::Move, {p, {}, {}}});
    // Remembered because a close returns the pen here, which currentPoint must report.
    subpathStart_ = p;
}

void BezierPath::lineTo(Point p) {
    // A line with nothing before it becomes a move, so the list cannot start with a line.
    if (elements_.empty()) {
        moveTo(p);
        return;
    }
    elements_.push_back({Op::Line, {p, {}, {}}});
}

void BezierPath::curveTo(Point end, Point control1, Point control2) {
    // With no current point the curve starts at its first control point, as cairo_curve_to does.
    // The end comes first in the parameters but is stored last, in Cairo's order.
    if (elements_.empty()) moveTo(control1);
    elements_.push_back({Op::Curve, {control1, control2, end}});
}

void BezierPath::closePath() {
    // Closing an empty path or closing twice in a row adds nothing.
    if (elements_.empty() || elements_.back().op == Op::Close) return;
    elements_.push_back({Op::Close, {}});
}

Point BezierPath::currentPoint() const {
    if (elements_.empty()) return {};
    const Element& e = elements_.back();
    switch (e.op) {
        case Op::Move:
        case Op::Line: return e.p[0];
        case Op::Curve: return e.p[2];
        case Op::Close: return subpathStart_;
    }
    return {};
}

void BezierPath::appendArc(Point center, double radius, double startDeg, double endDeg,
                           bool clockwise) {
    // Sweep in degrees, positive towards increasing angles.
    double sweep = endDeg - startDeg;
    // Whole turns are added only until the sign fits the direction. From 350 to 10 the sweep is
    // -340, which becomes 20 counting up and stays -340 the other way. A sweep that already has
    // the right sign is kept, even beyond one turn.
    if (!clockwise) {
        while (sweep < 0.0) sweep += 360.0;
    } else {
        while (sweep > 0.0) sweep -= 360.0;
    }
    const double a0 = startDeg * kPi / 180.0;
    const Point start{center.x + radius * std::cos(a0), center.y + radius * std::sin(a0)};
    if (elements_.empty()) moveTo(start);
    else lineTo(start);
    // The starting point has been added by now, so an empty arc still leaves its line or move in
    // the path.
    if (sweep == 0.0 || radius == 0.0) return;

    // Cubics of at most a quarter turn each: control arms of
    // 4/3·tan(θ/4)·r along the tangents.
    const int pieces = std::max(1, int(std::ceil(std::fabs(sweep) / 90.0 - 1e-9)));
    // A sweep of 270 gives 3 pieces of 90 degrees, and 100 gives 2 of 50. The 1e-9 keeps rounding
    // just above a quarter turn from adding a piece, and the minimum of 1 prevents a division by
    // zero for tiny sweeps. The step is in radians and keeps the sign of the sweep.
    const double step = sweep / pieces * kPi / 180.0;
    // Takes the sign of step, so the arms turn round by themselves for a clockwise arc. A quarter
    // turn of radius 1 gives about 0.5523, the same as kKappa.
    const double k = 4.0 / 3.0 * std::tan(step / 4.0) * radius;
    double a = a0;
    for (int i = 0; i < pieces; ++i) {
        const double b = a + step;
        const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        const Point p0{center.x + radius * ca, center.y + radius * sa};
        const Point p3{center.x + radius * cb, center.y + radius * sb};
        curveTo(p3, {p0.x - k * sa, p0.y + k * ca}, {p3.x + k * sb, p3.y - k * cb});
        a = b;
    }
}

Rect BezierPath::bounds() const {
    if (elements_.empty()) return {};
    // Inverted infinities let the first point set all four limits; the leading move guarantees
    // that there is one.
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    Point cur{}, start{};
    for (const Element& e : elements_) {
        switch (e.op) {
            case Op::Move:
                cur = start = e.p[0];
                x0 = std::min(x0, cur.x);
                x1 = std::max(x1, cur.x);
                y0 = std::min(y0, cur.y);
                y1 = std::max(y1, cur.y);
                break;
            case Op::Line:
                cur = e.p[0];
                x0 = std::min(x0, cur.x);
                x1 = std::max(x1, cur.x);
                y0 = std::min(y0, cur.y);
                y1 = std::max(y1, cur.y);
                break;
            case Op::Curve:
                // The curve is measured from cur, so each case must leave cur at the end of its
                // element.
                cubicRange(cur.x, e.p[0].x, e.p[1].x, e.p[2].x, x0, x1);
                cubicRange(cur.y, e.p[0].y, e.p[1].y, e.p[2].y, y0, y1);
                cur = e.p[2];
                break;
            // The start is already counted, but the pen must return there in case a curve follows
            // the close.
            case Op::Close: cur = start; break;
        }
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

void BezierPath::appendTo(cairo_t* cr) const {
    // Cairo transforms points as they are added, so the user-space matrix must be set on cr before
    // this call.
    cairo_new_path(cr);
    for (const Element& e : elements_) {
        switch (e.op) {
            case Op::Move: cairo_move_to(cr, e.p[0].x, e.p[0].y); break;
            case Op::Line: cairo_line_to(cr, e.p[0].x, e.p[0].y); break;
            case Op::Curve:
                cairo_curve_to(cr, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
                break;
            case Op::Close: cairo_close_path(cr); break;
        }
    }
}

void BezierPath::deviceOutline(const cairo_matrix_t& m, std::vector<uint8_t>& ops,
                               std::vector<Point>& points) const {
    const auto through = [&](Point p) {
        double x = p.x, y = p.y;
        cairo_matrix_transform_point(&m, &x, &y);
        points.push_back({x, y});
    };
    for (const Element& e : elements_) {
        // The code is the enumerator's position in Op, so reordering Op changes the output. A move
        // or line adds one point, a curve three and a close none: a rounded rectangle gives 10
        // codes and 17 points.
        ops.push_back(uint8_t(e.op));
        switch (e.op) {
            case Op::Move:
            case Op::Line: through(e.p[0]); break;
            case Op::Curve:
                for (const Point& p : e.p) through(p);
                break;
            case Op::Close: break;
        }
    }
}

bool BezierPath::isDeviceAlignedRect(const cairo_matrix_t& m) const {
    // withRect's shape: a move, three lines and a close (or a fourth line
    // back to the start, then maybe a close).
    const size_t n = elements_.size();
    // Four elements are the open form, five add a close or a repeated start, and six have both.
    if (n < 4 || n > 6 || elements_[0].op != Op::Move) return false;
    std::vector<Point> corners;
    for (size_t i = 0; i < n; ++i) {
        const Element& e = elements_[i];
        if (i > 0 && e.op == Op::Close) {
            if (i != n - 1) return false;
            break;
        }
        if (i > 0 && e.op != Op::Line) return false;
        double x = e.p[0].x, y = e.p[0].y;
        cairo_matrix_transform_point(&m, &x, &y);
        corners.push_back({x, y});
    }
    if (corners.size() == 5) {
        // Exact comparison works here because equal points go through the same matrix and come out
        // equal.
        if (corners[4].x != corners[0].x || corners[4].y != corners[0].y) return false;
        corners.pop_back();
    }
    if (corners.size() != 4) return false;
    // Every side runs straight along x or y, turning at each corner.
    for (size_t i = 0; i < 4; ++i) {
        // Sides must alternate between vertical and horizontal, compared exactly in device space.
        // A quarter-turn matrix that maps exactly still passes, while a slanted one fails.
        const Point a = corners[i], b = corners[(i + 1) % 4], c = corners[(i + 2) % 4];
        const bool ab = a.x == b.x, bc = b.y == c.y;
        const bool abY = a.y == b.y, bcX = b.x == c.x;
        if (!((ab && bc) || (abY && bcX))) return false;
    }
    return true;
}

void BezierPath::applyStrokeSettings(cairo_t* cr) const {
    // The width is in user space; Cairo scales it by the matrix in force when it strokes.
    cairo_set_line_width(cr, lineWidth_);
    cairo_set_miter_limit(cr, miterLimit_);
    switch (cap_) {
        case LineCapStyle::Butt: cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT); break;
        case LineCapStyle::Round: cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND); break;
        case LineCapStyle::Square: cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE); break;
    }
    switch (join_) {
        case LineJoinStyle::Miter: cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER); break;
        case LineJoinStyle::Round: cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND); break;
        case LineJoinStyle::Bevel: cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL); break;
    }
}

void BezierPath::applyFillRule(cairo_t* cr) const {
    // Cairo applies this rule to clipping as well as to filling.
    cairo_set_fill_rule(cr, winding_ == WindingRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD
                                                             : CAIRO_FILL_RULE_WINDING);
}

void BezierPath::fill() const {
    GraphicsContext* gc = GraphicsContext::current();
    if (!gc || elements_.empty()) return;
    const Color color = gc->fillColor();
    // The callback captures the local colour by reference, so it is only valid while drawPath is
    // running and must not be stored.
    gc->drawPath(*this, PathPaint::Fill, [&](cairo_t* cr) { setSource(cr, color); }, color.alpha);
}

void BezierPath::stroke() const {
    GraphicsContext* gc = GraphicsContext::current();
    if (!gc || elements_.empty()) return;
    const Color color = gc->strokeColor();
    gc->drawPath(*this, PathPaint::Stroke, [&](cairo_t* cr) { setSource(cr, color); }, color.alpha);
}

void BezierPath::addClip() const {
    GraphicsContext* gc = GraphicsContext::current();
    // Unlike fill and stroke, this does not test for an empty path; clipToPath receives it as it
    // is.
    if (!gc) return;
    gc->clipToPath(*this);
}

void BezierPath::fillRect(const Rect& r) { withRect(r).fill(); }

// The line is centred on the edges: with a width of 1, half a unit falls inside the rectangle and
// half outside.
void BezierPath::strokeRect(const Rect& r, double lineWidth) {
    BezierPath p = withRect(r);
    p.setLineWidth(lineWidth);
    p.stroke();
}

// A fresh path has butt caps, so the line ends exactly at the two points.
void BezierPath::strokeLine(Point from, Point to, double lineWidth) {
    BezierPath p;
    p.moveTo(from);
    p.lineTo(to);
    p.setLineWidth(lineWidth);
    p.stroke();
}

}  // namespace qp
