// `quelm editor [IN]`: the plug-in's editor in a window on one instance, as
// a host shows it. With a sound file the instance plays it in a loop in real
// time (to no audio device), so the meters, lamps and key suggestion move as
// they would in a host; knobs, switches and presets change the instance as
// it plays. Closing the window (or Ctrl-C) ends it; --save-state then writes
// the instance's state.
//
// Main thread; the audio renders on a thread of its own.
#pragma once

#include "host/host_context.h"

namespace qh {

void addEditorCommand(CLI::App& app, HostContext& context);

}  // namespace qh
