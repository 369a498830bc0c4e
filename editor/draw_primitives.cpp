/*
 * Builds paths and paints them through the current graphics context, from single fills up to a
 * complete metal push button. Colour, clip and shadow are state held by that context, so a scoped
 * save brackets the steps whose clip or shadow must not reach later ones. The button is layered
 * back to front: well, shadowed cap, metal finish, edges, then lamp.
 */
#include "editor/draw_primitives.h"

#include <utility>

#include "editor/metal_textures.h"
#include "platform/ui/gradient.h"

namespace qe {

SavedState::SavedState() {
    if (auto* gc = qp::GraphicsContext::current()) gc->saveGraphicsState();
}

SavedState::~SavedState() {
    // The context is looked up afresh, so the one current at construction must still be current
    // here for save and restore to pair.
    if (auto* gc = qp::GraphicsContext::current()) gc->restoreGraphicsState();
}

double drawScale() { return qp::GraphicsContext::scaleFactor(); }

BezierPath roundedRect(const Rect& r, double radius) {
    return BezierPath::withRoundedRect(r, radius, radius);
}

BezierPath circle(Point centre, double radius) {
    return BezierPath::withOvalInRect(
        {centre.x - radius, centre.y - radius, 2 * radius, 2 * radius});
}

void fillPath(const BezierPath& path, const Color& color) {
    color.setFill();
    path.fill();
}

void strokePath(BezierPath path, double lineWidth, const Color& color) {
    path.setLineWidth(lineWidth);
    color.setStroke();
    path.stroke();
}

void setShadow(const ShadowSpec& shadow) {
    const double s = drawScale();
    // Shadow offsets grow upwards on screen: "down" is a negative height.
    qp::Shadow{shadow.blur * s, {shadow.right * s, -shadow.down * s}, shadow.color}.set();
}

void fillWithShadow(const BezierPath& path, const Color& fill, const ShadowSpec& shadow) {
    SavedState saved;
    setShadow(shadow);
    fillPath(path, fill);
}

void zrMetal(const BezierPath& path, const Rect& rect) {
    auto* gc = qp::GraphicsContext::current();
    if (!gc) return;
    SavedState saved;
    path.addClip();
    // A 52 by 24 point cap at scale 2 takes a 104 by 48 texture, one texel per pixel.
    const PixelSize px = brushPixelSize(rect, drawScale());
    gc->setImageInterpolation(qp::ImageInterpolation::None);
    zrBrushImage(px.width, px.height).drawInRect(rect);
    // A faint light sheen from the lower left, darkening towards the upper
    // right.
    static const qp::Gradient sheen({{Color::white(1, 0.055), 0.0},
                                     {Color::white(1, 0.0), 0.45},
                                     {Color::white(0, 0.0), 0.7},
                                     {Color::white(0, 0.1), 1.0}});
    sheen.drawInRect(rect, -70.0);
}

void zrButtonBody(const Rect& rect, bool on, std::optional<Color> lamp) {
    const double u = rect.height / 34.0;  // 1 at the 34-point reference height
    const double x = rect.x, y = rect.y, w = rect.width, h = rect.height;

    // Well the button sits in, and its lower lip catching the light.
    const Rect well = grow(rect, 3 * u);
    // Growing the radius from 5 by the same 3u as the rectangle keeps the well's corners
    // concentric with the raised cap's.
    fillPath(roundedRect(well, 3 * u + 5), Color::sRGB(0.05, 0.055, 0.07));
    {
        SavedState saved;
        // The clip starts at mid-height, so just the lower half of the shifted outline shows.
        BezierPath::withRect({x - 6 * u, y + h / 2, w + 12 * u, h}).addClip();
        strokePath(roundedRect(qp::offsetRect(well, 0, 0.9 * u), 3 * u + 5), u,
                   Color::white(1, 0.09));
    }

    // The cap, pressed in when on: a closer, tighter shadow.
    const Rect cap = on ? qp::offsetRect(rect, 0, 0.6 * u) : rect;
    const BezierPath capPath = roundedRect(cap, 5);
    // The black fill is there to cast the shadow; the gradient then paints over it.
    fillWithShadow(capPath, Color::white(0),
                   {(on ? 2.0 : 4.0) * u, 0.0, (on ? 1.0 : 2.5) * u, Color::white(0, 0.9)});
    static const qp::Gradient face({{Color::sRGB(0.27, 0.28, 0.32), 0.0},
                                    {Color::sRGB(0.17, 0.18, 0.21), 0.5},
                                    {Color::sRGB(0.11, 0.115, 0.135), 1.0}});
    face.drawInBezierPath(capPath, -90.0);
    zrMetal(capPath, cap);
    {
        SavedState saved;
        capPath.addClip();
        // Shifted down by u inside the cap's clip, the outline shows along the top while its
        // bottom edge is mostly cut off.
        strokePath(roundedRect(qp::offsetRect(qp::insetRect(cap, 0.5, 0.5), 0, u), 5), 1.2 * u,
                   Color::white(1, 0.16));
    }
    strokePath(capPath, 0.8 * u, Color::white(0, 0.8));

    // Lamp: a short bar across the upper part of the cap.
    const Color lampColor = lamp.value_or(Color::sRGB(0.92, 0.80, 0.43));
    // Placed from the cap, not from rect, so the lamp sinks with it.
    const Rect lampRect{cap.x + 0.3 * cap.width, cap.y + 4.5 * u, 0.4 * cap.width, 2.6 * u};
    const BezierPath lampPath = roundedRect(lampRect, 1.3 * u);
    if (on) {
        // With no offset, a shadow in the lamp's own colour spreads evenly as a glow.
        fillWithShadow(lampPath, lampColor, {7 * u, 0.0, 0.0, lampColor.withAlpha(0.9)});
        // Hot centre.
        const Rect hot = qp::insetRect(lampRect, 0.2 * lampRect.width, 0.3 * lampRect.height);
        fillPath(roundedRect(hot, 1), Color::white(1, 0.45));
    } else {
        fillPath(lampPath, Color::sRGB(0.06, 0.065, 0.08));
    }
}

}  // namespace qe
