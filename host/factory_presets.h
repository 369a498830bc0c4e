// The plug-in's factory presets as this host reaches them. They belong to
// the editor (the component publishes no preset list), so the host asks the
// editor's own view: its preset names, and its preset selector applied to an
// instance, which writes the preset's parameters through the ordinary
// parameter calls exactly as a click in the editor does.
//
// Main thread only (the editor's view lives there). Throws HostError.
#pragma once

#include <string>
#include <vector>

#include "host/hosted_unit.h"

namespace qh {

struct ParameterWrite {
    AudioUnitParameterID id = 0;
    float value = 0;
};

// The names of the editor's presets, in its order (index 0 first).
std::vector<std::string> factoryPresetNames(HostedUnit& unit);

// The preset `text` names: its name (exact, then ignoring case) or its index.
// kExitUsage, listing the presets, for anything else.
int findFactoryPreset(const std::vector<std::string>& names, const std::string& text);

// Applies preset `index` to `unit` through a headless editor and returns
// what it changed: every parameter whose value differs afterwards.
std::vector<ParameterWrite> applyFactoryPreset(HostedUnit& unit, int index);

}  // namespace qh
