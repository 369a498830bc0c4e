// qp::Gradient: colour stops (colour at a location 0..1) drawn as a linear
// gradient at an angle or as a radial gradient, filling a rectangle or a
// path's bounds clipped to the path, on the current graphics context.
//
// Life cycle: build once (allocates the stop list), draw any number of times
// on the main thread. Drawing never fails and does nothing without a current
// context, with no stops, or in an empty area.
#pragma once

#include <vector>

#include "platform/ui/bezier_path.h"
#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

namespace qp {

struct GradientStop {
    Color color;
    double location = 0.0;
};

// Whether the end colours continue beyond the start and end of a gradient
// drawn between two points or two circles.
enum GradientDrawingOptions : unsigned {
    GradientDrawsNone = 0,
    GradientDrawsBeforeStartingLocation = 1u << 0,
    GradientDrawsAfterEndingLocation = 1u << 1,
};

class Gradient {
public:
    Gradient(const Color& starting, const Color& ending);
    // Stops are sorted by location; locations are limited to 0..1.
    explicit Gradient(std::vector<GradientStop> stops);

    // Linear, over the rectangle or the path's bounds. The angle is in degrees
    // in the current user space, from +x towards +y: in a flipped view 90 runs
    // from the top edge (location 0) to the bottom edge (location 1) and -90
    // upwards. Location 0 and 1 fall on the two corners that lie furthest
    // back and furthest forward along that direction, so the whole area is
    // covered exactly.
    void drawInRect(const Rect& r, double angleDeg) const;
    void drawInBezierPath(const BezierPath& path, double angleDeg) const;

    // Radial, from a point at the centre of the rectangle or the path's bounds
    // to an end circle whose centre is moved from there by
    // `relativeCenterPosition` (-1..1 of the half width and half height,
    // towards +x and +y of the current user space) and whose radius is the
    // smallest that covers the whole area.
    void drawInRect(const Rect& r, Point relativeCenterPosition) const;
    void drawInBezierPath(const BezierPath& path, Point relativeCenterPosition) const;

    // Primitives, clipped only by the current clip.
    void drawFromPoint(Point start, Point end, unsigned options) const;
    void drawFromCenter(Point startCenter, double startRadius, Point endCenter, double endRadius,
                        unsigned options) const;

    const std::vector<GradientStop>& stops() const { return stops_; }

private:
    std::vector<GradientStop> stops_;
};

}  // namespace qp
