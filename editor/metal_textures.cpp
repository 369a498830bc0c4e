#include "editor/metal_textures.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace qe {

namespace {

// 32-bit xorshift (13, 17, 5) with a fixed seed; each step yields a uniform
// value in [0, 1) from the low 24 bits.
class XorShift32 {
public:
    double next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return double(state_ & 0xFFFFFFu) / 16777216.0;
    }

private:
    uint32_t state_ = 0x2545F491u;
};

uint8_t truncByte(double v) { return uint8_t(std::clamp(v, 0.0, 255.0)); }

// Caches keyed by pixel size; the images own their pixels. Never destroyed,
// so references handed out stay valid until the process ends.
using ImageCache = std::map<uint64_t, std::unique_ptr<qp::BitmapImage>>;
ImageCache& brushCache() {
    static auto* cache = new ImageCache;
    return *cache;
}
ImageCache& capCache() {
    static auto* cache = new ImageCache;
    return *cache;
}

uint64_t brushKey(int width, int height) { return (uint64_t(width) << 12) | uint64_t(height); }

}  // namespace

std::vector<uint8_t> makeBrushPixels(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    XorShift32 gen;
    // Per-row streak parameters: a base brightness, and the phase and
    // frequency (radians per pixel) of the slow waver along the row.
    const size_t rows = size_t(height);
    std::vector<double> base(rows), phase(rows), freq(rows);
    for (size_t i = 0; i < size_t(height); ++i) {
        base[i] = gen.next() - 0.5;
        phase[i] = gen.next() * 6.283;
        freq[i] = gen.next() * 0.012 + 0.004;
    }
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    for (size_t r = 0; r < size_t(height); ++r) {
        // Rows blend with their neighbours so the brightness changes smoothly.
        const double above = r > 0 ? base[r - 1] : 0.0;
        const double below = r + 1 < size_t(height) ? base[r + 1] : 0.0;
        const double smooth = 0.2 * above + 0.6 * base[r] + 0.2 * below;
        for (size_t j = 0; j < size_t(width); ++j) {
            const double grain = (gen.next() - 0.5) * 0.25;
            const double L = grain + (0.3 * std::sin(double(j) * freq[r] + phase[r]) + 0.7) * smooth;
            const double A = std::min(1.6 * std::fabs(L), 1.0) * (L > 0.0 ? 0.06 : 0.085);
            const uint8_t alpha = truncByte(255.0 * A);
            const uint8_t c = L > 0.0 ? alpha : 0;  // light streak, or dark streak
            uint8_t* px = &rgba[(r * size_t(width) + j) * 4];
            px[0] = c;
            px[1] = c;
            px[2] = c;
            px[3] = alpha;
        }
    }
    return rgba;
}

std::vector<uint8_t> makeCapPixels(int n) {
    if (n <= 0) return {};
    const double c = n / 2.0;
    std::vector<uint8_t> rgba(size_t(n) * size_t(n) * 4);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const double dx = (x + 0.5) - c;
            const double dy = (y + 0.5) - c;
            const double d = std::sqrt(dx * dx + dy * dy);
            // Angle with y up, turned so the main highlight sits at 2.3 rad
            // (upper left).
            const double a = std::atan2(-dy, dx) - 2.3;
            double v = 0.64 + 0.21 * std::cos(2 * a) + 0.07 * std::cos(4 * a + 0.5) +
                       0.04 * std::cos(a);
            // Ring noise: rings about a third of a pixel wide, hashed so
            // neighbouring rings differ; strongest where the highlight is.
            uint32_t h = uint32_t(std::trunc(3.1 * d)) * 0x9E3779B1u;
            h ^= h >> 13;
            h *= 0x9F61u;
            const double nz = double((h >> 8) & 255u) / 255.0 - 0.5;
            v += 0.045 * nz * (0.4 + 0.6 * std::fabs(std::cos(2 * a)));
            const double rim = std::max(d / c - 0.8, 0.0) / 0.2;
            const double b = std::clamp(v * (1.0 - 0.22 * rim * rim), 0.18, 0.98) * 255.0;
            const double cov = std::clamp(c - d, 0.0, 1.0);
            uint8_t* px = &rgba[(size_t(y) * size_t(n) + size_t(x)) * 4];
            px[0] = truncByte(0.975 * b * cov);
            px[1] = truncByte(0.985 * b * cov);
            px[2] = truncByte(b * cov);
            px[3] = truncByte(255.0 * cov);
        }
    }
    return rgba;
}

PixelSize brushPixelSize(const qp::Rect& rect, double scale) {
    const auto side = [](double points, int hi) {
        const double px = std::ceil(points);
        if (!(px >= kBrushMinPixels)) return kBrushMinPixels;  // also NaN
        return px > hi ? hi : int(px);
    };
    return {side(rect.width * scale, kBrushMaxWidth), side(rect.height * scale, kBrushMaxHeight)};
}

const qp::BitmapImage& zrBrushImage(int width, int height) {
    width = std::clamp(width, kBrushMinPixels, kBrushMaxWidth);
    height = std::clamp(height, kBrushMinPixels, kBrushMaxHeight);
    auto& slot = brushCache()[brushKey(width, height)];
    if (!slot) slot = std::make_unique<qp::BitmapImage>(width, height, makeBrushPixels(width, height));
    return *slot;
}

const qp::BitmapImage& zrCapImage(int n) {
    n = std::clamp(n, kCapMinPixels, kCapMaxPixels);
    auto& slot = capCache()[uint64_t(n)];
    if (!slot) slot = std::make_unique<qp::BitmapImage>(n, n, makeCapPixels(n));
    return *slot;
}

size_t brushCacheCount() { return brushCache().size(); }

bool brushCacheHolds(int width, int height) {
    return brushCache().count(brushKey(width, height)) != 0;
}

size_t capCacheCount() { return capCache().size(); }

}  // namespace qe
