// The Audio Unit Cocoa view protocol: the factory object a plug-in names in
// its Cocoa view property (the bundle that holds the class and the class's
// name) and through which a host gets the plug-in's editor view.
//
// Life cycle: on the main thread the host reads the property, calls
// createCocoaViewFactory (which loads the bundle's library, whose static
// initialisers register its classes, and creates the named class), asks the
// factory for a view for its instance and puts the view in a window. The
// library stays loaded for the life of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio_unit_types.h"
#include "platform/ui/class_registry.h"
#include "platform/ui/geometry.h"

namespace qp {

class View;

class AUCocoaUIBase {
public:
    virtual ~AUCocoaUIBase();
    // The version of the protocol the factory implements (0).
    virtual uint32_t interfaceVersion() = 0;
    // A new view editing `unit`, which the host keeps alive while the view
    // exists; `preferredSize` is a hint the view may ignore.
    virtual std::shared_ptr<View> uiViewForAudioUnit(AudioUnit unit, Size preferredSize) = 0;
};

// Loads the library of the bundle at `bundleURL` (Contents/MacOS/ and its
// CFBundleExecutable) once; true when it is loaded.
bool loadBundleExecutable(CFURLRef bundleURL);

// The factory named by the first class of `info`: its bundle is loaded and
// the class created by name. Null when the bundle or the class is missing or
// the class is no view factory. The info's references stay the caller's.
std::shared_ptr<AUCocoaUIBase> createCocoaViewFactory(const AudioUnitCocoaViewInfo& info);

}  // namespace qp
