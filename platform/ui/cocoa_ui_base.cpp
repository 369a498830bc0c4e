#include "platform/ui/cocoa_ui_base.h"

#include <dlfcn.h>
#include <limits.h>

#include <string>

#include "platform/cf_bundle.h"
#include "platform/cf_object.h"
#include "platform/cf_values.h"

namespace qp {

AUCocoaUIBase::~AUCocoaUIBase() = default;

bool loadBundleExecutable(CFURLRef bundleURL) {
    if (!bundleURL) return false;
    CFBundleRef bundle = CFBundleCreate(nullptr, bundleURL);
    if (!bundle) return false;
    CFURLRef exe = CFBundleCopyExecutableURL(bundle);
    CFRelease(bundle);
    if (!exe) return false;
    char path[PATH_MAX];
    const bool havePath = CFURLGetFileSystemRepresentation(exe, true, reinterpret_cast<UInt8*>(path),
                                                           sizeof path);
    CFRelease(exe);
    if (!havePath) return false;
    // Loaded once: a second dlopen of the same file (the component registry
    // may have loaded it already) returns the same library without running
    // its initialisers again. Never closed, like a loaded bundle.
    return dlopen(path, RTLD_NOW | RTLD_LOCAL) != nullptr;
}

std::shared_ptr<AUCocoaUIBase> createCocoaViewFactory(const AudioUnitCocoaViewInfo& info) {
    CFStringRef name = info.mCocoaAUViewClass[0];
    if (!name || !loadBundleExecutable(info.mCocoaAUViewBundleLocation)) return nullptr;
    const char* utf8 = CFStringGetCStringPtr(name, kCFStringEncodingUTF8);
    if (!utf8) return nullptr;
    return std::dynamic_pointer_cast<AUCocoaUIBase>(createObjectOfClass(utf8));
}

}  // namespace qp
