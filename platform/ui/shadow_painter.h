// How the layer turns a drop shadow into pixels: the shadow's reach on the
// device (the shape's box grown by the blur, limited to what the clip lets
// show), a coverage mask of the shape at 1/k resolution for wide blurs,
// blurred, stretched back to full resolution with the offset's fraction of
// a pixel and the colour's alpha folded in. The graphics context composites
// the result in the shadow's colour; for shapes with a coverage mask it
// keeps the result, since the same shape casts the same shadow on every
// redraw.
//
// Life cycle: pure functions and one process-wide cache of finished shadow
// masks (bounded, least recently used dropped first). Main thread only.
#pragma once

#include <cairo.h>

#include <string>

#include "platform/ui/coverage_mask.h"
#include "platform/ui/shadow.h"

namespace qp {

struct ShadowPlan {
    int k = 1;             // the blur runs at 1/k of the device resolution
    double lowSigma = 0;   // its standard deviation there, in low-resolution pixels
    int ox = 0, oy = 0;    // device pixel of the low-resolution mask's corner
    int w = 0, h = 0;      // low-resolution mask size
    double fx = 0, fy = 0; // the offset's fraction of a pixel, 0..1
    int placeX = 0, placeY = 0;  // device pixel where the finished mask goes
    double opacity = 1;    // the shadow colour's alpha

    // The device transform that draws a user-space shape into the
    // low-resolution mask, given the user-to-device transform.
    cairo_matrix_t userToMask(const cairo_matrix_t& userToDevice) const;
};

// The plan for a shadow of what covers the device box (x0, y0)-(x1, y1)
// under the clip box (cx0, cy0)-(cx1, cy1); false when nothing can show.
bool planShadow(const Shadow& shadow, double x0, double y0, double x1, double y1, double cx0, double cy0,
                double cx1, double cy1, ShadowPlan& plan);

// Blurs the drawn low-resolution mask (plan.w × plan.h, A8) and stretches it
// back into the finished mask: full resolution, at plan.placeX/placeY,
// sized plan.w·k × plan.h·k. Null when it cannot be allocated.
std::shared_ptr<CoverageMask> finishShadow(cairo_surface_t* low, const ShadowPlan& plan);

// The low-resolution mask of a shape given by its coverage, painted with a
// colour of alpha `alpha`: k × k device pixels averaged per mask pixel.
cairo_surface_t* lowResolutionCoverage(const CoverageMask& shape, double alpha, const ShadowPlan& plan);

// The finished shadow of `shape` painted with alpha `alpha`, as planned,
// from the cache or made now. With `hiddenUnderShape` (an opaque shape
// painted over its own shadow, unclipped) it leaves out the pixels the shape
// covers fully, which the shape hides anyway.
MaskRef shadowOfCoverage(const CoverageMask& shape, double alpha, const ShadowPlan& plan, bool hiddenUnderShape);

}  // namespace qp
