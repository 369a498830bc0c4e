// .aupreset files: the XML property list of a component's ClassInfo
// dictionary, read into a property list object and written back atomically.
//
// Pure file I/O; the component decides whether a state is its own (restore).
#pragma once

#include <string>

#include "host/cf_ref.h"

namespace qh {

// Throws HostError (kExitBadInput) naming the file when it cannot be read or
// is not a property list.
CfRef<CFPropertyListRef> readStateFile(const std::string& path);

// Throws HostError (kExitProcessing) when it cannot be encoded or written.
void writeStateFile(const std::string& path, CFPropertyListRef state);

}  // namespace qh
