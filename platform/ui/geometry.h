// Points, sizes and rectangles of the drawing layer, in points (1/72 inch
// nominal), double precision. Rectangles are {x, y, width, height}: in a
// flipped view (x, y) is the top-left corner, in an unflipped one the
// bottom-left. Plain values: no allocation, no failure.
#pragma once

namespace qp {

struct Point {
    double x = 0.0;
    double y = 0.0;
};

struct Size {
    double width = 0.0;
    double height = 0.0;
};

struct Rect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + 0.5 * width; }
    double midY() const { return y + 0.5 * height; }
    Point origin() const { return {x, y}; }
    Size size() const { return {width, height}; }
    Point center() const { return {midX(), midY()}; }
};

// A rectangle with no area (zero or negative width or height).
inline bool isEmptyRect(const Rect& r) { return !(r.width > 0.0) || !(r.height > 0.0); }

// Half-open containment: the left and top (minimum) edges belong to the
// rectangle, the right and bottom (maximum) edges do not, so neighbouring
// rectangles never both claim a point on their shared edge.
inline bool pointInRect(Point p, const Rect& r) {
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// Moves every edge inwards by dx (left and right) and dy (top and bottom);
// negative amounts grow the rectangle.
inline Rect insetRect(const Rect& r, double dx, double dy) {
    return {r.x + dx, r.y + dy, r.width - 2.0 * dx, r.height - 2.0 * dy};
}

inline Rect offsetRect(const Rect& r, double dx, double dy) {
    return {r.x + dx, r.y + dy, r.width, r.height};
}

// Smallest rectangle holding both; an empty rectangle adds nothing.
inline Rect unionRect(const Rect& a, const Rect& b) {
    if (isEmptyRect(a)) return b;
    if (isEmptyRect(b)) return a;
    const double x0 = a.x < b.x ? a.x : b.x;
    const double y0 = a.y < b.y ? a.y : b.y;
    const double x1 = a.maxX() > b.maxX() ? a.maxX() : b.maxX();
    const double y1 = a.maxY() > b.maxY() ? a.maxY() : b.maxY();
    return {x0, y0, x1 - x0, y1 - y0};
}

// Overlap of the two, or the zero rectangle when they do not overlap.
inline Rect intersectionRect(const Rect& a, const Rect& b) {
    const double x0 = a.x > b.x ? a.x : b.x;
    const double y0 = a.y > b.y ? a.y : b.y;
    const double x1 = a.maxX() < b.maxX() ? a.maxX() : b.maxX();
    const double y1 = a.maxY() < b.maxY() ? a.maxY() : b.maxY();
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace qp
