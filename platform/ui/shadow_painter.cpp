#include "platform/ui/shadow_painter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/ui/lru_cache.h"
#include "platform/ui/shadow_blur.h"

namespace qp {

namespace {

// Largest shadow mask, in pixels: beyond this a shadow is not drawn rather
// than allocating without bound for a degenerate shape.
constexpr double kMaxShadowPixels = 64.0 * 1024.0 * 1024.0;
// Finished shadows kept for reuse, in bytes.
constexpr size_t kCacheBudgetBytes = 32u << 20;

LruCache<CoverageMask>& shadowCache() {
    static auto* cache = new LruCache<CoverageMask>(kCacheBudgetBytes);  // lives as long as the process
    return *cache;
}

template <class T>
void appendBytes(std::string& key, const T& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

cairo_matrix_t ShadowPlan::userToMask(const cairo_matrix_t& userToDevice) const {
    cairo_matrix_t toMask, out;
    cairo_matrix_init_scale(&toMask, 1.0 / k, 1.0 / k);
    cairo_matrix_translate(&toMask, -ox, -oy);
    cairo_matrix_multiply(&out, &userToDevice, &toMask);
    return out;
}

bool planShadow(const Shadow& shadow, double x0, double y0, double x1, double y1, double cx0, double cy0,
                double cx1, double cy1, ShadowPlan& plan) {
    if (!(shadow.shadowColor.alpha > 0.0)) return false;
    const double sigma = std::max(shadow.shadowBlurRadius, 0.0) / 2.0;
    // Three standard deviations hold all but 0.3 % of the blur; two more
    // pixels leave room for the shape's antialiased edge.
    const double pad = std::ceil(3.0 * sigma) + 2.0;
    // Window coordinates are device pixels with y up; device y grows down.
    const double dx = shadow.shadowOffset.width;
    const double dy = -shadow.shadowOffset.height;

    const Rect shape = insetRect({x0, y0, x1 - x0, y1 - y0}, -pad, -pad);
    // Only the part of the shadow that lands inside the clip can show.
    const Rect reach = insetRect({cx0 - dx, cy0 - dy, cx1 - cx0, cy1 - cy0}, -pad, -pad);
    const Rect area = intersectionRect(shape, reach);
    if (isEmptyRect(area)) return false;

    // Wide blurs are made at a fraction 1/k of the resolution and stretched
    // back bilinearly: the shadow is smooth, and the drawing and the blur
    // then cost 1/k² as much. Area sampling at 1/k and the bilinear
    // stretch add a variance of about k²/4 pixels², which the blur leaves out.
    plan.k = std::clamp(int(sigma / 1.5), 1, 16);
    plan.lowSigma = std::sqrt(std::max(sigma * sigma - plan.k * plan.k / 4.0, 0.0)) / plan.k;
    plan.ox = int(std::floor(area.minX()));
    plan.oy = int(std::floor(area.minY()));
    plan.w = (int(std::ceil(area.maxX())) - plan.ox + plan.k - 1) / plan.k;
    plan.h = (int(std::ceil(area.maxY())) - plan.oy + plan.k - 1) / plan.k;
    if (plan.w <= 0 || plan.h <= 0 || double(plan.w) * double(plan.h) > kMaxShadowPixels) return false;
    plan.fx = dx - std::floor(dx);
    plan.fy = dy - std::floor(dy);
    plan.placeX = plan.ox + int(std::floor(dx));
    plan.placeY = plan.oy + int(std::floor(dy));
    plan.opacity = std::min(shadow.shadowColor.alpha, 1.0);
    return true;
}

std::shared_ptr<CoverageMask> finishShadow(cairo_surface_t* low, const ShadowPlan& plan) {
    cairo_surface_flush(low);
    const int lowStride = cairo_image_surface_get_stride(low);
    blurAlphaMask(cairo_image_surface_get_data(low), plan.w, plan.h, lowStride, plan.lowSigma);
    // Back at full resolution, the fraction of a pixel of the offset and the
    // colour's alpha folded in, so that Cairo composites the opaque colour
    // through it pixel for pixel (its own stretching of masks, and masks
    // under a translucent colour, take slow paths).
    auto full = std::make_shared<CoverageMask>(plan.placeX, plan.placeY, plan.w * plan.k, plan.h * plan.k);
    if (full->isEmpty()) return nullptr;
    cairo_surface_flush(full->surface);
    stretchAlphaMask(cairo_image_surface_get_data(low), plan.w, plan.h, lowStride, full->data(), full->width,
                     full->height, full->stride(), plan.k, plan.fx, plan.fy, plan.opacity);
    cairo_surface_mark_dirty(full->surface);
    return full;
}

cairo_surface_t* lowResolutionCoverage(const CoverageMask& shape, double alpha, const ShadowPlan& plan) {
    cairo_surface_t* low = cairo_image_surface_create(CAIRO_FORMAT_A8, plan.w, plan.h);
    if (cairo_surface_status(low) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(low);
        return nullptr;
    }
    cairo_surface_flush(low);
    uint8_t* out = cairo_image_surface_get_data(low);
    const int outStride = cairo_image_surface_get_stride(low);
    std::memset(out, 0, size_t(outStride) * size_t(plan.h));
    const int k = plan.k;
    const uint8_t* in = shape.data();
    const int inStride = shape.stride();
    // Sums of the coverage per mask pixel, row by row of the shape.
    std::vector<uint32_t> sums(size_t(plan.w));
    const double scale = std::clamp(alpha, 0.0, 1.0) / (255.0 * k * k);
    for (int j = 0; j < plan.h; ++j) {
        std::fill(sums.begin(), sums.end(), 0u);
        bool any = false;
        for (int r = 0; r < k; ++r) {
            const int y = plan.oy + j * k + r - shape.y;
            if (y < 0 || y >= shape.height) continue;
            const uint8_t* row = in + size_t(y) * size_t(inStride);
            const int from = std::max(0, shape.x - plan.ox), to = std::min(plan.w * k, shape.x + shape.width - plan.ox);
            for (int d = from; d < to; ++d) sums[size_t(d / k)] += row[d + plan.ox - shape.x];
            any = any || to > from;
        }
        if (!any) continue;
        uint8_t* o = out + size_t(j) * size_t(outStride);
        for (int i = 0; i < plan.w; ++i) o[i] = uint8_t(std::lround(sums[size_t(i)] * scale * 255.0));
    }
    cairo_surface_mark_dirty(low);
    return low;
}

namespace {

// Clears the pixels of `shadow` that `shape` covers fully.
void clearUnder(const CoverageMask& shape, CoverageMask& shadow) {
    const int x0 = std::max(shape.x, shadow.x), y0 = std::max(shape.y, shadow.y);
    const int x1 = std::min(shape.x + shape.width, shadow.x + shadow.width);
    const int y1 = std::min(shape.y + shape.height, shadow.y + shadow.height);
    if (x1 <= x0 || y1 <= y0) return;
    cairo_surface_flush(shadow.surface);
    for (int y = y0; y < y1; ++y) {
        const uint8_t* s = shape.data() + size_t(y - shape.y) * size_t(shape.stride()) + (x0 - shape.x);
        uint8_t* d = shadow.data() + size_t(y - shadow.y) * size_t(shadow.stride()) + (x0 - shadow.x);
        for (int i = 0; i < x1 - x0; ++i)
            if (s[i] == 255) d[i] = 0;
    }
    cairo_surface_mark_dirty(shadow.surface);
}

}  // namespace

MaskRef shadowOfCoverage(const CoverageMask& shape, double alpha, const ShadowPlan& plan, bool hiddenUnderShape) {
    std::string key(1, hiddenUnderShape ? 'H' : 'S');
    appendBytes(key, shape.id);
    appendBytes(key, shape.x);
    appendBytes(key, shape.y);
    appendBytes(key, alpha);
    // Field by field: the plan's padding bytes hold nothing defined.
    for (int v : {plan.k, plan.ox, plan.oy, plan.w, plan.h, plan.placeX, plan.placeY}) appendBytes(key, v);
    for (double v : {plan.lowSigma, plan.fx, plan.fy, plan.opacity}) appendBytes(key, v);
    if (MaskRef kept = shadowCache().find(key)) return kept;
    cairo_surface_t* low = lowResolutionCoverage(shape, alpha, plan);
    if (!low) return nullptr;
    std::shared_ptr<CoverageMask> full = finishShadow(low, plan);
    cairo_surface_destroy(low);
    if (!full) return nullptr;
    if (hiddenUnderShape) clearUnder(shape, *full);
    shadowCache().add(key, full, size_t(full->stride()) * size_t(full->height));
    return full;
}

}  // namespace qp
