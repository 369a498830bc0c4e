// qp::BezierPath: an outline made of moves, lines, cubic curves and arcs, in
// the user space it is drawn in, with its own stroke settings. Filled,
// stroked or used as a clip on the current graphics context, in the current
// transform, with the current colours and shadow.
//
// Life cycle: build it (factories or element calls), then draw it any number
// of times on the main thread. Building allocates; drawing never fails and
// does nothing without a current context or with an empty path.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <vector>

#include "platform/ui/geometry.h"

namespace qp {

enum class LineCapStyle { Butt, Round, Square };
enum class LineJoinStyle { Miter, Round, Bevel };
enum class WindingRule { NonZero, EvenOdd };

class BezierPath {
public:
    BezierPath() = default;

    static BezierPath withRect(const Rect& r);
    // Corners are quarter ellipses of radii (xRadius, yRadius), each limited
    // to half the rectangle's width or height; radii of 0 give a rectangle.
    static BezierPath withRoundedRect(const Rect& r, double xRadius, double yRadius);
    // The ellipse inscribed in the rectangle.
    static BezierPath withOvalInRect(const Rect& r);

    void moveTo(Point p);
    void lineTo(Point p);
    void curveTo(Point end, Point control1, Point control2);
    void closePath();
    // A circular arc around `center`, angles in degrees measured in the path's
    // own coordinates from +x towards +y. With clockwise false the arc runs
    // towards increasing angles (clockwise on screen in a flipped view, where
    // 90° points down and 270° up), adding whole turns to `endDeg` until it
    // lies at or after `startDeg`; with clockwise true the other way. The arc
    // starts with a line from the current point, or a move on an empty path.
    void appendArc(Point center, double radius, double startDeg, double endDeg,
                   bool clockwise = false);

    bool isEmpty() const { return elements_.empty(); }
    // Tight bounds of the outline (curve extremes, not control points); the
    // zero rectangle for an empty path.
    Rect bounds() const;

    void setLineWidth(double w) { lineWidth_ = w; }
    double lineWidth() const { return lineWidth_; }
    void setLineCapStyle(LineCapStyle c) { cap_ = c; }
    LineCapStyle lineCapStyle() const { return cap_; }
    void setLineJoinStyle(LineJoinStyle j) { join_ = j; }
    LineJoinStyle lineJoinStyle() const { return join_; }
    void setMiterLimit(double m) { miterLimit_ = m; }
    double miterLimit() const { return miterLimit_; }
    void setWindingRule(WindingRule r) { winding_ = r; }
    WindingRule windingRule() const { return winding_; }

    // Fills with the current fill colour; strokes with the current stroke
    // colour and this path's line settings; `addClip` intersects the current
    // clip with the path's inside (the clip lasts until the graphics state is
    // restored).
    void fill() const;
    void stroke() const;
    void addClip() const;

    static void fillRect(const Rect& r);
    static void strokeRect(const Rect& r, double lineWidth = 1.0);
    static void strokeLine(Point from, Point to, double lineWidth = 1.0);

    // Layer internals: replays the outline into a Cairo context as its
    // current path (which it replaces).
    void appendTo(cairo_t* cr) const;
    void applyStrokeSettings(cairo_t* cr) const;
    void applyFillRule(cairo_t* cr) const;
    // The outline as it lands on the device through `m` (user space to
    // device pixels): one code per element (0 move, 1 line, 2 curve,
    // 3 close), appended to `ops`, and its points, appended to `points`.
    void deviceOutline(const cairo_matrix_t& m, std::vector<uint8_t>& ops, std::vector<Point>& points) const;
    // Whether the outline is one rectangle with its sides along the device
    // axes through `m` (Cairo fills and clips those without rasterising).
    bool isDeviceAlignedRect(const cairo_matrix_t& m) const;

private:
    enum class Op { Move, Line, Curve, Close };
    struct Element {
        Op op;
        Point p[3];  // Move/Line: p[0]; Curve: control 1, control 2, end.
    };
    Point currentPoint() const;

    std::vector<Element> elements_;
    Point subpathStart_{};
    double lineWidth_ = 1.0;
    double miterLimit_ = 10.0;
    LineCapStyle cap_ = LineCapStyle::Butt;
    LineJoinStyle join_ = LineJoinStyle::Miter;
    WindingRule winding_ = WindingRule::NonZero;
};

}  // namespace qp
