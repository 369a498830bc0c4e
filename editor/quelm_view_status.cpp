// QuelmView's displays of what the chain is doing: the status strip with
// five gain-reduction lamps, the current key and the key suggestion (a
// clickable chip when it differs from the current key), the vertical level
// meters, and the thin gain-reduction bars inside the cards.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "editor/draw_primitives.h"
#include "editor/draw_text.h"
#include "editor/panel_layout.h"
#include "editor/quelm_view.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/gradient.h"
#include "shell/param_table.h"

using namespace qe;

namespace {

constexpr Color kMuted = Color::rgb255(136, 144, 168);
constexpr Color kLime = Color::rgb255(210, 244, 114);
constexpr Color kCyanMark = Color::rgb255(107, 224, 235);

// One lamp of the strip: a pill that fills from the left with the gain
// reduction and a dot that lights.
struct Lamp {
    const char* label;
    double valueDb;
    double fullScaleDb;
    uint32_t accent;
    bool lit;
};

void drawLamp(int k, const Lamp& lamp) {
    const Rect pill{28.0 + 78 * k, 64.5, 72, 17};
    const BezierPath path = roundedRect(pill, 8.5);
    fillPath(path, Color::rgb255(24, 28, 43, 0.9));
    if (lamp.valueDb > 0.2) {
        SavedState saved;
        path.addClip();
        const double fill = 72 * std::min(lamp.valueDb / lamp.fullScaleDb, 1.0);
        fillPath(BezierPath::withRect({pill.x, pill.y, fill, pill.height}), Color::hex(lamp.accent, 0.22));
    }
    strokePath(path, 0.8, Color::rgb255(48, 54, 74));
    fillPath(BezierPath::withOvalInRect({34.0 + 78 * k, 70.5, 5, 5}),
             lamp.lit ? Color::hex(lamp.accent) : Color::rgb255(64, 70, 90));
    TXTL(lamp.label, 43.0 + 78 * k, 73, 7.5, FontWeight::Bold,
         lamp.lit ? Color::rgb255(232, 238, 248) : kMuted, 0.4);
}

// Keys compared through their relative major: C major matches A minor.
int relativeMajor(int tonic, bool major) { return major ? tonic : (tonic + 3) % 12; }

}  // namespace

