/*
 * Turns text, font, colour and letter spacing into an attributed string, measures it and draws it
 * at an origin worked out from that size. The three short calls differ just in the anchor they
 * pass to one shared routine, while the call taking a ready font does its own centring. Measuring
 * uses the same string builder, so it agrees with the short calls.
 */
#include "editor/draw_text.h"

#include <string>

#include "platform/ui/attributed_string.h"

namespace qe {

namespace {

qp::AttributedString attributed(std::string_view text, double size, FontWeight weight,
                                const Color& color, double kern) {
    return qp::AttributedString(std::string(text),
                                qp::TextAttributes{qp::Font::systemFont(size, weight), color, kern});
}

// Draws with the text box's origin at (x - anchor·w, y - h/2): anchor 0.5
// centres, 0 starts at x, 1 ends at x.
void drawAnchored(std::string_view text, double x, double y, double size, FontWeight weight,
                  const Color& color, double kern, double anchor) {
    const qp::AttributedString s = attributed(text, size, weight, color, kern);
    const qp::Size sz = s.size();
    // A 40 by 12 box at (100, 50) starts at x 80, 100 or 60 for anchors 0.5, 0 and 1, with y 44
    // each time.
    s.drawAtPoint({x - anchor * sz.width, y - sz.height / 2});
}

}  // namespace

void TXT(std::string_view text, double x, double y, double size, FontWeight weight,
         const Color& color, double kern) {
    drawAnchored(text, x, y, size, weight, color, kern, 0.5);
}

void TXTL(std::string_view text, double x, double y, double size, FontWeight weight,
          const Color& color, double kern) {
    drawAnchored(text, x, y, size, weight, color, kern, 0.0);
}

void TXTR(std::string_view text, double x, double y, double size, FontWeight weight,
          const Color& color, double kern) {
    drawAnchored(text, x, y, size, weight, color, kern, 1.0);
}

void drawCentredText(std::string_view text, double x, double y, const qp::Font& font,
                     const Color& color, double kern) {
    const qp::AttributedString s(std::string(text), qp::TextAttributes{font, color, kern});
    const qp::Size sz = s.size();
    s.drawAtPoint({x - sz.width / 2, y - sz.height / 2});
}

qp::Size measureText(std::string_view text, double size, FontWeight weight, double kern) {
    // The colour is a filler the attributes require; it has no effect on the size.
    return attributed(text, size, weight, Color::white(1.0), kern).size();
}

}  // namespace qe
