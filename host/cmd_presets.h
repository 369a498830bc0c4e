// `quelm presets`: the editor's factory presets, by index and name, as
// `--preset NAME|INDEX` of `quelm process` (and the other commands that set
// up an instance) takes them.
//
// Main thread.
#pragma once

#include "host/host_context.h"

namespace qh {

void addPresetsCommand(CLI::App& app, HostContext& context);

}  // namespace qh
