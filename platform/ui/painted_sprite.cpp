/*
 * Paints a source through a coverage mask once and keeps the resulting pixels for later draws.
 * paintedSprite builds a key from the source, the matrix and the mask, and returns the cached
 * sprite on a match. Otherwise it paints a new one the size of the mask, positioned at the mask's
 * device origin, and stores it.
 */
#include "platform/ui/painted_sprite.h"

#include "platform/ui/lru_cache.h"

namespace qp {

namespace {

// Sprites kept for reuse, in bytes: a panel's gradients at scale 2 take a
// few MB.
constexpr size_t kCacheBudgetBytes = 48u << 20;

LruCache<PaintedSprite>& spriteCache() {
    static auto* cache = new LruCache<PaintedSprite>(kCacheBudgetBytes);  // lives as long as the process
    return *cache;
}

// Raw bytes make the match exact: the slightest change in a matrix entry gives another key.
template <class T>
void appendBytes(std::string& key, const T& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

PaintedSprite::PaintedSprite(int x_, int y_, int width, int height) : x(x_), y(y_) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        surface = nullptr;
    }
}

PaintedSprite::~PaintedSprite() {
    if (surface) cairo_surface_destroy(surface);
}

SpriteRef paintedSprite(const std::string& sourceKey, const cairo_matrix_t& userToDevice, const CoverageMask& mask,
                        const std::function<void(cairo_t*)>& setSource) {
    if (mask.isEmpty()) return nullptr;
    std::string key = sourceKey;
    for (double v : {userToDevice.xx, userToDevice.yx, userToDevice.xy, userToDevice.yy, userToDevice.x0,
                     userToDevice.y0})
        appendBytes(key, v);
    appendBytes(key, mask.id);
    appendBytes(key, mask.x);
    appendBytes(key, mask.y);
    if (SpriteRef kept = spriteCache().find(key)) return kept;

    auto sprite = std::make_shared<PaintedSprite>(mask.x, mask.y, mask.width, mask.height);
    // A failed surface is never cached, so a later call tries again.
    if (!sprite->surface) return nullptr;
    cairo_t* cr = cairo_create(sprite->surface);
    // The source where it lies on the device, then through the mask.
    cairo_matrix_t m = userToDevice;
    // Moves the mask's corner to the sprite's origin: with mask.x = 40, device column 45 becomes
    // sprite column 5.
    m.x0 -= mask.x;
    m.y0 -= mask.y;
    cairo_set_matrix(cr, &m);
    setSource(cr);
    // Cairo fixed the source to the matrix in force when it was set, so this reset affects only
    // the mask's placement.
    cairo_identity_matrix(cr);
    cairo_mask_surface(cr, mask.surface, 0, 0);
    cairo_destroy(cr);
    cairo_surface_flush(sprite->surface);
    spriteCache().add(key, sprite, size_t(cairo_image_surface_get_stride(sprite->surface)) * size_t(mask.height));
    return sprite;
}

}  // namespace qp
