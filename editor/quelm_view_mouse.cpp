// QuelmView's mouse: what a click, a drag and the scroll wheel do. Every
// edit goes through `set`, so the host sees ordinary parameter changes;
// knob drags are framed by begin and end gesture events.
#include <cmath>

#include "editor/draw_primitives.h"
#include "editor/panel_layout.h"
#include "editor/quelm_view.h"
#include "platform/ui/event.h"
#include "shell/param_table.h"

using namespace qe;

namespace {

// Drag sensitivity in parameter ranges per point of vertical travel: 200
// points sweep the whole range, 1250 with Shift held for fine moves.
constexpr double kDragPerPoint = 0.005;
constexpr double kFineDragPerPoint = 0.0008;
// Scroll wheel: ranges per unit of the platform's vertical scroll delta.
constexpr double kScrollPerUnit = 0.002;

double rangeOf(int32_t param) {
    return double(kParams[param].maxValue) - double(kParams[param].minValue);
}

}  // namespace

int QuelmView::hitKnob(qp::Point p) const {
    for (int row = 0; row < kKnobCount; ++row) {
        const KnobSpec& k = kKnobs[row];
        if (std::hypot(p.x - k.x, p.y - k.y) < k.r + kKnobGrabMargin) return row;
    }
    return -1;
}

qp::Point QuelmView::cardPt(const qp::Event& event) const {
    qp::Point p = convertPointFromWindow(event.locationInWindow());
    // Over the header the layout is in view coordinates already.
    if (p.y > kHeaderBottom) p.y += kCardOffsetY;
    return p;
}

void QuelmView::mouseDown(const qp::Event& event) {
    const qp::Point p = convertPointFromWindow(event.locationInWindow());
    const qp::Point q = cardPt(event);

    // The key suggestion chip, only while it is shown.
    if (_keyDet >= 0 && !qp::isEmptyRect(_keyChip) && qp::pointInRect(p, grow(_keyChip, 4))) {
        set(1, float(_keyDet % 12));
        set(2, _keyDet < 12 ? 1.0f : 0.0f);  // Major, else Minor
        return;
    }
    if (qp::pointInRect(p, grow(kTrackBtn, 3))) {
        set(15, p.x >= kTrackSplitX ? 1.0f : 0.0f);
        return;
    }
    if (qp::pointInRect(q, kPresetPrevBox)) {
        applyPreset(_preIdx - 1);
        return;
    }
    if (qp::pointInRect(q, kPresetNextBox)) {
        applyPreset(_preIdx + 1);
        return;
    }
    if (qp::pointInRect(q, kPresetNameBox)) {
        presetMenu();
        return;
    }
    for (int i = 0; i < 12; ++i) {
        if (qp::pointInRect(q, keyButtonRect(i))) {
            set(1, float(i));
            return;
        }
    }
    // Segments as drawn: inside the bars' 2-point rims.
    const auto segment = [&](const qp::Rect& bar, int n) {
        const double sw = (bar.width - 4) / n;
        for (int k = 0; k < n; ++k)
            if (qp::pointInRect(q, {bar.x + 2 + k * sw, bar.y + 2, sw, bar.height - 4})) return k;
        return -1;
    };
    if (const int k = segment(kScaleBar, 3); k >= 0) {
        set(2, float(k));
        return;
    }
    if (const int k = segment(kSyncBar, 3); k >= 0) {
        set(8, float(k));
        return;
    }
    for (const PowerButton& b : kPowerButtons) {
        if (qp::pointInRect(q, grow(b.rect, 4))) {
            set(b.param, get(b.param) < 0.5f ? 1.0f : 0.0f);
            return;
        }
    }
    const int row = hitKnob(q);
    if (row < 0) return;
    const int32_t param = kKnobs[row].param;
    if (event.clickCount() == 2) {
        set(param, kParams[param].defaultValue);
        _drag = -1;
        return;
    }
    _drag = row;
    _dragY = q.y;
    _dragV = get(param);
    gesture(kAudioUnitEvent_BeginParameterChangeGesture, param);
}

void QuelmView::mouseDragged(const qp::Event& event) {
    if (_drag < 0) return;
    const int32_t param = kKnobs[_drag].param;
    const double y = cardPt(event).y;
    const bool fine = (event.modifierFlags() & qp::EventModifierFlagShift) != 0;
    // Always from the drag's start, so Shift rescales the whole travel.
    const double v = double(_dragV) +
                     rangeOf(param) * (_dragY - y) * (fine ? kFineDragPerPoint : kDragPerPoint);
    set(param, float(v));
}

void QuelmView::mouseUp(const qp::Event&) {
    if (_drag < 0) return;
    const int32_t param = kKnobs[_drag].param;
    _drag = -1;
    gesture(kAudioUnitEvent_EndParameterChangeGesture, param);
}

void QuelmView::scrollWheel(const qp::Event& event) {
    const int row = hitKnob(cardPt(event));
    if (row < 0) return;
    const int32_t param = kKnobs[row].param;
    set(param, float(double(get(param)) + rangeOf(param) * event.scrollingDeltaY() * kScrollPerUnit));
}