void QuelmView::drawPitchGraph() {
    const BezierPath strip = roundedRect(kStatusStrip, 8);
    fillPath(strip, Color::rgb255(17, 20, 32));
    {
        SavedState saved;
        strip.addClip();

        const bool on = get(0) >= 0.5f;
        const int key = int(std::clamp(std::lround(get(1)), 0L, 11L));
        const long scaleCode = std::lround(get(2));
        const int scale = int(std::clamp(scaleCode, 0L, 2L));
        const bool glueOn = get(12) >= 0.5f;

        const double glue = glueOn ? std::max({_meter[12], _meter[13], _meter[14]}) : 0.0;
        const Lamp lamps[5] = {
            {"PUNCH", _meter[4], 16, kOrange, _meter[4] > 0.3f},
            {"AIR", _meter[15], 6, kBlue, _meter[15] > 0.3f},
            {"DE-ESS", _meter[5], 10, kCyan, _meter[5] > 0.3f},
            {"GLUE", glue, 6, kViolet, glueOn},
            {"LIMIT", _meter[6], 10, kRed, _meter[6] > 0.3f},
        };
        for (int k = 0; k < 5; ++k) drawLamp(k, lamps[k]);

        // Current key, right-aligned at the strip's inner edge.
        const std::string current =
            qp::uppercaseString(std::string(kKeys[key]) + " " + kScales[scale]);
        const double w = measureText(current, 10, FontWeight::Bold, 0.6).width;
        TXTR(current, 1058, 73, 10, FontWeight::Bold, on ? kLime : kMuted, 0.6);
        TXTR("KEY", 1058 - w - 8, 73, 7.5, FontWeight::Bold, kMuted, 0.8);
        const double xr = 1058 - w - 8 - 30;  // right edge of the suggestion

        _keyChip = {};
        // Only a minor or major scale can match a suggested key.
        const bool match = scaleCode <= 1 && _keyDet >= 0 &&
                           relativeMajor(key, scaleCode == 1) ==
                               relativeMajor(_keyDet % 12, _keyDet < 12);
        char text[96];
        if (_keyProg < 0.999f) {
            std::snprintf(text, sizeof text, "FINDING SUGGESTED KEY  %ld%%",
                          std::lround(double(_keyProg) * 100));
            TXTR(text, xr, 73, 8.5, FontWeight::Semibold, kMuted, 0.6);
        } else if (_keyDet < 0) {
            TXTR("NO SUGGESTED KEY YET · KEEP SINGING", xr, 73, 8.5, FontWeight::Semibold, kMuted, 0.6);
        } else if (match) {
            TXTR("✓ MATCHES SUGGESTED KEY", xr, 73, 8.5, FontWeight::Semibold, kLime.withAlpha(0.75), 0.6);
        } else {
            std::snprintf(text, sizeof text, "SUGGESTED KEY  %s %s  ·  USE IT", kKeys[_keyDet % 12],
                          _keyDet < 12 ? "MAJOR" : "MINOR");
            const double w2 = measureText(text, 8.5, FontWeight::Bold, 0.6).width;
            const Rect chip{xr - w2 - 22, 64, w2 + 24, 18};
            const BezierPath chipPath = roundedRect(chip, 9);
            fillPath(chipPath, Color::hex(kOrange, 0.16));
            strokePath(chipPath, 1, Color::hex(kOrange));
            TXT(text, chip.midX(), 73, 8.5, FontWeight::Bold, Color::rgb255(255, 226, 188), 0.6);
            _keyChip = chip;
        }
    }
    strokePath(strip, 1, Color::rgb255(40, 46, 64));
}

void QuelmView::drawSlimMeter(const qp::Rect& rect, double db, double target) {
    const BezierPath track = roundedRect(rect, 2.5);
    fillPath(track, Color::rgb255(11, 13, 20));
    // -48 dB empty to 0 dB full, bottom up.
    const double d = std::clamp((db + 48) / 48, 0.0, 1.0);
    if (d > 0.005) {
        const Rect bar{rect.x + 1, rect.maxY() - d * rect.height, rect.width - 2, d * rect.height};
        // Over the bar's own height: its top is always red, its foot green.
        static const qp::Gradient level({{Color::rgb255(240, 112, 104), 0.0},
                                         {Color::rgb255(239, 168, 93), 0.18},
                                         {Color::rgb255(134, 229, 164), 0.45},
                                         {Color::rgb255(54, 156, 104), 1.0}});
        level.drawInBezierPath(roundedRect(bar, 1.5), 90);
    }
    if (target > -90) {
        // The target zone reaches 6 dB (h/8) below the target level.
        const double yt = rect.maxY() - (target + 48) / 48 * rect.height;
        const double zone = rect.height / 8;
        fillPath(BezierPath::withRect({rect.x - 3.5, yt, 2, zone}), kCyanMark.withAlpha(0.55));
        fillPath(BezierPath::withRect({rect.maxX() + 1.5, yt, 2, zone}), kCyanMark.withAlpha(0.55));
        fillPath(BezierPath::withRect({rect.x - 3, yt - 0.8, rect.width + 6, 1.6}), kCyanMark);
    }
    strokePath(track, 0.8, Color::rgb255(37, 42, 58));
}

void QuelmView::drawSlimGR(const qp::Rect& rect, double db, double max, uint32_t col) {
    const double h = rect.height;
    fillPath(roundedRect(rect, h / 2), Color::rgb255(16, 19, 28));
    const double f = std::clamp(db / max, 0.0, 1.0);
    if (f > 0.01) {
        // At least a dot of the bar's height, glowing in its accent.
        const Rect bar{rect.x, rect.y, std::max(f * rect.width, h), h};
        fillWithShadow(roundedRect(bar, h / 2), Color::hex(col), {5, 0, 0, Color::hex(col, 0.85)});
    }
}
