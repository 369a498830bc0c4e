// The editor's three text calls: TXT centres text on a point, TXTL starts
// it at x, TXTR ends it at x; the last two centre it vertically on y.
//
// Life cycle: stateless; called on the main thread inside a drawing pass
// (they draw nothing without a current graphics context). The text is
// measured with exactly the attributes it is drawn with: the system font at
// `size` points in `weight`, the colour, and `kern` points of letter
// spacing after every character.
#pragma once

#include <string_view>

#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"

namespace qe {

using qp::Color;
using qp::FontWeight;

void TXT(std::string_view text, double x, double y, double size, FontWeight weight,
         const Color& color, double kern);
void TXTL(std::string_view text, double x, double y, double size, FontWeight weight,
          const Color& color, double kern);
void TXTR(std::string_view text, double x, double y, double size, FontWeight weight,
          const Color& color, double kern);

// TXT with a font of its own (the title plate's).
void drawCentredText(std::string_view text, double x, double y, const qp::Font& font,
                     const Color& color, double kern);

// The size (advance width including the letter spacing, line height) the
// text is drawn at by the calls above.
qp::Size measureText(std::string_view text, double size, FontWeight weight, double kern);

}  // namespace qe
