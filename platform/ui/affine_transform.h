// A 2-D affine transform of the drawing layer: x' = a·x + c·y + tx,
// y' = b·x + d·y + ty. Built by appending translations and scales, then
// applied to points and sizes or concatenated onto the current graphics
// context (`concat`, which needs a current context and is a no-op without).
#pragma once

#include "platform/ui/geometry.h"

namespace qp {

class AffineTransform {
public:
    double a = 1.0, b = 0.0, c = 0.0, d = 1.0, tx = 0.0, ty = 0.0;

    // Each call prepends to the transform, so a point is first moved by the
    // last call made (the order a drawing reads top to bottom).
    void translateBy(double dx, double dy) {
        tx += a * dx + c * dy;
        ty += b * dx + d * dy;
    }
    void scaleBy(double sx, double sy) {
        a *= sx;
        b *= sx;
        c *= sy;
        d *= sy;
    }
    void scaleBy(double s) { scaleBy(s, s); }

    Point transformPoint(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // A size is a displacement: the translation does not apply.
    Size transformSize(Size s) const {
        return {a * s.width + c * s.height, b * s.width + d * s.height};
    }

    // Applies this transform to the current graphics context's user space.
    void concat() const;
};

}  // namespace qp
