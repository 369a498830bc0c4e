// `quelm snapshot -o panel.png [IN]`: the editor's panel drawn headless into
// a PNG file, at any scale. With a sound file the instance plays it first, so
// the meters, lamps and key suggestion show what it did: the last second is
// played one editor poll (1/30 s) at a time, with the editor polling between,
// so its meter ballistics run as they would in a host, and the picture shows
// the panel as the file ends. With --demo (or QM_UI_DEMO set) the editor's
// demonstration values fill the meters instead. writePanelPicture() is
// shared with `quelm demo`.
//
// Main thread.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_context.h"
#include "host/instance_setup.h"

namespace qh {

void addSnapshotCommand(CLI::App& app, HostContext& context);

struct PanelPicture {
    std::string output;        // the PNG file
    double scale = 1.0;        // device pixels per point
    std::string input;         // a sound file to play first, or empty
    double bpm = 120;          // the tempo the host reports while playing
    uint32_t blockFrames = 512;
};

// A new instance set up by `setup` (already resolved), the input played
// through it, its editor drawn into picture.output. Throws HostError.
void writePanelPicture(AudioComponent component, const InstanceSetup& setup, const PanelPicture& picture);

}  // namespace qh
