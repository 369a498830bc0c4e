// Bundles of the CoreFoundation subset (cf_bundle.h): a folder with
// Contents/Info.plist, made once per folder and cached for the life of the
// process. Loaded libraries are mapped back to their bundles through the
// dynamic linker's list of loaded objects.
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cf_bundle.h"
#include "platform/cf_collections.h"
#include "platform/cf_object.h"
#include "platform/cf_property_list.h"
#include "platform/cf_values.h"

struct QPBundle final : qpcore::Object {
    static constexpr CFTypeID kTypeId = qpcore::kBundleTypeId;
    QPBundle(std::string folder, CFDictionaryRef infoDictionary)
        : Object(kTypeId, false), path(std::move(folder)), info(infoDictionary) {}
    ~QPBundle() override { CFRelease(info); }
    const std::string path;  // the bundle folder, canonical
    const CFDictionaryRef info;
};

namespace {

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string canonical(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// The parsed Info.plist of a bundle folder, or an empty dictionary.
CFDictionaryRef readInfo(const std::string& folder) {
    std::ifstream in(folder + "/Contents/Info.plist", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  CFIndex(bytes.size()));
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    if (plist && CFGetTypeID(plist) == CFDictionaryGetTypeID())
        return static_cast<CFDictionaryRef>(plist);
    if (plist) CFRelease(plist);
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// Every bundle made so far, by canonical folder; each holds one reference.
struct BundleCache {
    std::mutex mu;
    std::map<std::string, QPBundle*> byPath;
};

BundleCache& cache() {
    static BundleCache* c = new BundleCache;  // never destroyed: bundles are lent for good
    return *c;
}

// The cached bundle of a canonical folder, made on first use; null when the
// folder does not exist.
QPBundle* bundleAt(const std::string& folder) {
    if (folder.empty() || !isDirectory(folder)) return nullptr;
    BundleCache& c = cache();
    {
        std::lock_guard<std::mutex> lock(c.mu);
        auto it = c.byPath.find(folder);
        if (it != c.byPath.end()) return it->second;
    }
    CFDictionaryRef info = readInfo(folder);  // outside the lock: file I/O
    std::lock_guard<std::mutex> lock(c.mu);
    auto [it, inserted] = c.byPath.emplace(folder, nullptr);
    if (inserted) it->second = new QPBundle(folder, info);
    else CFRelease(info);
    return it->second;
}

// The bundle folder that holds a file: the parent of the nearest enclosing
// "Contents" folder that has an Info.plist. Empty when there is none.
std::string enclosingBundle(const std::string& file) {
    for (std::string dir = parentOf(file); dir != "/"; dir = parentOf(dir)) {
        const auto slash = dir.find_last_of('/');
        if (dir.compare(slash + 1, std::string::npos, "Contents") == 0 && isFile(dir + "/Info.plist"))
            return parentOf(dir);
    }
    return {};
}

std::string executablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
}

// The files of every loaded object (the program first), canonical.
struct LoadedScan {
    const void* address = nullptr;  // when set: only the object holding it
    std::vector<std::string> files;
};

int visitObject(dl_phdr_info* info, size_t, void* arg) {
    auto* scan = static_cast<LoadedScan*>(arg);
    if (scan->address) {
        const auto a = reinterpret_cast<ElfW(Addr)>(scan->address);
        bool inside = false;
        for (int i = 0; i < info->dlpi_phnum && !inside; ++i) {
            const ElfW(Phdr)& ph = info->dlpi_phdr[i];
            const ElfW(Addr) start = info->dlpi_addr + ph.p_vaddr;
            inside = ph.p_type == PT_LOAD && a >= start && a < start + ph.p_memsz;
        }
        if (!inside) return 0;
    }
    const bool program = !info->dlpi_name || !info->dlpi_name[0];
    const std::string file = canonical(program ? executablePath() : std::string(info->dlpi_name));
    if (!file.empty()) scan->files.push_back(file);
    return scan->address ? 1 : 0;  // stop at the object that holds the address
}

}  // namespace

extern "C" {

CFTypeID CFBundleGetTypeID(void) { return qpcore::kBundleTypeId; }

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
    auto* url = qpcore::cast<QPURL>(bundleURL);
    QPBundle* b = url ? bundleAt(canonical(url->path)) : nullptr;
    if (b) b->retain();
    return b;
}

CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID) {
    if (!qpcore::cast<QPString>(bundleID)) return nullptr;
    auto matches = [bundleID](QPBundle* b) {
        return b && CFEqual(CFDictionaryGetValue(b->info, CFSTR("CFBundleIdentifier")), bundleID);
    };
    {
        BundleCache& c = cache();
        std::lock_guard<std::mutex> lock(c.mu);
        for (auto& [path, b] : c.byPath)
            if (matches(b)) return b;
    }
    LoadedScan scan;
    dl_iterate_phdr(visitObject, &scan);
    for (const std::string& file : scan.files) {
        QPBundle* b = bundleAt(enclosingBundle(file));
        if (matches(b)) return b;
    }
    return nullptr;
}

CFBundleRef qpCFBundleGetBundleContainingAddress(const void* address) {
    if (!address) return nullptr;
    LoadedScan scan;
    scan.address = address;
    dl_iterate_phdr(visitObject, &scan);
    return scan.files.empty() ? nullptr : bundleAt(enclosingBundle(scan.files.front()));
}

CFBundleRef CFBundleGetMainBundle(void) {
    const std::string program = canonical(executablePath());
    const std::string folder = enclosingBundle(program);
    return bundleAt(folder.empty() ? parentOf(program) : folder);
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) {
    auto* b = qpcore::cast<QPBundle>(bundle);
    return b ? new QPURL(b->path, true) : nullptr;
}

CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle) {
    auto* b = qpcore::cast<QPBundle>(bundle);
    auto* name = b ? qpcore::cast<QPString>(CFDictionaryGetValue(b->info, CFSTR("CFBundleExecutable")))
                   : nullptr;
    if (!name || name->utf8.empty() || name->utf8.find('/') != std::string::npos) return nullptr;
    return new QPURL(b->path + "/Contents/MacOS/" + name->utf8, false);
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle) {
    auto* b = qpcore::cast<QPBundle>(bundle);
    return b ? qpcore::cast<QPString>(CFDictionaryGetValue(b->info, CFSTR("CFBundleIdentifier")))
             : nullptr;
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle) {
    auto* b = qpcore::cast<QPBundle>(bundle);
    return b ? b->info : nullptr;
}

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key) {
    auto* b = qpcore::cast<QPBundle>(bundle);
    return b ? CFDictionaryGetValue(b->info, key) : nullptr;
}

}  // extern "C"

