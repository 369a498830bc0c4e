// How a command configures each instance before it renders: a saved state
// (--state FILE.aupreset) first, then any further steps other commands add
// (beforeAssignments), then the --set assignments in the order given.
//
// Life cycle: addOptions() while the command line is declared; resolve() once
// on the main thread after parsing (reads the state file, checks names and
// values against a probe instance, so mistakes surface before any work);
// apply() on every new instance, from any thread, before it initializes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/cf_ref.h"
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
    // component refuses (kExitBadInput), an unknown name or value (kExitUsage).
    void resolve(AudioComponent component);
    // Throws HostError when the instance refuses a step.
    void apply(HostedUnit& unit) const;

    std::string stateFile;
    std::vector<std::string> sets;  // NAME=VALUE texts
    std::vector<std::function<void(HostedUnit&)>> beforeAssignments;

private:
    CfRef<CFPropertyListRef> state_;
    std::vector<ParameterAssignment> assignments_;
};

}  // namespace qh
