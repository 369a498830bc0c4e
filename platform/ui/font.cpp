/*
 * Turns a request for a typeface into a Pango font description at an absolute size. There are two
 * ways in: the system font passes a fixed family list straight to the constructor, while a named
 * font is first looked up among the installed faces through fontconfig. Fontconfig measures weight
 * and width on its own scales, so a face found there is converted to Pango's numbers before both
 * ways meet in the private constructor, which builds the description that copies of the font
 * share.
 */
#include "platform/ui/font.h"

#include <fontconfig/fontconfig.h>
#include <pango/pango.h>

namespace qp {

namespace {

// The system font's families, most preferred first.
constexpr const char* kSystemFamilies = "Inter,sans-serif";

int pangoWeightOf(FontWeight w) {
    switch (w) {
        case FontWeight::UltraLight: return PANGO_WEIGHT_ULTRALIGHT;
        case FontWeight::Thin: return PANGO_WEIGHT_THIN;
        case FontWeight::Light: return PANGO_WEIGHT_LIGHT;
        case FontWeight::Regular: return PANGO_WEIGHT_NORMAL;
        case FontWeight::Medium: return PANGO_WEIGHT_MEDIUM;
        case FontWeight::Semibold: return PANGO_WEIGHT_SEMIBOLD;
        case FontWeight::Bold: return PANGO_WEIGHT_BOLD;
        case FontWeight::Heavy: return PANGO_WEIGHT_ULTRABOLD;
        case FontWeight::Black: return PANGO_WEIGHT_HEAVY;
    }
    return PANGO_WEIGHT_NORMAL;
}

// Undoes pangoWeightOf by taking the nearest step of 100, so weights in between also find a place:
// 380 gives Regular, 600 gives Semibold. Pango's thin (100) is lighter than its ultralight (200),
// the reverse of the enum's order, so the enum must not be compared as a number.
FontWeight fontWeightOf(int pangoWeight) {
    if (pangoWeight < 150) return FontWeight::Thin;
    if (pangoWeight < 250) return FontWeight::UltraLight;
    if (pangoWeight < 350) return FontWeight::Light;
    if (pangoWeight < 450) return FontWeight::Regular;
    if (pangoWeight < 550) return FontWeight::Medium;
    if (pangoWeight < 650) return FontWeight::Semibold;
    if (pangoWeight < 750) return FontWeight::Bold;
    if (pangoWeight < 850) return FontWeight::Heavy;
    return FontWeight::Black;
}

// Fontconfig's width (percent of normal) as Pango's stretch.
int pangoStretchOf(int fcWidth) {
    // The limits lie about halfway between fontconfig's named widths: 75 is condensed, 87
    // semi-condensed, 100 normal.
    if (fcWidth <= 56) return PANGO_STRETCH_ULTRA_CONDENSED;
    if (fcWidth <= 68) return PANGO_STRETCH_EXTRA_CONDENSED;
    if (fcWidth <= 81) return PANGO_STRETCH_CONDENSED;
    if (fcWidth <= 93) return PANGO_STRETCH_SEMI_CONDENSED;
    if (fcWidth <= 106) return PANGO_STRETCH_NORMAL;
    if (fcWidth <= 119) return PANGO_STRETCH_SEMI_EXPANDED;
    if (fcWidth <= 137) return PANGO_STRETCH_EXPANDED;
    if (fcWidth <= 175) return PANGO_STRETCH_EXTRA_EXPANDED;
    return PANGO_STRETCH_ULTRA_EXPANDED;
}

// The first installed face whose `object` (a fontconfig property) equals
// `name`, as family, Pango weight and Pango stretch.
bool findFace(const char* object, const std::string& name, std::string& family, int& weight,
              int& stretch) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcObjectSet* props = FcObjectSetBuild(FC_FAMILY, FC_WEIGHT, FC_WIDTH, nullptr);
    FcFontSet* found = FcFontList(nullptr, pattern, props);
    bool ok = false;
    if (found && found->nfont > 0) {
        FcPattern* face = found->fonts[0];
        FcChar8* fam = nullptr;
        // These defaults stand when the face gives no single integer for a property.
        int fcWeight = FC_WEIGHT_REGULAR, fcWidth = FC_WIDTH_NORMAL;
        if (FcPatternGetString(face, FC_FAMILY, 0, &fam) == FcResultMatch) {
            FcPatternGetInteger(face, FC_WEIGHT, 0, &fcWeight);
            FcPatternGetInteger(face, FC_WIDTH, 0, &fcWidth);
            // The string belongs to the pattern, so it is copied before the font set is destroyed
            // below.
            family = reinterpret_cast<const char*>(fam);
            weight = FcWeightToOpenType(fcWeight);
            stretch = pangoStretchOf(fcWidth);
            ok = true;
        }
    }
    if (found) FcFontSetDestroy(found);
    FcObjectSetDestroy(props);
    FcPatternDestroy(pattern);
    return ok;
}

}  // namespace

Font::Font(std::string family, double size, FontWeight weight, int pangoWeight, int pangoStretch)
    : family_(std::move(family)), size_(size), weight_(weight) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, family_.c_str());
    pango_font_description_set_weight(d, PangoWeight(pangoWeight));
    pango_font_description_set_stretch(d, PangoStretch(pangoStretch));
    // Pango counts in 1/PANGO_SCALE units, so size 12 becomes 12 * 1024 = 12288. A negative or NaN
    // size gives 0 here, while size_ keeps what was passed.
    pango_font_description_set_absolute_size(d, (size > 0.0 ? size : 0.0) * PANGO_SCALE);
    desc_.reset(d, pango_font_description_free);
}

Font Font::systemFont(double pointSize, FontWeight weight) {
    return Font(kSystemFamilies, pointSize, weight, pangoWeightOf(weight), PANGO_STRETCH_NORMAL);
}

std::optional<Font> Font::named(const std::string& name, double pointSize) {
    std::string family;
    int weight = PANGO_WEIGHT_NORMAL, stretch = PANGO_STRETCH_NORMAL;
    if (name.empty()) return std::nullopt;
    // The PostScript name goes first because it picks out one face, whose own weight and stretch
    // are then kept. The family search may return any face of the family, so its weight and
    // stretch are replaced below.
    if (!findFace(FC_POSTSCRIPT_NAME, name, family, weight, stretch)) {
        // A family name stands for its regular face.
        if (!findFace(FC_FAMILY, name, family, weight, stretch)) return std::nullopt;
        weight = PANGO_WEIGHT_NORMAL;
        stretch = PANGO_STRETCH_NORMAL;
    }
    return Font(family, pointSize, fontWeightOf(weight), weight, stretch);
}

}  // namespace qp
