// Fuzz target: .aupreset files, read the way the quelm host reads them
// (qh::readStateFile: the file's bytes through CFPropertyListCreateWithData)
// and restored into an instance through the ClassInfo property. The seeds are
// real saved states and damaged ones; libFuzzer mutates their XML.
//
// Checks: a file the reader refuses is reported as bad input (never a crash,
// never another error); a property list it accepts restores as the state
// model says (state_model.h); and it survives the property-list writer: what
// is written reads back equal.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/host_error.h"
#include "host/state_file.h"
#include "platform/cf_property_list.h"
#include "tests/fuzz/state_model.h"

namespace {

using namespace qmfuzz;

// The input as a file the host can open by name: a memory file, rewritten
// for every input, under /proc/self/fd.
const std::string& stateFile(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("aupreset", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    QMFUZZ_CHECK(fd >= 0, fd);
    QMFUZZ_CHECK(ftruncate(fd, 0) == 0, 0);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
        QMFUZZ_CHECK(n > 0, n);
        done += size_t(n);
    }
    return path;
}

// Whether a property list holds a real that is not a number (NaN is not
// equal to itself, so such a list never compares equal to its copy).
bool holdsNaN(CFTypeRef v) {
    const CFTypeID type = CFGetTypeID(v);
    if (type == CFNumberGetTypeID()) {
        Float64 d = 0;
        return CFNumberIsFloatType(static_cast<CFNumberRef>(v)) &&
               CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberFloat64Type, &d) && std::isnan(d);
    }
    if (type == CFArrayGetTypeID()) {
        auto a = static_cast<CFArrayRef>(v);
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i)
            if (holdsNaN(CFArrayGetValueAtIndex(a, i))) return true;
    }
    if (type == CFDictionaryGetTypeID()) {
        auto d = static_cast<CFDictionaryRef>(v);
        const CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> values(size_t(n) + 1);
        CFDictionaryGetKeysAndValues(d, nullptr, values.data());
        for (CFIndex i = 0; i < n; ++i)
            if (holdsNaN(values[size_t(i)])) return true;
    }
    return false;
}

// Written out and read back, a property list is the same list.
void checkWritesBack(CFPropertyListRef plist) {
    CFErrorRef error = nullptr;
    CFDataRef xml = CFPropertyListCreateData(nullptr, plist, kCFPropertyListXMLFormat_v1_0, 0, &error);
    QMFUZZ_CHECK(xml && !error, 0);
    CFPropertyListRef again = CFPropertyListCreateWithData(nullptr, xml, kCFPropertyListImmutable, nullptr, &error);
    QMFUZZ_CHECK(again && !error, CFDataGetLength(xml));
    QMFUZZ_CHECK(holdsNaN(plist) || CFEqual(plist, again), CFDataGetLength(xml));
    CFRelease(again);
    CFRelease(xml);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qh::CfRef<CFPropertyListRef> state;
    try {
        state = qh::readStateFile(stateFile(data, size));
    } catch (const qh::HostError& e) {
        QMFUZZ_CHECK(e.exitStatus() == qh::kExitBadInput, e.exitStatus());
        return 0;
    }
    QMFUZZ_CHECK(state.get() != nullptr, 0);
    checkWritesBack(state.get());
    FuzzBytes noChoices(nullptr, 0);
    checkRestore(state.get(), noChoices);
    runMainQueue();
    return 0;
}
