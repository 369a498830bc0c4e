/*
 * Holds premultiplied RGBA pixels and draws them through Cairo, which wants its own 32-bit layout.
 * A draw asks for the lazily converted surface, may swap it for a cached copy shrunk to device
 * size, then builds a pattern whose matrix maps user space to image pixels and hands it to the
 * current graphics context. The pixels never change after construction, so both cached surfaces
 * and the id used in drawing keys stay valid for the object's life. The caches are mutable and
 * filled from const methods without a lock, so draws must not overlap.
 */
#include "platform/ui/bitmap_image.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/ui/bezier_path.h"
#include "platform/ui/graphics_context.h"

namespace qp {

namespace {

// The trailing return covers values outside the enum. GOOD and BEST are also the two results that
// let drawInRect take its shrinking route.
cairo_filter_t filterFor(ImageInterpolation i) {
    switch (i) {
        case ImageInterpolation::None: return CAIRO_FILTER_NEAREST;
        case ImageInterpolation::Low: return CAIRO_FILTER_BILINEAR;
        case ImageInterpolation::Default:
        case ImageInterpolation::Medium: return CAIRO_FILTER_GOOD;
        case ImageInterpolation::High: return CAIRO_FILTER_BEST;
    }
    return CAIRO_FILTER_GOOD;
}

}  // namespace

// The id is taken before validation, so an empty image uses one up too. Widening to size_t before
// multiplying keeps large sizes from overflowing int; a 3 × 2 image must bring exactly 24 bytes.
// On a mismatch the fields keep their zero defaults, which is what isEmpty tests.
BitmapImage::BitmapImage(int width, int height, std::vector<uint8_t> rgba) {
    static std::atomic<uint64_t> nextId{1};
    id_ = nextId.fetch_add(1);
    if (width <= 0 || height <= 0 || rgba.size() != size_t(width) * size_t(height) * 4) return;
    width_ = width;
    height_ = height;
    rgba_ = std::move(rgba);
}

BitmapImage::~BitmapImage() {
    if (surface_) cairo_surface_destroy(surface_);
    if (shrunk_) cairo_surface_destroy(shrunk_);
}

// Cairo's ARGB32 pixel is a native-endian word with alpha in the top byte, so shifts give the
// right layout on either byte order: bytes 10 20 30 FF (hex) become 0xFF102030. Source rows are
// tightly packed, while destination rows advance by `stride`, which may include padding. Both
// sides are premultiplied, so no channel is scaled.
void BitmapImage::rgbaToCairo(const uint8_t* rgba, uint8_t* argb, int width, int height,
                              int stride) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = rgba + size_t(y) * size_t(width) * 4;
        auto* d = reinterpret_cast<uint32_t*>(argb + size_t(y) * size_t(stride));
        for (int x = 0; x < width; ++x, s += 4)
            d[x] = (uint32_t(s[3]) << 24) | (uint32_t(s[0]) << 16) | (uint32_t(s[1]) << 8) | s[2];
    }
}

// The inverse of rgbaToCairo. The casts keep the low byte of each shifted word: 0xFF102030 >> 16
// is 0xFF10, stored as 0x10.
void BitmapImage::cairoToRgba(const uint8_t* argb, int stride, uint8_t* rgba, int width,
                              int height) {
    for (int y = 0; y < height; ++y) {
        const auto* s = reinterpret_cast<const uint32_t*>(argb + size_t(y) * size_t(stride));
        uint8_t* d = rgba + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x, d += 4) {
            d[0] = uint8_t(s[x] >> 16);
            d[1] = uint8_t(s[x] >> 8);
            d[2] = uint8_t(s[x]);
            d[3] = uint8_t(s[x] >> 24);
        }
    }
}

std::unique_ptr<BitmapImage> BitmapImage::fromPNG(const std::string& path) {
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    std::unique_ptr<BitmapImage> image;
    // On failure Cairo returns an error surface rather than null, so the status decides, and the
    // destroy at the end is valid either way.
    if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS) {
        // Every PNG comes back as 32-bit (with or without alpha) or smaller
        // formats; draw it onto ARGB32 to read one layout.
        const int w = cairo_image_surface_get_width(png);
        const int h = cairo_image_surface_get_height(png);
        cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(argb);
        cairo_set_source_surface(cr, png, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        // Pending drawing must reach memory before the pixels are read directly.
        cairo_surface_flush(argb);
        std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
        cairoToRgba(cairo_image_surface_get_data(argb), cairo_image_surface_get_stride(argb),
                    rgba.data(), w, h);
        cairo_surface_destroy(argb);
        image = std::make_unique<BitmapImage>(w, h, std::move(rgba));
    }
    cairo_surface_destroy(png);
    return image;
}

