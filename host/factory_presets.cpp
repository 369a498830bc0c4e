/*
 * Opens a temporary editor each time presets are listed or applied, since the names and the
 * selector are reached only through its view. The user's text becomes an index in between, matched
 * against names that were read earlier. That index counts on a later editor keeping the same
 * preset order.
 */
#include "host/factory_presets.h"

#include <cctype>

#include "host/editor_view.h"
#include "host/host_error.h"
#include "platform/ui/editor_support_presets.h"

namespace qh {

namespace {

qp::PresetApplying& presetsOf(const EditorView& editor) {
    qp::PresetApplying* presets = editor.presets();
    if (!presets) throw HostError(kExitProcessing, "the component's editor carries no factory presets");
    return *presets;
}

// Compares byte by byte, so only letters known to the current C locale fold. The casts are needed
// because tolower is undefined for negative char values.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::vector<std::string> factoryPresetNames(HostedUnit& unit) {
    const EditorView editor(unit.unit());
    const qp::PresetApplying& presets = presetsOf(editor);
    std::vector<std::string> names;
    for (int i = 0; i < presets.presetCount(); ++i) names.push_back(presets.presetName(i));
    return names;
}

// Names win over numbers: a preset called "3" is found before index 3 is considered.
int findFactoryPreset(const std::vector<std::string>& names, const std::string& text) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return int(i);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (sameIgnoringCase(names[i], text)) return int(i);
    // At most three digits keeps stoul from overflowing. With 10 presets, "7" and "007" both give
    // 7, while "12" falls through to the error.
    const bool digits = !text.empty() && text.size() < 4 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    if (digits && std::stoul(text) < names.size()) return int(std::stoul(text));
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + std::to_string(i) + " " + names[i];
    throw HostError(kExitUsage, "--preset \"" + text + "\": there is no such factory preset; the presets are: " + list);
}

// Takes every value before and after, so a parameter already at the preset's value is not
// returned.
std::vector<ParameterWrite> applyFactoryPreset(HostedUnit& unit, int index) {
    const std::vector<ParameterDescription> parameters = unit.parameters();
    std::vector<float> before;
    for (const ParameterDescription& p : parameters) before.push_back(unit.parameter(p.id));
    {
        // The inner scope destroys the editor before the values are read back.
        const EditorView editor(unit.unit());
        presetsOf(editor).applyPreset(index);
    }
    std::vector<ParameterWrite> changed;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const float after = unit.parameter(parameters[i].id);
        if (after != before[i]) changed.push_back({parameters[i].id, after});
    }
    return changed;
}

}  // namespace qh
