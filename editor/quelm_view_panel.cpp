// QuelmView's panel: the whole 1136 × 400 picture, back to front, on every
// redraw: background, header with title plate, preset selector and latency
// bar, status strip, level column, footer, then the six cards with their
// contents and knobs in card coordinates.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "editor/draw_primitives.h"
#include "editor/draw_text.h"
#include "editor/panel_layout.h"
#include "editor/quelm_view.h"
#include "platform/cf_bundle.h"
#include "platform/cf_values.h"
#include "platform/ui/font.h"
#include "platform/ui/gradient.h"
#include "shell/param_presets.h"
#include "shell/param_table.h"

using namespace qe;

namespace {

constexpr Color rgb(double r, double g, double b, double a = 1.0) {
    return Color::rgb255(r, g, b, a);
}

constexpr Color kHeading = rgb(220, 226, 240);
constexpr Color kCaption = rgb(115, 123, 146);
constexpr Color kMuted = rgb(136, 144, 168);
constexpr FontWeight kBold = FontWeight::Bold;
constexpr FontWeight kSemibold = FontWeight::Semibold;
constexpr FontWeight kMedium = FontWeight::Medium;

// An address inside the editor's code, to find the bundle that holds it.
const char kBundleAnchor = 0;

// The short version string of the bundle the editor lives in, or empty
// (no bundle, or no such key). The bundle never changes: looked up once.
const std::string& bundleShortVersion() {
    // The lambda runs on the first call only, and C++ makes that safe when threads race to it.
    // Each failure path returns an empty string, which is kept just like a real version, so a
    // failed lookup is not tried again.
    static const std::string version = [] {
        // Asked by address because the process belongs to the host: the main bundle would be the
        // host's, not the editor's.
        CFBundleRef bundle = qpCFBundleGetBundleContainingAddress(&kBundleAnchor);
        if (!bundle) return std::string();
        // A Get function hands out a borrowed reference, so nothing here releases `v`.
        CFTypeRef v = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleShortVersionString"));
        // An Info.plist value can be of another type than a string, and the cast below checks
        // nothing by itself.
        if (!v || CFGetTypeID(v) != CFStringGetTypeID()) return std::string();
        char text[256];
        // Fails, leaving the version empty, when the UTF-8 text and its terminator do not fit in
        // 256 bytes.
        if (!CFStringGetCString(static_cast<CFStringRef>(v), text, sizeof text, kCFStringEncodingUTF8))
            return std::string();
        return std::string(text);
    }();
    return version;
}

// Rounds and then clamps to 0..hi, so the result can index a label table: with `hi` 11, 3.6 gives
// 4 and 12.3 gives 11. `hi` is widened because `std::clamp` needs all three arguments of one type,
// and `lround` returns long.
int roundedIndex(float v, int hi) { return int(std::clamp(std::lround(v), 0L, long(hi))); }

// The line is one point thick and centred on its y: at 370.5 it covers exactly 370 to 371, while
// at 381 it straddles two rows.
void hLine(Point from, Point to, const Color& color) {
    color.setStroke();
    BezierPath::strokeLine(from, to, 1.0);
}

// A box of the preset selector.
void selectorBox(const Rect& r, const Color& fill) {
    const BezierPath path = roundedRect(r, 5);
    fillPath(path, fill);
    strokePath(path, 0.9, rgb(59, 65, 84));
}

}  // namespace

// The dirty rectangle is ignored, so each call repaints everything. Later calls paint over earlier
// ones, which makes their order part of the picture.
void QuelmView::drawRect(const qp::Rect&) {
    fillPath(BezierPath::withRect(bounds()), rgb(14, 16, 24));
    drawHeader();
    // The environment variable counts as soon as it exists, even when empty. It changes only what
    // the bar shows; parameter 15 keeps its value.
    const bool lowLatency = get(15) >= 0.5f || std::getenv("QM_TRACK_DEMO") != nullptr;
    drawSegBar(kTrackBtn, kLatModes, 2, lowLatency ? 1 : 0, lowLatency ? kCyan : kBlue, true);
    drawPitchGraph();
    drawLevelColumn();
    drawFooter();

    // Lives to the end of the function, so the shift below covers the cards, their contents and
    // the knobs alike.
    SavedState cards;
    // Card layout coordinates lie `kCardOffsetY` below where they appear. `cardPt` adds the same
    // offset to mouse positions, so both must change together or clicks miss what is drawn.
    if (auto* gc = qp::GraphicsContext::current()) gc->translateBy(0, -kCardOffsetY);
    for (const Rect& card : kCards) drawCard(card);
    drawCardContents();
    // Knobs come last because some sit on things the cards' contents paint, such as the retune
    // speed box.
    for (int row = 0; row < kKnobCount; ++row) drawKnob(row);
}

