// qp::OffscreenContext: a headless drawing target, an RGBA image of a size in
// points at a scale (device pixels per point), with a graphics context whose
// user space is those points (flipped: origin top left, y down, unless asked
// otherwise). Also renders whole views to images and PNG files.
//
// Life cycle: construct (allocates the pixels, cleared to transparent), make
// it current with `makeCurrent` and draw, then read pixels, snapshot or write
// a PNG. Main thread only.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/bitmap_image.h"
#include "platform/ui/geometry.h"
#include "platform/ui/graphics_context.h"

namespace qp {

class View;

// One pixel with straight (un-premultiplied) 8-bit channels.
struct Rgba8 {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

class OffscreenContext {
public:
    OffscreenContext(Size sizeInPoints, double scale, bool flipped = true);
    ~OffscreenContext();
    OffscreenContext(const OffscreenContext&) = delete;
    OffscreenContext& operator=(const OffscreenContext&) = delete;

    int pixelsWide() const { return width_; }
    int pixelsHigh() const { return height_; }
    double scale() const { return scale_; }

    GraphicsContext& context() { return *context_; }
    // Makes the context current for the lifetime of the returned scope.
    CurrentContextScope makeCurrent() { return CurrentContextScope(*context_); }

    // Pixel at device column px, row py (row 0 at the top); transparent
    // outside the image.
    Rgba8 pixel(int px, int py) const;
    // The pixel under a point of the user space (flipped or not, as built).
    Rgba8 pixelAtPoint(Point p) const;

    std::unique_ptr<BitmapImage> image() const;
    bool writePNG(const std::string& path) const;

    // Draws a whole view (its drawRect, at its frame size) at `scale` into a
    // new image, or writes it as a PNG file (false on failure). The view does
    // not move into any window; its needs-display mark is cleared.
    static std::unique_ptr<BitmapImage> renderView(View& view, double scale);
    static bool renderViewToPNG(View& view, double scale, const std::string& path);

    // Layer internals: the pixels as a Cairo image surface (lent).
    cairo_surface_t* surface() const { return surface_; }

private:
    int width_ = 0;
    int height_ = 0;
    double scale_ = 1.0;
    bool flipped_ = true;
    double heightPoints_ = 0.0;
    cairo_surface_t* surface_ = nullptr;
    std::unique_ptr<GraphicsContext> context_;
};

}  // namespace qp
