// The editor's two procedural textures: the brushed-metal finish laid over
// plates, cards and button caps, and the spun-metal disc of a knob cap.
//
// Life cycle: the `make…` functions are pure pixel generators (allocate the
// returned buffer, never fail). `zrBrushImage` and `zrCapImage` hand out the
// image of one pixel size from a process-wide cache, generating it on the
// first request; the caches are never emptied, so a returned reference stays
// valid for the life of the process. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ui/bitmap_image.h"
#include "platform/ui/geometry.h"

namespace qe {

// Texture sizes are bounded so the caches stay small: a brush texture is
// 4..2400 by 4..1600 pixels, a cap 8..1024 pixels square.
inline constexpr int kBrushMinPixels = 4;
inline constexpr int kBrushMaxWidth = 2400;
inline constexpr int kBrushMaxHeight = 1600;
inline constexpr int kCapMinPixels = 8;
inline constexpr int kCapMaxPixels = 1024;

// Premultiplied RGBA, rows top to bottom: horizontal streaks, faint light
// (alpha up to 0.06) and dark (alpha up to 0.085), whose brightness drifts
// smoothly from row to row and wavers slowly along each row. The xorshift
// generator restarts from its seed for every texture, so a size always
// yields the same bytes.
std::vector<uint8_t> makeBrushPixels(int width, int height);

// Premultiplied RGBA of an n × n metal disc lit from the upper left, with
// concentric ring noise, a darkened rim and an anti-aliased edge
// (transparent outside the disc).
std::vector<uint8_t> makeCapPixels(int n);

// The pixel size of the brush texture for a rectangle of points shown at
// `scale` pixels per point: each side rounded up, then clamped.
struct PixelSize {
    int width = 0;
    int height = 0;
};
PixelSize brushPixelSize(const qp::Rect& rect, double scale);

// The cached textures. Sizes outside the bounds above are clamped.
const qp::BitmapImage& zrBrushImage(int width, int height);
const qp::BitmapImage& zrCapImage(int n);

// How many sizes each cache holds, and whether a brush size is among them
// (for checking that the panel keeps to a few sizes).
size_t brushCacheCount();
bool brushCacheHolds(int width, int height);
size_t capCacheCount();

}  // namespace qe