void QuelmView::drawHeader() {
    const Rect header{0, 0, kViewWidth, 48};
    qp::Gradient(rgb(28, 32, 45), rgb(20, 23, 34)).drawInRect(header, 90);
    fillPath(BezierPath::withRect({0, 47, kViewWidth, 1}), Color::white(1, 0.06));

    // Title plate.
    const Rect plate{12, 8, 174, 32};
    const BezierPath platePath = roundedRect(plate, 4);
    // The fill is there to cast the shadow; the gradient then covers it, and the outline goes on
    // last so that nothing overlaps its inner half.
    fillWithShadow(platePath, rgb(43, 47, 61), {6, 0, 2, Color::white(0, 0.7)});
    qp::Gradient(rgb(54, 59, 76), rgb(35, 39, 52)).drawInBezierPath(platePath, 90);
    zrMetal(platePath, plate);
    strokePath(platePath, 0.8, rgb(74, 80, 102));
    static const qp::Font titleFont = qp::Font::named("HelveticaNeue-CondensedBlack", 22)
                                          .value_or(qp::Font::systemFont(22, FontWeight::Black));
    // 99, 24 is the plate's centre: 12 + 174 / 2 and 8 + 32 / 2.
    drawCentredText("QUELM", 99, 24, titleFont, Color::white(1), 3);

    // Preset selector: previous, name with the menu mark, next.
    selectorBox(kPresetPrevBox, rgb(34, 38, 52));
    TXT("◀", 435, 24, 9, kBold, rgb(194, 200, 216), 0);
    selectorBox(kPresetNameBox, rgb(17, 20, 30));
    TXT(presetName(_preIdx), 562, 24, 11.5, kSemibold, rgb(238, 242, 250), 0.3);
    TXT("▾", 670, 24, 10, kBold, kMuted, 0);
    selectorBox(kPresetNextBox, rgb(34, 38, 52));
    TXT("▶", 701, 24, 9, kBold, rgb(194, 200, 216), 0);
}

void QuelmView::drawLevelColumn() {
    const BezierPath column = roundedRect(kLevelColumn, 7);
    fillPath(column, rgb(19, 22, 34));
    strokePath(column, 0.9, rgb(40, 46, 64));
    TXT("IN", 1094, 68, 8, kBold, kMuted, 0.6);
    TXT("OUT", 1111, 68, 8, kBold, kMuted, 0.6);
    // The louder of two readings drives each bar. The target of -12 puts the mark at (-12 + 48) /
    // 48 = 0.75 of the height; -999 for the output is under the -90 limit in `drawSlimMeter`, so
    // no mark is drawn.
    drawSlimMeter(kInMeter, std::max(_meter[0], _meter[1]), -12);
    drawSlimMeter(kOutMeter, std::max(_meter[2], _meter[3]), -999);

    char text[32];
    // `text` stays unset at -90 or below. The next line repeats the same test before reading it,
    // so the two conditions must stay identical.
    if (_hold[0] > -90) std::snprintf(text, sizeof text, "%.0f", double(_hold[0]));
    TXT(_hold[0] > -90 ? text : "-∞", 1094, 345, 8, kSemibold, rgb(107, 224, 235), 0);
    if (_hold[1] > -90) std::snprintf(text, sizeof text, "%.1f", double(_hold[1]));
    // Red near the -0.5 dBTP ceiling.
    TXT(_hold[1] > -90 ? text : "-∞", 1111, 345, 8, kSemibold,
        _hold[1] > -0.8f ? rgb(240, 112, 104) : rgb(168, 176, 196), 0);
}

