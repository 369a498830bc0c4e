/*
 * Draws into an ARGB32 Cairo image in memory and reads the result back. The constructor fixes the
 * pixel size and the matrix from points to pixels, and drawing then goes through the
 * GraphicsContext it creates. The readers flush the surface before they touch its pixels.
 * renderView builds a temporary target, lets the view draw into it and returns a copy that
 * outlives it.
 */
#include "platform/ui/offscreen_context.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ui/view.h"

namespace qp {

namespace {

// Largest side in pixels: beyond it an offscreen image is made empty rather
// than exhausting memory (Cairo's own limit is 32767).
constexpr int kMaxSide = 32767;

int pixelsFor(double points, double scale) {
    // The small allowance absorbs floating-point excess: 100 points at scale 1.1 give
    // 110.00000000000001, which would otherwise round up to 111 pixels.
    const double px = std::ceil(points * scale - 1e-9);
    // Written as a negated comparison so that NaN also gives 0.
    if (!(px >= 1.0)) return 0;
    return px > kMaxSide ? 0 : int(px);
}

}  // namespace

OffscreenContext::OffscreenContext(Size sizeInPoints, double scale, bool flipped)
    : scale_(scale > 0.0 && std::isfinite(scale) ? scale : 1.0),
      flipped_(flipped),
      heightPoints_(sizeInPoints.height) {
    width_ = pixelsFor(sizeInPoints.width, scale_);
    height_ = pixelsFor(sizeInPoints.height, scale_);
    // One unusable side empties both, so testing width_ alone is enough to detect an empty image.
    if (width_ == 0 || height_ == 0) width_ = height_ = 0;
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
    cairo_t* cr = cairo_create(surface_);
    cairo_scale(cr, scale_, scale_);
    if (!flipped_) {
        // Together with the scale above, this maps y to (height - y) * scale: with 100 points at
        // scale 2, y = 100 lands on row 0 and y = 75 on row 50.
        cairo_translate(cr, 0.0, heightPoints_);
        cairo_scale(cr, 1.0, -1.0);
    }
    context_ = std::make_unique<GraphicsContext>(cr);
    // Drops only the local reference; the GraphicsContext holds its own.
    cairo_destroy(cr);
}

OffscreenContext::~OffscreenContext() {
    context_.reset();
    cairo_surface_destroy(surface_);
}

Rgba8 OffscreenContext::pixel(int px, int py) const {
    if (px < 0 || py < 0 || px >= width_ || py >= height_) return {};
    cairo_surface_flush(surface_);
    const uint8_t* row = cairo_image_surface_get_data(surface_) +
                         size_t(py) * size_t(cairo_image_surface_get_stride(surface_));
    const uint32_t v = reinterpret_cast<const uint32_t*>(row)[px];
    // Alpha is the top byte of the native-endian word. With alpha 128, a stored channel of 64
    // becomes (64 * 255 + 64) / 128 = 128.
    const uint32_t a = v >> 24;
    if (a == 0) return {};
    // Undo the premultiplication, rounding to nearest.
    auto un = [a](uint32_t c) { return uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a)); };
    return {un((v >> 16) & 0xFF), un((v >> 8) & 0xFF), un(v & 0xFF), uint8_t(a)};
}

Rgba8 OffscreenContext::pixelAtPoint(Point p) const {
    const double y = flipped_ ? p.y : heightPoints_ - p.y;
    // Floor, not truncation: x = -0.5 must give column -1, which reads as transparent, and not
    // column 0.
    return pixel(int(std::floor(p.x * scale_)), int(std::floor(y * scale_)));
}

std::unique_ptr<BitmapImage> OffscreenContext::image() const {
    cairo_surface_flush(surface_);
    std::vector<uint8_t> rgba(size_t(width_) * size_t(height_) * 4);
    if (width_ > 0)
        BitmapImage::cairoToRgba(cairo_image_surface_get_data(surface_),
                                 cairo_image_surface_get_stride(surface_), rgba.data(), width_,
                                 height_);
    return std::make_unique<BitmapImage>(width_, height_, std::move(rgba));
}

bool OffscreenContext::writePNG(const std::string& path) const {
    if (width_ == 0) return false;
    cairo_surface_flush(surface_);
    return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::unique_ptr<BitmapImage> OffscreenContext::renderView(View& view, double scale) {
    // The offscreen target's own transform is replaced: the view sets up its
    // points from raw device pixels.
    OffscreenContext target(view.frame().size(), scale, true);
    cairo_identity_matrix(target.context().cairo());
    // Passes the target's scale because the constructor replaces a non-positive or non-finite
    // argument with 1.
    view.displayInContext(target.context(), target.scale());
    return target.image();
}

bool OffscreenContext::renderViewToPNG(View& view, double scale, const std::string& path) {
    std::unique_ptr<BitmapImage> img = renderView(view, scale);
    return img && !img->isEmpty() && img->writePNG(path);
}

}  // namespace qp
