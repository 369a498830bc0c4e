/*
 * Converts between state files on disk and Core Foundation property lists, turning failures into
 * HostError.
 */
#include "host/state_file.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "host/atomic_file.h"
#include "host/host_error.h"
#include "platform/cf_property_list.h"
#include "platform/cf_values.h"

namespace qh {

CfRef<CFPropertyListRef> readStateFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HostError(kExitBadInput, path + ": cannot read the state file");
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw HostError(kExitBadInput, path + ": cannot read the state file");
    CfRef<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size())));
    CfRef<CFErrorRef> error;
    // The format argument is null, so binary property lists are accepted as well as XML. The root
    // type is not checked here: a list that is not a dictionary passes too, and callers must allow
    // for that.
    CfRef<CFPropertyListRef> plist(
        CFPropertyListCreateWithData(nullptr, data.get(), kCFPropertyListImmutable, nullptr, error.out()));
    if (!plist) throw HostError(kExitBadInput, path + ": not a state file (not a property list)");
    return plist;
}

void writeStateFile(const std::string& path, CFPropertyListRef state) {
    CfRef<CFErrorRef> error;
    // Encoding finishes in memory before the file is touched, so a state that cannot be encoded
    // leaves an existing file as it was.
    CfRef<CFDataRef> xml(CFPropertyListCreateData(nullptr, state, kCFPropertyListXMLFormat_v1_0, 0, error.out()));
    if (!xml) throw HostError(kExitProcessing, path + ": the component's state cannot be written as a property list");
    writeFileAtomically(path, CFDataGetBytePtr(xml.get()), std::size_t(CFDataGetLength(xml.get())));
}

}  // namespace qh
