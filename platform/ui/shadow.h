// qp::Shadow: a drop shadow for everything drawn after `set` until the
// graphics state is restored. The blur radius and the offset are measured in
// window coordinates, not in the view's points: they ignore the current
// transform, and the offset's y grows upwards on screen (a negative height
// puts the shadow below the shape, in flipped and unflipped views alike).
// A value object; `set` needs a current graphics context (no-op without).
#pragma once

#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

namespace qp {

struct Shadow {
    // Blur radius in window units; the shadow is the shape's coverage blurred
    // with a Gaussian of standard deviation radius / 2.
    double shadowBlurRadius = 0.0;
    // Displacement in window units, y up.
    Size shadowOffset{};
    // A third-opaque black unless told otherwise.
    Color shadowColor = Color::white(0.0, 1.0 / 3.0);

    // Makes this the shadow of the current graphics state.
    void set() const;
};

}  // namespace qp
