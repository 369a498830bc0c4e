// qp::AttributedString: one piece of text with a font, a colour and a
// letter spacing (kern, in points, added after every character, the last one
// included), measured and drawn with exactly the same layout.
//
// Life cycle: made on the main thread; the first `size` or `drawAtPoint` lays
// the text out with Pango (allocates) and keeps the layout for later calls.
// Copies share the layout. Drawing needs a current graphics context.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"

namespace qp {

struct TextAttributes {
    Font font = Font::systemFont(12.0);
    Color color = Color::white(0.0);
    // Extra advance after every character, in points.
    double kern = 0.0;
};

class AttributedString {
public:
    AttributedString(std::string text, TextAttributes attributes);
    ~AttributedString();

    const std::string& string() const { return text_; }
    const TextAttributes& attributes() const { return attributes_; }

    // Width: the advance of the whole text, letter spacing included; height:
    // the line height of the font (ascent plus descent), per line.
    Size size() const;
    // Distance from the top of the text box to the first line's baseline.
    double baselineOffset() const;
    // Draws with the text box's top-left corner at `p` in a flipped user
    // space (its bottom-left corner in an unflipped one), under the current
    // shadow.
    void drawAtPoint(Point p) const;

    struct Layout;

private:
    const Layout& layout() const;

    std::string text_;
    TextAttributes attributes_;
    mutable std::shared_ptr<const Layout> layout_;
};

// Upper case of UTF-8 text, by Unicode rules ("·" and digits stay as they are).
std::string uppercaseString(std::string_view text);

}  // namespace qp
