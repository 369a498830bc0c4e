// qp::Font: a typeface at a size in points. The system font is Inter in the
// requested weight, falling back to the usual sans-serif faces (fontconfig
// picks the closest installed weight); named fonts are looked up by
// PostScript name or family name and are absent when not installed.
//
// Life cycle: cheap value objects (they share one Pango description); made
// and used on the main thread by text drawing and measurement.
#pragma once

#include <memory>
#include <optional>
#include <string>

typedef struct _PangoFontDescription PangoFontDescription;

namespace qp {

enum class FontWeight { UltraLight, Thin, Light, Regular, Medium, Semibold, Bold, Heavy, Black };

class Font {
public:
    static Font systemFont(double pointSize, FontWeight weight = FontWeight::Regular);
    // The installed font with this PostScript name (e.g. "Inter-Bold") or
    // family name (e.g. "Inter"), or nothing.
    static std::optional<Font> named(const std::string& name, double pointSize);

    double pointSize() const { return size_; }
    const std::string& familyName() const { return family_; }
    FontWeight weight() const { return weight_; }

    // Layer internals: the description Pango lays text out with (absolute
    // size: one point is one user-space unit).
    const PangoFontDescription* description() const { return desc_.get(); }

private:
    Font(std::string family, double size, FontWeight weight, int pangoWeight, int pangoStretch);

    std::string family_;
    double size_ = 0.0;
    FontWeight weight_ = FontWeight::Regular;
    std::shared_ptr<PangoFontDescription> desc_;
};

}  // namespace qp
