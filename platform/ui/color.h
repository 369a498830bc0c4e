// Colours of the drawing layer: sRGB components 0..1 with a straight
// (not premultiplied) alpha. Values, not objects: build one and hand it to
// `setFill` / `setStroke` / `set` on the current graphics context, to a
// gradient stop, a shadow or text attributes. Nothing allocates or fails.
#pragma once

#include <cstdint>

namespace qp {

struct Color {
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    double alpha = 1.0;

    // Components 0..1 in sRGB.
    static constexpr Color sRGB(double r, double g, double b, double a = 1.0) {
        return {r, g, b, a};
    }
    // Components as 0..255 channel values (each divided by 255).
    static constexpr Color rgb255(double r, double g, double b, double a = 1.0) {
        return {r / 255.0, g / 255.0, b / 255.0, a};
    }
    // A grey of level w (0 black, 1 white).
    static constexpr Color white(double w, double a = 1.0) { return {w, w, w, a}; }
    // A 24-bit 0xRRGGBB number, red in the high byte.
    static constexpr Color hex(uint32_t rgb, double a = 1.0) {
        return rgb255(double((rgb >> 16) & 0xFF), double((rgb >> 8) & 0xFF), double(rgb & 0xFF),
                      a);
    }
    static constexpr Color clear() { return {0.0, 0.0, 0.0, 0.0}; }

    constexpr Color withAlpha(double a) const { return {red, green, blue, a}; }

    // Makes this the fill and stroke colour of the current graphics context
    // (`setFill` / `setStroke` change only one of them). No-ops when no
    // context is current.
    void set() const;
    void setFill() const;
    void setStroke() const;
};

}  // namespace qp
