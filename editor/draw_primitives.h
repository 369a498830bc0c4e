// The editor's shared drawing vocabulary on top of the platform's drawing
// layer: the brushed-metal finish (`zrMetal`), the push-button body with its
// lamp (`zrButtonBody`), and small helpers for the fills, strokes, shadows
// and saved states that every part of the panel uses.
//
// Life cycle: stateless calls on the main thread inside a drawing pass; all
// draw nothing without a current graphics context. Shadow sizes are given
// in points and multiplied by the scale s of the view being drawn.
#pragma once

#include <optional>

#include "platform/ui/bezier_path.h"
#include "platform/ui/color.h"
#include "platform/ui/geometry.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/shadow.h"

namespace qe {

using qp::BezierPath;
using qp::Color;
using qp::Point;
using qp::Rect;

// Saves the graphics state for the scope's lifetime (shadow, clip, matrix).
class SavedState {
public:
    SavedState();
    ~SavedState();
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;
};

// s: window pixels per point of the view being drawn (1 outside a drawing).
double drawScale();

BezierPath roundedRect(const Rect& r, double radius);
BezierPath circle(Point centre, double radius);

void fillPath(const BezierPath& path, const Color& color);
void strokePath(BezierPath path, double lineWidth, const Color& color);
// A drop shadow in points of the view (multiplied by s when set): blur
// radius, offset to the right and downwards on screen, colour.
struct ShadowSpec {
    double blur = 0;
    double right = 0;
    double down = 0;
    Color color = Color::white(0);
};
// Makes it the current shadow (until the graphics state is restored).
void setShadow(const ShadowSpec& shadow);
// One fill under the shadow; the shadow ends with it.
void fillWithShadow(const BezierPath& path, const Color& fill, const ShadowSpec& shadow);

// Rectangle grown by `d` on every side.
inline Rect grow(const Rect& r, double d) { return qp::insetRect(r, -d, -d); }

// Overlays the brushed-metal finish on a shape already filled: the cached
// texture of the shape's pixel size, stretched over `rect` without
// interpolation, then a faint sheen, all clipped to `path`.
void zrMetal(const BezierPath& path, const Rect& rect);

// A push button in `rect` with a recessed well, a cap that sinks 0.6u when
// on (u = height / 34), and a lamp bar that glows in `lamp` when on (warm
// yellow when no colour is given) and is dark when off.
void zrButtonBody(const Rect& rect, bool on, std::optional<Color> lamp);

}  // namespace qe
