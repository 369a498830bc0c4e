// What every command shares: the options of the program itself
// (--component) and the one action the command line chose. Commands live in
// their own file pairs (cmd_*.h/.cpp); each adds its subcommand to the CLI11
// app and, when chosen, stores its action here; main() runs it.
//
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host/component_locator.h"

namespace CLI {
class App;
}

namespace qh {

struct HostContext {
    std::string componentPath;  // --component PATH, or empty
    std::function<int()> run;   // the chosen command; returns the exit status

    // The QUELM component, found on first use (throws HostError).
    const LocatedComponent& component() {
        if (!located_) located_ = locateQuelm(componentPath);
        return *located_;
    }

private:
    std::optional<LocatedComponent> located_;
};

// A command's registration: adds its subcommand to app.
using CommandRegistration = void (*)(CLI::App& app, HostContext& context);

}  // namespace qh
