// qp::PresetApplying: what a host may ask of an editor view that carries
// the plug-in's factory presets, in place of sending the view its
// `applyPreset:` message by name. A host that got a view from a Cocoa view
// factory checks for it with dynamic_cast and needs no header of the
// plug-in.
//
// Life cycle: implemented by the view; called on the main thread like every
// other view call, with or without a window.
#pragma once

#include <string>

namespace qp {

class PresetApplying {
public:
    virtual ~PresetApplying();

    // Number of factory presets, and the name of preset `index` (0-based;
    // empty outside the range).
    virtual int presetCount() const = 0;
    virtual std::string presetName(int index) const = 0;
    // Applies the preset as the editor's own preset selector does: the
    // parameters it sets are written through the host's parameter calls.
    virtual void applyPreset(int index) = 0;
};

}  // namespace qp
