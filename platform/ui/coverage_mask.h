// qp::CoverageMask: how much of each device pixel a filled or stroked path
// covers, as an 8-bit alpha image placed at a whole device pixel. Cairo's
// antialiasing rasteriser is the costly part of drawing a shape; a view
// redraws the same shapes at the same places on every pass, so the layer
// rasterises each shape once into a mask (with Cairo, so the pixels are
// Cairo's own) and afterwards only composites the mask.
//
// Clips to curved shapes (soft clips) are kept as their paths: a shape
// drawn under one is rasterised together with the clip, as Cairo clips
// geometrically (two antialiased edges on one pixel then cover it as much
// as their intersection does, not as the product of the two).
//
// Life cycle: masks are shared and immutable, handed out from process-wide
// caches (bounded, least recently used dropped first); a mask stays valid
// while it is held. Main thread only.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/bezier_path.h"

namespace qp {

struct CoverageMask {
    CoverageMask(int x, int y, int width, int height);
    ~CoverageMask();
    CoverageMask(const CoverageMask&) = delete;
    CoverageMask& operator=(const CoverageMask&) = delete;

    bool isEmpty() const { return width <= 0 || height <= 0 || !surface; }
    uint8_t* data() const { return cairo_image_surface_get_data(surface); }
    int stride() const { return cairo_image_surface_get_stride(surface); }

    int x, y;           // device pixel of the top-left corner
    int width, height;  // in device pixels
    cairo_surface_t* surface = nullptr;  // A8, owned (a reference)
    uint64_t id;        // the same for the same pixels (a key for what derives from them)
};
using MaskRef = std::shared_ptr<const CoverageMask>;

enum class PathPaint { Fill, Stroke };

// The clip paths that make a soft clip, each with the user-to-device
// transform it was added under, in the order they were added; everything
// drawn under them lies in the device box (x0, y0)-(x1, y1).
struct ClipShapes {
    struct Shape {
        BezierPath path;
        cairo_matrix_t userToDevice;
    };
    std::vector<Shape> shapes;
    std::string key;  // identifies the clip's geometry on the device
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    // These shapes and `path`: the box shrinks to the new path's extents.
    // False when nothing is left inside.
    static bool add(const ClipShapes* outer, const BezierPath& path, const cairo_matrix_t& userToDevice,
                    ClipShapes& out);
};

// The coverage of `path` filled (its fill rule) or stroked (its line
// settings) in user space mapped to the device by `userToDevice`, under the
// clip when one is given, exactly as Cairo would cover the pixels drawing it
// there. Null when nothing is covered, or for a shape too large to keep
// (the caller draws it directly).
MaskRef pathCoverage(const BezierPath& path, PathPaint mode, const cairo_matrix_t& userToDevice,
                     const ClipShapes* clip = nullptr);

// The coverage of the clip itself over its box (null when too large).
MaskRef clipCoverage(const ClipShapes& clip);

// The product of two coverages where they overlap (what shows of one
// through the other), or null when they do not overlap.
MaskRef productOfMasks(const CoverageMask& a, const CoverageMask& b);

}  // namespace qp
