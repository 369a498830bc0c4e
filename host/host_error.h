// Failures of the command-line host and the exit status each one ends the
// program with. Every command throws HostError with a message that names the
// file and the reason; main() prints it and exits with its status.
//
// Plain value types: nothing here allocates beyond the message string.
#pragma once

#include <stdexcept>
#include <string>

namespace qh {

// Exit statuses, distinct per kind of failure so that scripts can tell them apart.
enum ExitStatus : int {
    kExitOk = 0,
    kExitUsage = 2,        // bad arguments: unknown option, parameter name or value, clashing paths
    kExitBadInput = 3,     // an input (audio file, state file) that cannot be read or used
    kExitProcessing = 4,   // the component is missing or refuses, rendering or writing failed
    kExitInterrupted = 130 // Ctrl-C (128 + SIGINT, as shells report it)
};

class HostError : public std::runtime_error {
public:
    HostError(int exitStatus, const std::string& message)
        : std::runtime_error(message), exitStatus_(exitStatus) {}
    int exitStatus() const { return exitStatus_; }

private:
    int exitStatus_;
};

}  // namespace qh
