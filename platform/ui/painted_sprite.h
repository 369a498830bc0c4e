// qp::PaintedSprite: a shaded source (a gradient) already composited into a
// shape's coverage, as premultiplied colour pixels at a whole device pixel.
// Evaluating a gradient costs far more per pixel than compositing a picture
// of it, and a view paints the same gradients into the same shapes on every
// redraw; so the layer keeps the picture and composites only that.
//
// Life cycle: sprites are shared and immutable, handed out from a
// process-wide cache (bounded, least recently used dropped first). Main
// thread only.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/coverage_mask.h"

namespace qp {

struct PaintedSprite {
    PaintedSprite(int x, int y, int width, int height);
    ~PaintedSprite();
    PaintedSprite(const PaintedSprite&) = delete;
    PaintedSprite& operator=(const PaintedSprite&) = delete;

    int x, y;                            // device pixel of the top-left corner
    cairo_surface_t* surface = nullptr;  // ARGB32, premultiplied, owned
};
using SpriteRef = std::shared_ptr<const PaintedSprite>;

// The source that `setSource` sets on a Cairo context whose matrix is
// `userToDevice`, composited into `mask`; `sourceKey` names the source in
// user space (it is kept under that name, the transform and the mask). Null
// when it cannot be allocated.
SpriteRef paintedSprite(const std::string& sourceKey, const cairo_matrix_t& userToDevice, const CoverageMask& mask,
                        const std::function<void(cairo_t*)>& setSource);

}  // namespace qp