void QuelmView::drawFooter() {
    hLine({14, 370.5}, {1122, 370.5}, Color::white(1, 0.05));
    TXTR("QUELM " + bundleShortVersion(), 1122, 385, 8.5, kSemibold, rgb(92, 99, 119), 1);
}

void QuelmView::drawCard(const qp::Rect& rect) {
    const BezierPath path = roundedRect(rect, 9);
    fillWithShadow(path, rgb(28, 31, 43), {12, 0, 4, Color::white(0, 0.7)});
    static const qp::Gradient body({{rgb(42, 46, 61), 0.0}, {rgb(33, 36, 49), 0.55},
                                    {rgb(26, 29, 40), 1.0}});
    body.drawInBezierPath(path, 90);
    zrMetal(path, rect);
    {
        // The clip trims the highlight to the rounded card. It has to end before the outline,
        // whose outer half lies outside the path.
        SavedState saved;
        path.addClip();
        hLine({rect.x + 8, rect.y + 1}, {rect.maxX() - 8, rect.y + 1}, Color::white(1, 0.13));
    }
    strokePath(path, 1, rgb(55, 60, 78));
}

void QuelmView::drawPowerButton(int index) {
    const PowerButton& b = kPowerButtons[index];
    // The same 0.5 threshold as in `mouseDown`, so a click always flips the state shown here.
    const bool on = get(b.param) >= 0.5f;
    zrButtonBody(b.rect, on, Color::hex(b.lamp));
    TXT("IN", b.rect.midX(), b.rect.midY() + 2.5, 9, kBold,
        on ? Color::hex(b.labelOn) : rgb(123, 130, 150), 0.8);
    TXTR(b.title, b.titleRight, 277, 12.5, kBold, kHeading, 2);
}

void QuelmView::drawCardContents() {
    drawPitchCard();
    drawInputGateCard();
    drawGlueCard();
    // REVERB: its knob and two fixed captions.
    drawPowerButton(2);
    TXT("HALL 1 · 3.0 s", 678, 454, 9, kBold, rgb(154, 162, 184), 1);
    TXT("17 ms pre · dark EQ", 678, 472, 8.8, kMedium, kCaption, 0.2);
    drawDelayCard();
    drawDuckOutputCard();
}

void QuelmView::drawPitchCard() {
    drawPowerButton(0);
    const bool on = get(0) >= 0.5f;
    const int key = roundedIndex(get(1), 11);
    const int scale = roundedIndex(get(2), 2);

    for (int i = 0; i < 12; ++i) {
        const Rect r = keyButtonRect(i);
        const BezierPath path = roundedRect(r, 5);
        Color top = rgb(22, 25, 36), bottom = rgb(17, 20, 29), outline = rgb(46, 52, 70);
        Color label = rgb(136, 144, 166);
        double width = 0.8;
        // The chosen key stays marked when the section is off, in grey instead of blue.
        if (i == key && on) {
            top = Color::hex(kBlue, 0.32);
            bottom = Color::hex(kBlue, 0.14);
            outline = Color::hex(kBlue);
            label = rgb(244, 249, 255);
            width = 1.2;
        } else if (i == key) {
            top = rgb(53, 58, 74);
            bottom = rgb(40, 44, 58);
            outline = rgb(90, 98, 118);
            label = rgb(166, 174, 194);
            width = 1.2;
        }
        qp::Gradient(top, bottom).drawInBezierPath(path, 90);
        strokePath(path, width, outline);
        TXT(kKeys[i], r.x + 18, r.y + 14, 10, kBold, label, 0.3);
    }
    drawSegBar(kScaleBar, kScales, 3, scale, kBlue, on);

    // Retune speed: the knob sits in the box, its character and transition
    // time (the corrector's glide time constant, 1.38 × the speed) beside it.
    const BezierPath box = roundedRect({28, 430, 236, 68}, 6);
    fillPath(box, rgb(18, 21, 31, 0.75));
    strokePath(box, 0.8, rgb(43, 48, 66));
    const float v = get(14);
    TXTL("RETUNE SPEED", 104, 446, 9.5, kBold, kHeading, 1.4);
    // Each limit belongs to the next band up: exactly 2 reads as tight, 12 as natural and 30 as
    // loose.
    const char* character = v < 2    ? "hard / robotic"
                            : v < 12 ? "tight (QUELM)"
                            : v < 30 ? "natural"
                                     : "loose / transparent";
    TXTL(character, 104, 463, 9.2, kSemibold, on ? Color::hex(kBlue) : rgb(110, 116, 136), 0.3);
    char trans[64];
    // A speed of 10 shows as "Trans 13.8 ms"; the formant part is fixed text.
    std::snprintf(trans, sizeof trans, "Trans %.1f ms  ·  Formant On", 1.38 * double(v));
    TXTL(trans, 104, 479, 8.5, kMedium, rgb(140, 149, 174), 0.2);
}

