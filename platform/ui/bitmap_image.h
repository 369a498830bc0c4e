// qp::BitmapImage: an image that owns its pixels, 8 bits per channel, four
// channels (red, green, blue, alpha) with premultiplied alpha, device RGB,
// row 0 at the top. Drawn stretched into a rectangle of the current graphics
// context with its image interpolation: None is nearest-pixel, High a
// high-quality filter that also averages when shrinking.
//
// Life cycle: made from pixels or read from a PNG file (allocates), then
// drawn any number of times on the main thread; the Cairo copy used for
// drawing is made on the first draw, and a smoothly shrunk copy on the first
// draw at each smaller size. Drawing never fails.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

namespace qp {

enum class CompositingOperation { SourceOver, Copy };

class BitmapImage {
public:
    // `rgba` holds width × height × 4 bytes, rows top to bottom; a buffer of
    // another length, or a non-positive size, gives an empty image.
    BitmapImage(int width, int height, std::vector<uint8_t> rgba);
    ~BitmapImage();
    BitmapImage(const BitmapImage&) = delete;
    BitmapImage& operator=(const BitmapImage&) = delete;

    // Null when the file cannot be read as a PNG.
    static std::unique_ptr<BitmapImage> fromPNG(const std::string& path);
    // Writes the pixels as a PNG file; false on failure.
    bool writePNG(const std::string& path) const;

    int pixelsWide() const { return width_; }
    int pixelsHigh() const { return height_; }
    bool isEmpty() const { return width_ == 0 || height_ == 0; }
    // Premultiplied RGBA, rows top to bottom, 4 × pixelsWide bytes each.
    const uint8_t* bitmapData() const { return rgba_.data(); }

    // Draws the `from` part of the image (in pixels, {0,0,0,0} for the whole
    // image) into `rect` in user space, row 0 at the top of the rectangle as
    // seen on screen, at opacity `fraction`.
    void drawInRect(const Rect& rect, const Rect& from = {},
                    CompositingOperation op = CompositingOperation::SourceOver,
                    double fraction = 1.0) const;

    // Layer internals: premultiplied RGBA rows to and from Cairo's native
    // 32-bit pixels.
    static void rgbaToCairo(const uint8_t* rgba, uint8_t* argb, int width, int height, int stride);
    static void cairoToRgba(const uint8_t* argb, int stride, uint8_t* rgba, int width, int height);

private:
    cairo_surface_t* surface() const;
    // The `from` part of surface `s` resampled with `filter` to w × h pixels,
    // kept for the next draw at that size.
    cairo_surface_t* shrunk(cairo_surface_t* s, const Rect& from, int w, int h,
                            cairo_filter_t filter) const;

    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> rgba_;
    // Distinct for every image made: names its pixels to the drawing caches.
    uint64_t id_ = 0;
    // Cairo's copy of the pixels for drawing, made on first use.
    mutable cairo_surface_t* surface_ = nullptr;
    // The last shrunk copy and what it was made for.
    mutable cairo_surface_t* shrunk_ = nullptr;
    mutable Rect shrunkFrom_{};
    mutable int shrunkW_ = 0;
    mutable int shrunkH_ = 0;
    mutable cairo_filter_t shrunkFilter_ = CAIRO_FILTER_GOOD;
};

}  // namespace qp
