#include "platform/ui/attributed_string.h"

#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/ui/graphics_context.h"

namespace qp {

namespace {

// The one Pango context every text is laid out in: one point is one unit,
// unhinted metrics and unrounded glyph positions, so a text measures the same
// at every scale and draws exactly where it was measured.
PangoContext* layoutContext() {
    static PangoContext* ctx = [] {
        PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
        cairo_font_options_t* o = cairo_font_options_create();
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(c, o);
        cairo_font_options_destroy(o);
        pango_context_set_round_glyph_positions(c, FALSE);
        return c;
    }();
    return ctx;
}

constexpr double kUnit = 1.0 / PANGO_SCALE;

}  // namespace

// The laid-out text: its glyph runs with the letter spacing applied, each at
// its pen position relative to the text box's top-left corner.
struct AttributedString::Layout {
    struct Run {
        PangoFont* font;           // referenced
        PangoGlyphString* glyphs;  // own copy, widths include the kern
        double x;                  // pen position of the run's first glyph
        double baseline;
    };
    std::vector<Run> runs;
    double width = 0.0;
    double height = 0.0;
    double baseline = 0.0;

    Layout() = default;
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    ~Layout() {
        for (Run& r : runs) {
            g_object_unref(r.font);
            pango_glyph_string_free(r.glyphs);
        }
    }
};

namespace {

// Laid-out texts by text, font and letter spacing: an editor draws the same
// captions and values on every redraw, and a layout costs far more than a
// lookup. Bounded by starting afresh when full (the texts in use keep their
// layouts). Main thread only, like all text.
class LayoutCache {
public:
    std::shared_ptr<const AttributedString::Layout> find(const std::string& text, const PangoFontDescription* font,
                                                         double kern) const {
        const auto it = map_.find(Key{text, font, kern});
        return it == map_.end() ? nullptr : it->second;
    }
    void add(const std::string& text, const PangoFontDescription* font, double kern,
             std::shared_ptr<const AttributedString::Layout> layout) {
        if (map_.size() >= kMaxEntries) map_.clear();
        map_.emplace(Key{text, font, kern, true}, std::move(layout));
    }

private:
    static constexpr size_t kMaxEntries = 1024;
    // Holds its own copy of the font description once it is stored.
    struct Key {
        std::string text;
        const PangoFontDescription* font;
        double kern;
        bool owned = false;
        Key(std::string t, const PangoFontDescription* f, double k, bool own = false)
            : text(std::move(t)), font(own ? pango_font_description_copy(f) : f), kern(k), owned(own) {}
        Key(Key&& o) noexcept : text(std::move(o.text)), font(o.font), kern(o.kern), owned(o.owned) {
            o.owned = false;
        }
        Key(const Key&) = delete;
        Key& operator=(const Key&) = delete;
        Key& operator=(Key&&) = delete;
        ~Key() {
            if (owned) pango_font_description_free(const_cast<PangoFontDescription*>(font));
        }
        bool operator==(const Key& o) const {
            return kern == o.kern && text == o.text && pango_font_description_equal(font, o.font);
        }
    };
    struct Hash {
        size_t operator()(const Key& k) const {
            return std::hash<std::string>()(k.text) ^ (size_t(pango_font_description_hash(k.font)) << 1) ^
                   (std::hash<double>()(k.kern + 0.0) << 2);
        }
    };
    std::unordered_map<Key, std::shared_ptr<const AttributedString::Layout>, Hash> map_;
};

LayoutCache& layoutCache() {
    static auto* cache = new LayoutCache;  // never destroyed: fonts outlive it
    return *cache;
}

}  // namespace

AttributedString::AttributedString(std::string text, TextAttributes attributes)
    : text_(std::move(text)), attributes_(std::move(attributes)) {}

AttributedString::~AttributedString() = default;

const AttributedString::Layout& AttributedString::layout() const {
    if (layout_) return *layout_;
    const PangoFontDescription* font = attributes_.font.description();
    if ((layout_ = layoutCache().find(text_, font, attributes_.kern))) return *layout_;
    auto out = std::make_shared<Layout>();
    PangoLayout* pl = pango_layout_new(layoutContext());
    pango_layout_set_font_description(pl, attributes_.font.description());
    pango_layout_set_text(pl, text_.data(), int(text_.size()));

    const int kern = int(std::lround(attributes_.kern * PANGO_SCALE));
    PangoRectangle logical;
    pango_layout_get_extents(pl, nullptr, &logical);
    out->height = logical.height * kUnit;
    out->baseline = pango_layout_get_baseline(pl) * kUnit;

    PangoLayoutIter* it = pango_layout_get_iter(pl);
    do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
        PangoRectangle lineRect;
        pango_layout_iter_get_line_extents(it, nullptr, &lineRect);
        const double baseline = pango_layout_iter_get_baseline(it) * kUnit;
        int pen = lineRect.x;
        for (GSList* r = line->runs; r; r = r->next) {
            const auto* run = static_cast<const PangoGlyphItem*>(r->data);
            PangoGlyphString* glyphs = pango_glyph_string_copy(run->glyphs);
            // The spacing goes after the last glyph of every cluster (one
            // character, or a base with its combining marks).
            for (int g = 0; g < glyphs->num_glyphs; ++g) {
                const bool last = g + 1 == glyphs->num_glyphs || glyphs->glyphs[g + 1].attr.is_cluster_start;
                if (last) glyphs->glyphs[g].geometry.width += kern;
            }
            out->runs.push_back({PANGO_FONT(g_object_ref(run->item->analysis.font)), glyphs,
                                 pen * kUnit, baseline});
            pen += pango_glyph_string_get_width(glyphs);
        }
        out->width = std::max(out->width, pen * kUnit);
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    g_object_unref(pl);
    layout_ = std::move(out);
    layoutCache().add(text_, font, attributes_.kern, layout_);
    return *layout_;
}

Size AttributedString::size() const {
    const Layout& l = layout();
    return {l.width, l.height};
}

double AttributedString::baselineOffset() const { return layout().baseline; }

void AttributedString::drawAtPoint(Point p) const {
    GraphicsContext* gc = GraphicsContext::current();
    if (!gc || text_.empty()) return;
    const Layout& l = layout();
    const AffineTransform m = gc->userToDevice();
    const bool yDown = m.d > 0.0 || (m.d == 0.0 && m.c > 0.0);
    const Color c = attributes_.color;
    // Ink may reach beyond the line box (accents, overhangs): one font size
    // of margin bounds it for the shadow.
    const double margin = attributes_.font.pointSize();
    const Rect bounds = insetRect({p.x, p.y, l.width, l.height}, -margin, -margin);
    gc->draw(bounds, [&](cairo_t* cr) {
        cairo_save(cr);
        // Glyphs need y down; in an unflipped space the box's corner at p is
        // its bottom-left one.
        cairo_translate(cr, p.x, yDown ? p.y : p.y + l.height);
        if (!yDown) cairo_scale(cr, 1.0, -1.0);
        cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
        for (const Layout::Run& r : l.runs) {
            cairo_move_to(cr, r.x, r.baseline);
            pango_cairo_show_glyph_string(cr, r.font, r.glyphs);
        }
        cairo_restore(cr);
    });
}

std::string uppercaseString(std::string_view text) {
    gchar* up = g_utf8_strup(text.data(), gssize(text.size()));
    std::string out = up ? up : "";
    g_free(up);
    return out;
}

}  // namespace qp
