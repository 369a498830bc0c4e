// How a command configures each instance before it renders: a saved state
// (--state FILE.aupreset) first, then a factory preset of the editor
// (--preset NAME|INDEX), then the --set assignments in the order given.
//
// Life cycle: addOptions() while the command line is declared; resolve() once
// on the main thread after parsing (reads the state file, applies the preset
// through the editor of a probe instance and keeps what it wrote, checks
// names and values against the probe, so mistakes surface before any work);
// apply() on every new instance, from any thread, before it initializes.
#pragma once

#include <string>
#include <vector>

#include "host/cf_ref.h"
#include "host/factory_presets.h"
#include "host/hosted_unit.h"
#include "host/parameter_assignment.h"

namespace CLI {
class App;
}

namespace qh {

class InstanceSetup {
public:
    void addOptions(CLI::App& command);

    // Throws HostError: a state file that cannot be read or that the
    // component refuses (kExitBadInput), an unknown name, value or preset
    // (kExitUsage).
    void resolve(AudioComponent component);
    // Throws HostError when the instance refuses a step.
    void apply(HostedUnit& unit) const;

    std::string stateFile;
    std::string preset;             // a factory preset's name or index, or empty
    std::vector<std::string> sets;  // NAME=VALUE texts

private:
    CfRef<CFPropertyListRef> state_;
    std::vector<ParameterWrite> presetWrites_;  // what the preset changed on the probe
    std::vector<ParameterAssignment> assignments_;
};

}  // namespace qh
