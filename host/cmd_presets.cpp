/*
 * Creates an instance, reads the factory preset names through it and prints them in order, one to
 * a line.
 */
#include "host/cmd_presets.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "host/factory_presets.h"
#include "host/host_error.h"
#include "host/hosted_unit.h"

namespace qh {

namespace {

int listPresets(HostContext& context) {
    HostedUnit unit(context.component().component);
    const std::vector<std::string> names = factoryPresetNames(unit);
    // The numbers start at 0 and are positions in the returned list, so reordering the presets
    // renumbers them.
    for (std::size_t i = 0; i < names.size(); ++i) std::printf("%zu  %s\n", i, names[i].c_str());
    return kExitOk;
}

}  // namespace

void addPresetsCommand(CLI::App& app, HostContext& context) {
    CLI::App* cmd = app.add_subcommand("presets", "List the editor's factory presets (for --preset)");
    cmd->callback([&context] { context.run = [&context] { return listPresets(context); }; });
}

}  // namespace qh