void QuelmView::drawInputGateCard() {
    TXT("INPUT", 362, 271, 10.5, kBold, kHeading, 1.6);
    // Fixed text for the same range as the input meter's target zone, which runs from -12 down 6
    // dB to -18.
    TXT("peak -18 to -12 dBFS", 362, 368, 8.5, kMedium, Color::hex(kCyan, 0.9), 0.3);
    hLine({302, 381}, {422, 381}, Color::white(1, 0.08));
    const bool gate = get(11) >= 0.5f;
    TXT("GATE", 362, 395, 10.5, kBold, gate ? Color::hex(kGreen) : rgb(184, 192, 212), 1.6);
    // With the gate off, 0 leaves just the empty track. Full scale is 36, so a reading of 18 fills
    // 54 of the 108 points.
    drawSlimGR({308, 488, 108, 5}, gate ? _meter[11] : 0, 36, kGreen);
}

void QuelmView::drawGlueCard() {
    drawPowerButton(1);
    const bool on = get(12) >= 0.5f;
    static const char* const kBands[3] = {"L", "M", "H"};
    for (int j = 0; j < 3; ++j) {
        TXTL(kBands[j], 462, 436.5 + 16 * j, 8, kBold, on ? rgb(198, 184, 240) : rgb(110, 117, 138),
             0.5);
        // Rows are 16 points apart, at 434, 450 and 466. The status strip's GLUE lamp shows the
        // largest of these three readings, also against 6.
        drawSlimGR({478, 434.0 + 16 * j, 100, 5}, on ? _meter[12 + j] : 0, 6, kViolet);
    }
    TXT("3-band parallel", 520, 488, 8.5, kMedium, kCaption, 0.2);
}

void QuelmView::drawDelayCard() {
    drawPowerButton(3);
    // The selected division stays visible with the delay off, but in grey.
    drawSegBar(kSyncBar, kDivs, 3, roundedIndex(get(8), 2), kGreen, get(6) >= 0.5f);
    TXT("LoFi · 60% feedback", 836, 482, 8.8, kMedium, kCaption, 0.2);
}

void QuelmView::drawDuckOutputCard() {
    // The duck works only on the effect returns: with both off it does nothing.
    const bool duck = (get(4) >= 0.5f || get(6) >= 0.5f) && get(10) > 0.5f;
    TXT("FX DUCK", 996, 271, 10.5, kBold, duck ? Color::hex(kCyan) : rgb(184, 192, 212), 1.6);
    drawSlimGR({942, 367, 108, 5}, duck ? _meter[10] : 0, 14, kCyan);
    hLine({934, 381}, {1058, 381}, Color::white(1, 0.08));

    TXT("OUTPUT", 996, 395, 10.5, kBold, kHeading, 1.6);
    // The strip's LIMIT lamp reads the same meter but lights above 0.3, so a small reduction can
    // light it while this dot stays dark.
    const bool limiting = _meter[6] > 0.5f;
    fillPath(BezierPath::withOvalInRect({943, 491, 6, 6}), limiting ? rgb(240, 112, 104) : rgb(52, 58, 76));
    TXTL("CEILING -0.5 dBTP", 954, 494, 8, kBold, limiting ? rgb(255, 168, 160) : rgb(122, 130, 152),
         0.8);
}
