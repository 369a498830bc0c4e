// `--set NAME=VALUE`: a parameter by the name the component reports, and a
// value that is one of its value names (ParameterValueStrings, e.g. "F#",
// "Minor", "On") or a number, optionally followed by the unit ("20 %",
// "-3 dB"). Numbers outside the range go to the component, which conforms them.
//
// Pure functions over the component's parameter descriptions.
#pragma once

#include <string>
#include <vector>

#include "host/hosted_unit.h"

namespace qh {

struct ParameterAssignment {
    AudioUnitParameterID id = 0;
    float value = 0;
    std::string name;  // the parameter's own name
};

// Throws HostError (kExitUsage) for a malformed text, an unknown name (listing
// the names) or an unknown value (listing the values it takes).
ParameterAssignment resolveAssignment(const std::vector<ParameterDescription>& parameters,
                                      const std::string& text);

// The parameter of that name (exact first, then ignoring case), or null.
const ParameterDescription* findParameter(const std::vector<ParameterDescription>& parameters,
                                          const std::string& name);

// "0 to 100 %" or "C, C#, D, ..." for messages and listings.
std::string describeValues(const ParameterDescription& parameter);

}  // namespace qh
