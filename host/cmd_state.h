// `quelm state save OUT.aupreset [--state IN] [--set ...]` writes a state of
// the component; `quelm state show FILE` prints what a state holds and the
// parameter values the component takes from it.
//
// Main thread.
#pragma once

#include "host/host_context.h"

namespace qh {

void addStateCommand(CLI::App& app, HostContext& context);

}  // namespace qh
