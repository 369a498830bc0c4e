// File URLs of the CoreFoundation subset (cf_bundle.h): an absolute POSIX
// path and whether the caller named a directory.
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/cf_bundle.h"
#include "platform/cf_object.h"
#include "platform/cf_values.h"

namespace {

// Absolute (against the current directory) and without trailing slashes.
std::string normalise(std::string path) {
    // With /home/u as the current directory, "a/b//" becomes "/home/u/a/b" and an empty path
    // becomes "/home/u". If getcwd fails, the path stays relative. "." and ".." are kept as
    // written.
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + (path.empty() ? "" : "/" + path);
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

// Only the path counts: two URLs that differ just in isDirectory are equal, and the hash follows
// the same rule.
bool QPURL::equals(const Object& other) const { return path == static_cast<const QPURL&>(other).path; }

CFHashCode QPURL::hash() const { return std::hash<std::string>()(path); }

extern "C" {

CFTypeID CFURLGetTypeID(void) { return qpcore::kURLTypeId; }

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle style,
                                       Boolean isDirectory) {
    auto* s = qpcore::cast<QPString>(filePath);
    if (!s || style != kCFURLPOSIXPathStyle) return nullptr;
    return new QPURL(normalise(s->utf8), isDirectory);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex bufLen,
                                                 Boolean isDirectory) {
    if (!buffer || bufLen < 0) return nullptr;
    const auto* text = reinterpret_cast<const char*>(buffer);
    // Ends at the first zero byte or at bufLen, whichever comes first, so the buffer needs no
    // terminator.
    const std::size_t n = strnlen(text, static_cast<std::size_t>(bufLen));
    return new QPURL(normalise(std::string(text, n)), isDirectory);
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url, CFStringRef component,
                                               Boolean isDirectory) {
    auto* u = qpcore::cast<QPURL>(url);
    auto* c = qpcore::cast<QPString>(component);
    if (!u || !c) return nullptr;
    // The root keeps its slash in normalise, so "/" plus "a" gives "/a", while "/x" plus "a" gives
    // "/x/a".
    const std::string sep = u->path == "/" ? "" : "/";
    return new QPURL(normalise(u->path + sep + c->utf8), isDirectory);
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle style) {
    auto* u = qpcore::cast<QPURL>(url);
    if (!u || style != kCFURLPOSIXPathStyle) return nullptr;
    // makeString checks the encoding, so a path made from raw bytes that are not UTF-8 gives null
    // here; CFURLGetFileSystemRepresentation still returns its bytes.
    return qpcore::makeString(u->path.data(), u->path.size());
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxBufLen) {
    auto* u = qpcore::cast<QPURL>(url);
    if (!u || !buffer || maxBufLen <= 0) return false;
    // Counts the terminator, and a path that does not fit leaves the buffer untouched.
    if (u->path.size() + 1 > static_cast<std::size_t>(maxBufLen)) return false;
    std::memcpy(buffer, u->path.c_str(), u->path.size() + 1);
    return true;
}

Boolean CFURLHasDirectoryPath(CFURLRef url) {
    auto* u = qpcore::cast<QPURL>(url);
    return u && u->isDirectory;
}

}  // extern "C"
