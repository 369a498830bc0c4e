// `quelm info`: the component's name, version, codes, latency at 44.1 and
// 48 kHz in both latency modes, tail time and channel pairs. `quelm params`:
// every parameter with its range, default, unit and value names, as the
// component describes them.
//
// Main thread.
#pragma once

#include "host/host_context.h"

namespace qh {

void addInfoCommand(CLI::App& app, HostContext& context);
void addParamsCommand(CLI::App& app, HostContext& context);

}  // namespace qh
