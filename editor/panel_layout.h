// Where everything sits on the editor's 1136 × 400 panel: the tables that
// the drawing and the hit tests share, so that a control reacts exactly
// where it is drawn.
//
// Life cycle: immutable program constants. Coordinates are points in the
// view's flipped space. The six cards and everything inside them use card
// coordinates: drawn under a translation of (0, -146), so card point (x, y)
// shows at (x, y - 146) in the view; the header, status strip, level column
// and footer use view coordinates.
#pragma once

#include <cstdint>

#include "platform/ui/geometry.h"

namespace qe {

inline constexpr double kViewWidth = 1136;
inline constexpr double kViewHeight = 400;
// Card coordinates are view coordinates shifted down by this much.
inline constexpr double kCardOffsetY = 146;
// Below this view y the pointer is over the cards (card coordinates apply).
inline constexpr double kHeaderBottom = 48;

// The six cards, left to right (card coordinates; in the view y 106..358).
inline constexpr qp::Rect kCards[6] = {
    {14, 252, 264, 252},   // PITCH
    {288, 252, 148, 252},  // INPUT / GATE
    {446, 252, 148, 252},  // GLUE
    {604, 252, 148, 252},  // REVERB
    {762, 252, 148, 252},  // DELAY
    {920, 252, 152, 252},  // FX DUCK / OUTPUT
};

// The latency-mode bar (view coordinates) and its two labels.
inline constexpr qp::Rect kTrackBtn = {780, 11, 342, 26};
inline constexpr const char* kLatModes[2] = {"HQ  \xC2\xB7  mixing", "Low latency  \xC2\xB7  recording"};
// A click on the latency bar at or right of this x selects low latency.
inline constexpr double kTrackSplitX = 951;

// Preset selector boxes (view coordinates, above the header line).
inline constexpr qp::Rect kPresetPrevBox = {422, 11, 26, 26};
inline constexpr qp::Rect kPresetNameBox = {452, 11, 232, 26};
inline constexpr qp::Rect kPresetNextBox = {688, 11, 26, 26};
// Where the current preset's item goes when the menu pops up.
inline constexpr qp::Point kPresetMenuAt = {452, 31};

// Status strip and level column (view coordinates).
inline constexpr qp::Rect kStatusStrip = {14, 56, 1058, 34};
inline constexpr qp::Rect kLevelColumn = {1082, 56, 40, 302};
inline constexpr qp::Rect kInMeter = {1090, 82, 7, 250};
inline constexpr qp::Rect kOutMeter = {1107, 82, 7, 250};

// Key button i of the PITCH card (card coordinates): two rows of six.
inline constexpr qp::Rect keyButtonRect(int i) {
    return {28.0 + 40.0 * (i % 6), i < 6 ? 310.0 : 344.0, 36, 28};
}

// Segmented selectors (card coordinates).
inline constexpr qp::Rect kScaleBar = {28, 392, 236, 26};
inline constexpr qp::Rect kSyncBar = {775, 444, 122, 24};

// The four power buttons, in hit-test order.
struct PowerButton {
    qp::Rect rect;       // card coordinates
    int32_t param;       // the switch it toggles
    uint32_t lamp;       // lamp colour 0xRRGGBB
    uint32_t labelOn;    // colour of its "IN" label when on
    const char* title;   // the card title, right-aligned at titleRight
    double titleRight;
};
inline constexpr PowerButton kPowerButtons[4] = {
    {{28, 265, 52, 24}, 0, 0x7DB8FF, 0xF2F7FF, "PITCH", 264},
    {{458, 265, 48, 24}, 12, 0xB898FF, 0xF6F0FF, "GLUE", 580},
    {{616, 265, 48, 24}, 4, 0xEFA85D, 0xFFF6EC, "REVERB", 738},
    {{774, 265, 48, 24}, 6, 0x86E5A4, 0xECFFF3, "DELAY", 896},
};

// One rotary knob: its parameter, centre and radius (card coordinates),
// range labels, accent and whether its value arc grows from 0 both ways.
struct KnobSpec {
    int32_t param;
    double x, y, r;
    const char* lowLabel;
    const char* highLabel;
    uint32_t accent;
    bool bipolar;
};
inline constexpr int kKnobCount = 8;
inline constexpr KnobSpec kKnobs[kKnobCount] = {
    {14, 60, 455, 14, "FAST", "SLOW", 0x7DB8FF, false},   // Tune Speed
    {3, 362, 314, 21, "-12", "+12", 0x7DB8FF, true},      // Input
    {11, 362, 434, 21, "0", "100", 0x86E5A4, false},      // Gate
    {13, 520, 354, 29, "0", "100", 0xB898FF, false},      // Glue
    {5, 678, 356, 29, "0", "100", 0xEFA85D, false},       // Reverb
    {7, 836, 356, 29, "0", "100", 0x86E5A4, false},       // Delay
    {10, 996, 314, 21, "0", "100", 0x6BE0EB, false},      // FX Duck
    {9, 996, 438, 21, "-12", "+12", 0x7DB8FF, true},      // Output
};
// A press closer to a knob's centre than r + this grabs it.
inline constexpr double kKnobGrabMargin = 12;

// Accent colours shared by several elements.
inline constexpr uint32_t kBlue = 0x7DB8FF;
inline constexpr uint32_t kCyan = 0x6BE0EB;
inline constexpr uint32_t kGreen = 0x86E5A4;
inline constexpr uint32_t kViolet = 0xB898FF;
inline constexpr uint32_t kOrange = 0xEFA85D;
inline constexpr uint32_t kRed = 0xF07068;

}  // namespace qe
