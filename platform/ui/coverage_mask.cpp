#include "platform/ui/coverage_mask.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/ui/lru_cache.h"

namespace qp {

namespace {

// Masks kept for reuse, in bytes: a panel's shapes at scale 2 take a few MB.
constexpr size_t kCacheBudgetBytes = 48u << 20;
// A shape larger than this (device pixels) is drawn directly, never kept.
constexpr double kMaxMaskPixels = 2048.0 * 1024.0;
// Device coordinates beyond this are no place to draw at.
constexpr double kFarAway = 1e9;

std::atomic<uint64_t> gNextId{1};

LruCache<CoverageMask>& maskCache() {
    static auto* cache = new LruCache<CoverageMask>(kCacheBudgetBytes);  // lives as long as the process
    return *cache;
}

template <class T>
void appendBytes(std::string& key, const T& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The outline of a path on the device, in scratch buffers reused from call
// to call (main thread only).
struct Outline {
    std::vector<uint8_t> ops;
    std::vector<Point> points;
};
const Outline& deviceOutlineOf(const BezierPath& path, const cairo_matrix_t& m) {
    static Outline scratch;
    scratch.ops.clear();
    scratch.points.clear();
    path.deviceOutline(m, scratch.ops, scratch.points);
    return scratch;
}

// Appends what decides the shape's coverage on the device, its outline
// taken relative to the device pixel (shiftX, shiftY); false when the
// outline does not land at a finite place.
bool appendShapeKey(std::string& key, const BezierPath& path, PathPaint mode, const cairo_matrix_t& m,
                    const Outline& outline, double shiftX, double shiftY) {
    appendBytes(key, uint8_t(mode));
    if (mode == PathPaint::Fill) {
        appendBytes(key, uint8_t(path.windingRule()));
    } else {
        // The pen's shape on the device follows the transform's linear part.
        appendBytes(key, path.lineWidth());
        appendBytes(key, path.miterLimit());
        appendBytes(key, uint8_t(path.lineCapStyle()));
        appendBytes(key, uint8_t(path.lineJoinStyle()));
        for (double v : {m.xx, m.yx, m.xy, m.yy}) appendBytes(key, v);
    }
    appendBytes(key, uint32_t(outline.ops.size()));
    key.append(reinterpret_cast<const char*>(outline.ops.data()), outline.ops.size());
    for (const Point& p : outline.points) {
        if (!(std::fabs(p.x) < kFarAway) || !(std::fabs(p.y) < kFarAway)) return false;
        appendBytes(key, p.x - shiftX);
        appendBytes(key, p.y - shiftY);
    }
    return true;
}

// The whole-pixel device box of what painting the path covers.
bool paintedBox(const BezierPath& path, PathPaint mode, const cairo_matrix_t& m, int& x0, int& y0, int& x1,
                int& y1) {
    static cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);  // never freed
    cairo_t* cr = cairo_create(scratch);
    cairo_set_matrix(cr, &m);
    path.appendTo(cr);
    double ux0, uy0, ux1, uy1;
    if (mode == PathPaint::Fill) {
        path.applyFillRule(cr);
        cairo_fill_extents(cr, &ux0, &uy0, &ux1, &uy1);
    } else {
        path.applyStrokeSettings(cr);
        cairo_stroke_extents(cr, &ux0, &uy0, &ux1, &uy1);
    }
    cairo_destroy(cr);
    if (!(ux1 > ux0) || !(uy1 > uy0)) return false;
    double dx0 = INFINITY, dy0 = INFINITY, dx1 = -INFINITY, dy1 = -INFINITY;
    for (double ux : {ux0, ux1})
        for (double uy : {uy0, uy1}) {
            double x = ux, y = uy;
            cairo_matrix_transform_point(&m, &x, &y);
            dx0 = std::min(dx0, x);
            dx1 = std::max(dx1, x);
            dy0 = std::min(dy0, y);
            dy1 = std::max(dy1, y);
        }
    if (!(dx0 > -kFarAway && dx1 < kFarAway && dy0 > -kFarAway && dy1 < kFarAway)) return false;
    x0 = int(std::floor(dx0));
    y0 = int(std::floor(dy0));
    x1 = int(std::ceil(dx1));
    y1 = int(std::ceil(dy1));
    return x1 > x0 && y1 > y0;
}

cairo_matrix_t movedBy(cairo_matrix_t m, double dx, double dy) {
    m.x0 += dx;
    m.y0 += dy;
    return m;
}

// Rasterises into a new mask over the device box (x0, y0)-(x1, y1): the
// clip shapes clip (each through its transform less `shift`), then `path`
// is painted, or, without a path, the whole box.
std::shared_ptr<CoverageMask> render(const BezierPath* path, PathPaint mode, const cairo_matrix_t& m,
                                     const ClipShapes* clip, double shiftX, double shiftY, int x0, int y0,
                                     int x1, int y1) {
    if (x1 <= x0 || y1 <= y0 || double(x1 - x0) * double(y1 - y0) > kMaxMaskPixels) return nullptr;
    auto mask = std::make_shared<CoverageMask>(x0, y0, x1 - x0, y1 - y0);
    if (mask->isEmpty()) return nullptr;
    cairo_t* cr = cairo_create(mask->surface);
    if (clip) {
        for (const ClipShapes::Shape& s : clip->shapes) {
            const cairo_matrix_t sm = movedBy(s.userToDevice, -shiftX - x0, -shiftY - y0);
            cairo_set_matrix(cr, &sm);
            s.path.appendTo(cr);
            s.path.applyFillRule(cr);
            cairo_clip(cr);
        }
    }
    if (path) {
        const cairo_matrix_t pm = movedBy(m, -shiftX - x0, -shiftY - y0);
        cairo_set_matrix(cr, &pm);
        path->appendTo(cr);
        if (mode == PathPaint::Fill) {
            path->applyFillRule(cr);
            cairo_fill(cr);
        } else {
            path->applyStrokeSettings(cr);
            cairo_stroke(cr);
        }
    } else {
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(mask->surface);
    return mask;
}

// The same pixels as `source`, moved by whole device pixels (sharing them).
struct MovedMask : CoverageMask {
    MovedMask(const MaskRef& source, int dx, int dy) : CoverageMask(0, 0, 0, 0), keep(source) {
        x = source->x + dx;
        y = source->y + dy;
        width = source->width;
        height = source->height;
        surface = cairo_surface_reference(source->surface);
        id = source->id;
    }
    MaskRef keep;
};

}  // namespace

CoverageMask::CoverageMask(int x_, int y_, int width_, int height_)
    : x(x_), y(y_), width(width_), height(height_), id(gNextId.fetch_add(1)) {
    if (width > 0 && height > 0) {
        surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            surface = nullptr;
        }
    }
}

CoverageMask::~CoverageMask() {
    if (surface) cairo_surface_destroy(surface);
}

bool ClipShapes::add(const ClipShapes* outer, const BezierPath& path, const cairo_matrix_t& userToDevice,
                     ClipShapes& out) {
    if (outer) out = *outer;
    int x0, y0, x1, y1;
    if (!paintedBox(path, PathPaint::Fill, userToDevice, x0, y0, x1, y1)) return false;
    if (!appendShapeKey(out.key, path, PathPaint::Fill, userToDevice, deviceOutlineOf(path, userToDevice), 0, 0))
        return false;
    out.shapes.push_back({path, userToDevice});
    if (outer) {
        x0 = std::max(x0, outer->x0);
        y0 = std::max(y0, outer->y0);
        x1 = std::min(x1, outer->x1);
        y1 = std::min(y1, outer->y1);
    }
    out.x0 = x0;
    out.y0 = y0;
    out.x1 = x1;
    out.y1 = y1;
    return x1 > x0 && y1 > y0;
}

MaskRef pathCoverage(const BezierPath& path, PathPaint mode, const cairo_matrix_t& userToDevice,
                     const ClipShapes* clip) {
    if (path.isEmpty()) return nullptr;
    double shiftX = 0, shiftY = 0;
    const Outline& outline = deviceOutlineOf(path, userToDevice);
    static std::string key;  // scratch, reused from call to call
    key.clear();
    key.push_back(clip ? 'C' : 'S');
    if (clip) {
        // Under a clip the shape and the clip go together, where they are.
        key += clip->key;
        key.push_back('|');
    } else {
        // The same shape a whole number of pixels away covers the same
        // pixels, moved: the key holds the outline relative to a whole-pixel
        // shift.
        double minX = INFINITY, minY = INFINITY;
        for (const Point& p : outline.points) {
            minX = std::min(minX, p.x);
            minY = std::min(minY, p.y);
        }
        if (!(std::fabs(minX) < kFarAway) || !(std::fabs(minY) < kFarAway)) return nullptr;
        shiftX = std::floor(minX);
        shiftY = std::floor(minY);
    }
    if (!appendShapeKey(key, path, mode, userToDevice, outline, shiftX, shiftY)) return nullptr;

    MaskRef mask = maskCache().find(key);
    if (!mask) {
        const cairo_matrix_t m = movedBy(userToDevice, -shiftX, -shiftY);
        int x0, y0, x1, y1;
        if (!paintedBox(path, mode, m, x0, y0, x1, y1)) return nullptr;
        if (clip) {
            x0 = std::max(x0, clip->x0);
            y0 = std::max(y0, clip->y0);
            x1 = std::min(x1, clip->x1);
            y1 = std::min(y1, clip->y1);
            if (x1 <= x0 || y1 <= y0) return nullptr;
        }
        std::shared_ptr<CoverageMask> made = render(&path, mode, userToDevice, clip, shiftX, shiftY, x0, y0, x1, y1);
        if (!made) return nullptr;
        maskCache().add(key, made, size_t(made->stride()) * size_t(made->height));
        mask = std::move(made);
    }
    if (shiftX == 0 && shiftY == 0) return mask;
    return std::make_shared<MovedMask>(mask, int(shiftX), int(shiftY));
}

MaskRef clipCoverage(const ClipShapes& clip) {
    std::string key;
    key.push_back('K');
    key += clip.key;
    if (MaskRef mask = maskCache().find(key)) return mask;
    std::shared_ptr<CoverageMask> made =
        render(nullptr, PathPaint::Fill, {}, &clip, 0, 0, clip.x0, clip.y0, clip.x1, clip.y1);
    if (!made) return nullptr;
    maskCache().add(key, made, size_t(made->stride()) * size_t(made->height));
    return made;
}

MaskRef productOfMasks(const CoverageMask& a, const CoverageMask& b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    if (x1 <= x0 || y1 <= y0 || a.isEmpty() || b.isEmpty()) return nullptr;
    auto out = std::make_shared<CoverageMask>(x0, y0, x1 - x0, y1 - y0);
    if (out->isEmpty()) return nullptr;
    cairo_surface_flush(out->surface);
    for (int y = y0; y < y1; ++y) {
        const uint8_t* ra = a.data() + size_t(y - a.y) * size_t(a.stride()) + (x0 - a.x);
        const uint8_t* rb = b.data() + size_t(y - b.y) * size_t(b.stride()) + (x0 - b.x);
        uint8_t* ro = out->data() + size_t(y - y0) * size_t(out->stride());
        for (int i = 0; i < x1 - x0; ++i) {
            // a·b/255, rounded as Pixman multiplies 8-bit values.
            const unsigned t = unsigned(ra[i]) * unsigned(rb[i]) + 0x80u;
            ro[i] = uint8_t((t + (t >> 8)) >> 8);
        }
    }
    cairo_surface_mark_dirty(out->surface);
    return out;
}

}  // namespace qp
