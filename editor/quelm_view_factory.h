// QuelmViewFactory: the editor's Cocoa view factory, the class the plug-in's
// Cocoa view property names. A host loads the bundle at the property's URL
// (which registers this class by name), creates the class by that name and
// asks it for a view of its instance.
//
// Life cycle: stateless; created by the class registry on any thread, used
// on the main thread. Each view it hands out belongs to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/class_registry.h"
#include "platform/ui/cocoa_ui_base.h"

class QuelmViewFactory : public qp::Object, public qp::AUCocoaUIBase {
public:
    uint32_t interfaceVersion() override { return 0; }
    std::string description() const override { return "QUELM"; }
    // A new QuelmView editing `unit`; the view is always 1136 × 400, whatever
    // size is preferred.
    std::shared_ptr<qp::View> uiViewForAudioUnit(AudioUnit unit, qp::Size preferredSize) override;
};
