// QuelmView's controls as drawn: the rotary knobs of `kKnobs`, in ten
// layers from the track to the value text, and the segmented selectors.
//
// Angles of arcs are degrees in the flipped view (clockwise on screen, 90
// straight down, 270 straight up); pointer angles are measured clockwise
// from straight up.
#include <algorithm>
#include <cmath>

#include "editor/draw_primitives.h"
#include "editor/draw_text.h"
#include "editor/metal_textures.h"
#include "editor/panel_layout.h"
#include "editor/quelm_view.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/bitmap_image.h"
#include "platform/ui/gradient.h"
#include "shell/param_table.h"
#include "shell/param_text.h"

using namespace qe;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr Color kKnobLabel = Color::rgb255(110, 116, 136);

// The point at `radius` from `c` in the direction `deg` clockwise from up.
Point polar(Point c, double radius, double deg) {
    const double a = deg * kPi / 180.0;
    return {c.x + radius * std::sin(a), c.y - radius * std::cos(a)};
}

void strokeRadial(Point c, double r0, double r1, double deg, double width, const Color& color,
                  double down = 0) {
    BezierPath line;
    const Point a = polar(c, r0, deg), b = polar(c, r1, deg);
    line.moveTo({a.x, a.y + down});
    line.lineTo({b.x, b.y + down});
    line.setLineCapStyle(qp::LineCapStyle::Round);
    strokePath(line, width, color);
}

BezierPath arc(Point c, double radius, double fromDeg, double toDeg) {
    BezierPath path;
    path.appendArc(c, radius, fromDeg, toDeg);
    path.setLineCapStyle(qp::LineCapStyle::Round);
    return path;
}

}  // namespace