bool BitmapImage::writePNG(const std::string& path) const {
    cairo_surface_t* s = surface();
    return s && cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

cairo_surface_t* BitmapImage::surface() const {
    // An empty image returns null here. A failed creation further down is not remembered, so the
    // next call tries again.
    if (surface_ || isEmpty()) return surface_;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_flush(s);
    rgbaToCairo(rgba_.data(), cairo_image_surface_get_data(s), width_, height_,
                cairo_image_surface_get_stride(s));
    // The pixels were written behind Cairo's back; this makes it drop anything it cached about the
    // surface.
    cairo_surface_mark_dirty(s);
    surface_ = s;
    return surface_;
}

// There is a single slot, so alternating between two sizes resamples on every call. The source
// surface is not compared, since it stays the same once made. The result is borrowed: the
// destructor or a later call with other arguments releases it.
cairo_surface_t* BitmapImage::shrunk(cairo_surface_t* s, const Rect& from, int w, int h,
                                     cairo_filter_t filter) const {
    if (shrunk_ && shrunkW_ == w && shrunkH_ == h && shrunkFilter_ == filter &&
        shrunkFrom_.x == from.x && shrunkFrom_.y == from.y && shrunkFrom_.width == from.width &&
        shrunkFrom_.height == from.height)
        return shrunk_;
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(out);
        return nullptr;
    }
    cairo_t* cr = cairo_create(out);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(s);
    cairo_matrix_t toImage;  // shrunk pixels -> image pixels
    cairo_matrix_init_translate(&toImage, from.x, from.y);
    // With `from` {10, 20, 200, 100} and a 50 × 25 target the scale is 4 both ways, so target
    // corner (50, 25) maps to (210, 120).
    cairo_matrix_scale(&toImage, from.width / w, from.height / h);
    cairo_pattern_set_matrix(pattern, &toImage);
    cairo_pattern_set_filter(pattern, filter);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, pattern);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_pattern_destroy(pattern);
    cairo_destroy(cr);
    // The old copy is released after the new one is complete, so a failed creation leaves the slot
    // intact.
    if (shrunk_) cairo_surface_destroy(shrunk_);
    shrunk_ = out;
    shrunkFrom_ = from;
    shrunkW_ = w;
    shrunkH_ = h;
    shrunkFilter_ = filter;
    return shrunk_;
}

void BitmapImage::drawInRect(const Rect& rect, const Rect& from, CompositingOperation op,
                             double fraction) const {
    GraphicsContext* gc = GraphicsContext::current();
    if (!gc || isEmptyRect(rect)) return;
    cairo_surface_t* s = surface();
    if (!s) return;
    Rect src = isEmptyRect(from) ? Rect{0, 0, double(width_), double(height_)} : from;
    const Rect requested = src;
    // Row 0 goes to the edge that is on top on screen: the rectangle's
    // minimum y when user space points down, its maximum y otherwise.
    const AffineTransform m = gc->userToDevice();
    const bool yDown = m.d > 0.0 || (m.d == 0.0 && m.c > 0.0);
    cairo_filter_t filter = filterFor(gc->imageInterpolation());
    // A smoothing filter that shrinks the image (a texture drawn at the same
    // size every frame, say) works once per size: the image is shrunk to the
    // device size into a cached copy, which is then drawn about 1:1.
    if ((filter == CAIRO_FILTER_GOOD || filter == CAIRO_FILTER_BEST) && m.b == 0.0 && m.c == 0.0) {
        const double dw = std::fabs(m.a) * rect.width, dh = std::fabs(m.d) * rect.height;
        if ((dw < src.width || dh < src.height) && dw >= 1.0 && dh >= 1.0) {
            const int w = int(std::lround(dw)), h = int(std::lround(dh));
            if (cairo_surface_t* small = shrunk(s, src, w, h, filter)) {
                s = small;
                src = {0, 0, double(w), double(h)};
                filter = CAIRO_FILTER_BILINEAR;
            }
        }
    }
    cairo_matrix_t toImage;  // user space -> image pixels
    cairo_matrix_init_translate(&toImage, src.x, src.y);
    // Cairo applies the last call first: move the top edge to zero, scale, then offset into `src`.
    // With y up, rect.y 10, height 50 and 100 source rows, y = 60 gives row 0 and y = 10 gives row
    // 100.
    cairo_matrix_scale(&toImage, src.width / rect.width, src.height / rect.height * (yDown ? 1 : -1));
    cairo_matrix_translate(&toImage, -rect.x, yDown ? -rect.y : -rect.maxY());

    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(s);
    cairo_pattern_set_matrix(pattern, &toImage);
    cairo_pattern_set_filter(pattern, filter);
    // Edge pixels repeat outwards so that filtering does not fade the borders.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    if (op == CompositingOperation::SourceOver && fraction >= 1.0) {
        // The rectangle filled with the image: like any shape, through the
        // clip's mask when there is one, and kept as painted into it.
        std::string key(1, 'I');
        const auto add = [&key](auto v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
        add(id_);
        add(s == surface_);  // the image itself, or its copy shrunk to this size
        // After shrinking, `src` is {0, 0, w, h} whichever part was asked for, so `requested` is
        // needed to tell two parts of one image apart.
        for (double v : {requested.x, requested.y, requested.width, requested.height, src.x, src.y, src.width,
                         src.height, rect.x, rect.y, rect.width, rect.height})
            add(v);
        add(yDown);
        add(int(filter));
        gc->drawPath(BezierPath::withRect(rect), PathPaint::Fill, [&](cairo_t* cr) { cairo_set_source(cr, pattern); },
                     -1.0, key);
    } else {
        gc->draw(rect, [&](cairo_t* cr) {
            cairo_save(cr);
            cairo_new_path(cr);
            cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
            // The padded pattern extends without limit, so the clip is what confines the paint to
            // the rectangle.
            cairo_clip(cr);
            cairo_set_source(cr, pattern);
            if (op == CompositingOperation::Copy) cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            if (fraction >= 1.0) cairo_paint(cr);
            else cairo_paint_with_alpha(cr, std::fmax(fraction, 0.0));
            cairo_restore(cr);
        });
    }
    cairo_pattern_destroy(pattern);
}

}  // namespace qp
