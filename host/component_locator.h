// Finds the QUELM effect component the way a host does: by its codes (type
// `aufx`, subtype `Zrqm`, manufacturer `Zrau`) through AudioComponentFindNext.
//
// Where it looks, first match wins: a bundle given with --component; the
// bundle that belongs with this program, built beside it
// (<dir of quelm>/../Quelm.component, so a build tree runs without
// installing) or installed under the same prefix
// (<prefix>/lib/audio-components); the component search path
// (AUDIO_COMPONENT_PATH, ~/.local/lib/audio-components,
// /usr/local/lib/audio-components). Call from the main thread before any work.
#pragma once

#include <string>

#include "platform/audio_toolbox.h"

namespace qh {

constexpr OSType kQuelmType = 0x61756678;          // 'aufx'
constexpr OSType kQuelmSubtype = 0x5a72716d;       // 'Zrqm'
constexpr OSType kQuelmManufacturer = 0x5a726175;  // 'Zrau'

struct LocatedComponent {
    AudioComponent component = nullptr;
    std::string origin;  // how it was found, for `quelm info`
};

// explicitBundle: the --component path, or empty. Throws HostError
// (kExitProcessing) naming every place it looked when nothing matches.
LocatedComponent locateQuelm(const std::string& explicitBundle);

// The folder holding this program's executable.
std::string executableFolder();

}  // namespace qh