void QuelmView::drawKnob(int row) {
    if (row < 0 || row >= kKnobCount) return;
    auto* gc = qp::GraphicsContext::current();
    if (!gc) return;
    const KnobSpec& k = kKnobs[row];
    const ParamInfo& info = kParams[k.param];
    const Point c{k.x, k.y};
    const double r = k.r;
    const double s = drawScale();
    const float v = get(k.param);
    const double range = double(info.maxValue) - double(info.minValue);
    const double t = (double(v) - info.minValue) / range;
    const Color accent = Color::hex(k.accent);

    // Shown with a value arc when its section (or the knob itself) is on;
    // dimmed when its card's switch is off.
    bool active = true, dimmed = false;
    switch (row) {
        case 0: active = get(0) >= 0.5f; break;
        case 2:
        case 6: active = v >= 0.5f; break;
        case 3: active = !(dimmed = get(12) < 0.5f); break;
        case 4: active = !(dimmed = get(4) < 0.5f); break;
        case 5: active = !(dimmed = get(6) < 0.5f); break;
        default: break;
    }

    // 1. Track: 270° with the opening at the bottom.
    strokePath(arc(c, r + 6.5, 135, 45), 2.8, Color::rgb255(17, 20, 30));

    // 2. Value arc, from the low end, or from 0 for bipolar knobs.
    const double endDeg = 135 + 270 * t;
    const double startDeg = k.bipolar ? 135 + 270 * (0.0 - info.minValue) / range : 135.0;
    if (active && std::fabs(endDeg - startDeg) > 1) {
        SavedState saved;
        setShadow({6, 0, 0, accent.withAlpha(0.85)});
        strokePath(arc(c, r + 6.5, std::min(startDeg, endDeg), std::max(startDeg, endDeg)), 3, accent);
    }

    // 3. Body: a long soft drop shadow and a tight contact shadow, then a
    // faint grey gradient, lightest at the bottom.
    const BezierPath body = circle(c, r);
    fillWithShadow(body, Color::white(0), {0.75 * r, 0.12 * r, 0.34 * r, Color::white(0, 0.85)});
    fillWithShadow(body, Color::white(0), {2.5, 0, 1.5, Color::white(0, 0.85)});
    static const qp::Gradient bodyShade({{Color::white(0.27), 0.0}, {Color::white(0.11), 0.5},
                                         {Color::white(0.03), 1.0}});
    bodyShade.drawInBezierPath(body, -90);

    // 4. Skirt: 72 grooves, light on the half facing the lower right.
    {
        SavedState saved;
        body.addClip();
        const double grooveWidth = std::max(0.022 * r, 0.6);
        // The dark grooves share one colour: one stroke for all of them.
        BezierPath dark;
        for (int i = 0; i < 72; ++i) {
            const double theta = 5.0 * i;
            const double L = 0.5 - 0.5 * std::cos((theta + 45.0) * kPi / 180.0);
            if (L > 0.5) {
                strokeRadial(c, 0.86 * r, r, theta, grooveWidth, Color::white(1, 0.05 + 0.08 * (L - 0.5)));
            } else {
                dark.moveTo(polar(c, 0.86 * r, theta));
                dark.lineTo(polar(c, r, theta));
            }
        }
        dark.setLineCapStyle(qp::LineCapStyle::Butt);
        strokePath(dark, grooveWidth, Color::white(0, 0.55));
        strokePath(circle(c, r - 0.6), 1.1, Color::white(1, 0.14));
    }

    // 5. Cap: spun metal, darker towards its edge, with a rim highlight.
    const double capR = 0.84 * r;
    const BezierPath cap = circle(c, capR);
    fillWithShadow(cap, Color::white(0), {0.12 * r, 0, 0.05 * r, Color::white(0, 0.9)});
    {
        SavedState saved;
        cap.addClip();
        // Twice the cap's diameter in window pixels, for a clean downscale.
        const int n = std::clamp(int(std::ceil(2 * 1.68 * r * s)), kCapMinPixels, kCapMaxPixels);
        gc->setImageInterpolation(qp::ImageInterpolation::High);
        zrCapImage(n).drawInRect({c.x - capR, c.y - capR, 2 * capR, 2 * capR});
        static const qp::Gradient edge({{Color::white(0, 0), 0.0}, {Color::white(0, 0), 0.78},
                                        {Color::white(0, 0.28), 1.0}});
        edge.drawFromCenter(c, 0, c, capR, qp::GradientDrawsNone);
        strokePath(circle(c, capR - 0.5), 1, Color::white(1, 0.45));
        if (dimmed) fillPath(cap, Color::white(0, 0.38));
    }

    // 6. Body outline.
    strokePath(body, 0.8, Color::white(0, 0.9));

    // 7, 8. Pointer with its light edge below, then its bright tip.
    const double a = 270 * t - 135;
    const double pointerWidth = std::max(0.13 * r, 2.4);
    strokeRadial(c, 0.18 * r, 0.8 * r, a, pointerWidth, Color::white(1, 0.55), 0.8);
    strokeRadial(c, 0.18 * r, 0.8 * r, a, pointerWidth, Color::sRGB(0.07, 0.07, 0.09, dimmed ? 0.85 : 1));
    strokeRadial(c, 0.88 * r, 0.99 * r, a, std::max(0.07 * r, 1.6),
                 Color::white(0.96, dimmed ? 0.4 : 1));

    // 9, 10. Range labels and the value text.
    TXT(k.lowLabel, c.x - r - 3, c.y + r + 5, 8, FontWeight::Medium, kKnobLabel, 0);
    TXT(k.highLabel, c.x + r + 3, c.y + r + 5, 8, FontWeight::Medium, kKnobLabel, 0);
    TXT(valueText(k.param, v), c.x, c.y + r + 19, r > 25 ? 11.5 : 10.5, FontWeight::Semibold,
        dimmed ? kKnobLabel : Color::rgb255(238, 242, 250), 0.3);
}

void QuelmView::drawSegBar(const qp::Rect& rect, const char* const* labels, int n, int sel,
                           uint32_t col, bool active) {
    const BezierPath track = roundedRect(rect, rect.height / 2);
    fillPath(track, Color::rgb255(17, 19, 27));
    strokePath(track, 1, Color::rgb255(50, 55, 72));
    if (n <= 0) return;
    const double sw = (rect.width - 4) / n;
    const double sh = rect.height - 4;
    const Color accent = Color::hex(col);
    for (int i = 0; i < n; ++i) {
        const Rect seg{rect.x + 2 + i * sw, rect.y + 2, sw, sh};
        if (i == sel) {
            const BezierPath pill = roundedRect(seg, sh / 2);
            if (active) {
                qp::Gradient(accent.withAlpha(0.34), accent.withAlpha(0.16)).drawInBezierPath(pill, 90);
                strokePath(pill, 1, accent.withAlpha(0.85));
            } else {
                qp::Gradient(Color::rgb255(58, 63, 80), Color::rgb255(42, 46, 59)).drawInBezierPath(pill, 90);
                strokePath(pill, 1, Color::rgb255(82, 88, 106));
            }
        }
        const Color label = i != sel  ? Color::rgb255(118, 124, 144)
                            : active ? Color::rgb255(244, 248, 255)
                                     : Color::rgb255(174, 180, 196);
        TXT(qp::uppercaseString(labels[i]), seg.midX(), rect.y + 2 + sh / 2, 8.5, FontWeight::Bold,
            label, 0.7);
    }
}
