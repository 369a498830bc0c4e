// The component registry (audio_toolbox.h): components from bundles on the
// search path, from bundles and factories registered explicitly, and the
// instances made from them.
//
// Components are never unregistered, so an AudioComponent stays valid for
// the life of the process. A bundle's library is opened on its first
// instance and kept open: code of a plug-in may still run (a posted
// notification, a view) after its last instance is gone.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_toolbox.h"
#include "platform/cf_bundle.h"
#include "platform/cf_collections.h"
#include "platform/cf_values.h"
#include "platform/component_instances.h"

struct QPComponent {
    AudioComponentDescription desc;
    std::string name;
    UInt32 version;
    // For a bundle's component this stays null until factoryOf fills it in under the registry
    // mutex.
    AudioComponentFactoryFunction factory;  // set for in-process registrations, or once loaded
    std::string libraryPath;                // empty for in-process registrations
    std::string factoryName;
    std::string bundlePath;
};

namespace {

static_assert(sizeof(void*) == 8, "instance handles need 64-bit pointers");

constexpr std::uintptr_t kHandleTag = 0x5150;  // bits 48..63: never a canonical address
// Slot numbers run from 0 to 4095 and so fit the low 16 bits of a handle; a larger table must stay
// within 65536 slots.
constexpr std::size_t kMaxInstances = 4096;

// A null record marks a free slot. Writers hold the registry mutex, while instanceRecord reads the
// pointer without it, which is why only this field is atomic.
struct Slot {
    std::atomic<qpcore::InstanceRecord*> record{nullptr};
    // Kept when the slot is emptied, so the next instance in it gets a different handle from the
    // last one.
    std::uint32_t generation = 0;  // guarded by the registry mutex
};
Slot gSlots[kMaxInstances];

struct Registry {
    std::mutex mu;
    // The lists hold pointers, so growing them does not move a component whose address a caller
    // already has.
    std::vector<QPComponent*> explicitOnes;  // registered by path or factory, in that order
    std::vector<QPComponent*> scanned;       // from the search path
    bool scanDone = false;
    std::vector<std::string> explicitBundles;
    std::map<std::string, void*> libraries;  // dlopen handles by library path
};

Registry& registry() {
    static Registry* r = new Registry;  // components stay valid until exit
    return *r;
}

bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A four-character code from a 4-byte string or a number; 0 when neither.
OSType fourCharCode(CFTypeRef value) {
    if (CFGetTypeID(value) == CFNumberGetTypeID()) {
        SInt64 v = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &v);
        // Accepts 1 to 0xFFFFFFFF; a negative or larger number gives 0 instead of being cut to 32
        // bits.
        return v > 0 && v <= 0xFFFFFFFF ? OSType(v) : 0;
    }
    const char* s = CFGetTypeID(value) == CFStringGetTypeID()
                        ? CFStringGetCStringPtr(static_cast<CFStringRef>(value), kCFStringEncodingUTF8)
                        : nullptr;
    if (!s || std::strlen(s) != 4) return 0;
    // The first character lands in the top byte: "aufx" becomes 0x61756678. The UInt8 casts stop a
    // byte from 0x80 up from being sign-extended over the others.
    return OSType((UInt8(s[0]) << 24) | (UInt8(s[1]) << 16) | (UInt8(s[2]) << 8) | UInt8(s[3]));
}

std::string stringValue(CFTypeRef value) {
    const char* s = CFGetTypeID(value) == CFStringGetTypeID()
                        ? CFStringGetCStringPtr(static_cast<CFStringRef>(value), kCFStringEncodingUTF8)
                        : nullptr;
    return s ? s : "";
}

// The components of the bundle at path, from the AudioComponents array of
// its Info.plist; appended to out.
OSStatus readBundle(const std::string& path, std::vector<QPComponent*>& out) {
    if (!isFile(path + "/Contents/Info.plist")) return kAudio_FileNotFoundError;
    CFStringRef p = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = p ? CFURLCreateWithFileSystemPath(nullptr, p, kCFURLPOSIXPathStyle, true) : nullptr;
    CFBundleRef bundle = url ? CFBundleCreate(nullptr, url) : nullptr;
    // Both are released before the early return below, so a bundle that cannot be made leaks
    // neither.
    if (p) CFRelease(p);
    if (url) CFRelease(url);
    if (!bundle) return kAudio_FileNotFoundError;

    CFURLRef exeURL = CFBundleCopyExecutableURL(bundle);
    CFStringRef exePath = exeURL ? CFURLCopyFileSystemPath(exeURL, kCFURLPOSIXPathStyle) : nullptr;
    // stringValue copies the text, so the path object can be released right after.
    const std::string library = stringValue(exePath);
    if (exePath) CFRelease(exePath);
    if (exeURL) CFRelease(exeURL);

    CFTypeRef list = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("AudioComponents"));
    const CFIndex n = CFGetTypeID(list) == CFArrayGetTypeID() ? CFArrayGetCount(static_cast<CFArrayRef>(list)) : 0;
    std::size_t added = 0;
    // Without an executable path no entry could ever be loaded, so the loop is skipped and the
    // bundle is reported as invalid.
    for (CFIndex i = 0; i < n && !library.empty(); ++i) {
        auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(list), i));
        if (CFGetTypeID(entry) != CFDictionaryGetTypeID()) continue;
        AudioComponentDescription desc{};
        desc.componentType = fourCharCode(CFDictionaryGetValue(entry, CFSTR("type")));
        desc.componentSubType = fourCharCode(CFDictionaryGetValue(entry, CFSTR("subtype")));
        desc.componentManufacturer = fourCharCode(CFDictionaryGetValue(entry, CFSTR("manufacturer")));
        const std::string factory = stringValue(CFDictionaryGetValue(entry, CFSTR("factoryFunction")));
        // Zero is how fourCharCode reports a bad code, and in a search description it means "any
        // value", so each of the three codes must be set. A bad entry is dropped on its own; the
        // rest of the array is still read.
        if (!desc.componentType || !desc.componentSubType || !desc.componentManufacturer || factory.empty())
            continue;
        SInt64 version = 0;
        CFTypeRef v = CFDictionaryGetValue(entry, CFSTR("version"));
        if (CFGetTypeID(v) == CFNumberGetTypeID()) CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &version);
        std::string name = stringValue(CFDictionaryGetValue(entry, CFSTR("name")));
        // An entry without a name takes the last part of the bundle's path: "/x/Foo.component"
        // gives "Foo.component".
        if (name.empty()) name = path.substr(path.find_last_of('/') + 1);
        // The factory is left null and only its name and library path are stored, so listing
        // components does not open the library.
        out.push_back(new QPComponent{desc, name, UInt32(version), nullptr, library, factory, path});
        ++added;
    }
    CFRelease(bundle);
    // One usable entry is enough for success, even when others were skipped.
    return added ? noErr : kAudioUnitErr_InvalidFile;
}

std::vector<std::string> searchPath() {
    std::vector<std::string> folders;
    if (const char* env = std::getenv("AUDIO_COMPONENT_PATH")) {
        std::string all = env;
        std::size_t start = 0;
        while (start <= all.size()) {
            // Taking the smaller value turns "not found" into the end of the text. For "a::b" the
            // steps push "a", skip the empty part between the colons, push "b" and leave start at
            // 5, past the size of 4, which ends the loop.
            const std::size_t colon = std::min(all.find(':', start), all.size());
            if (colon > start) folders.push_back(all.substr(start, colon - start));
            start = colon + 1;
        }
    }
    if (const char* home = std::getenv("HOME"); home && *home)
        folders.push_back(std::string(home) + "/.local/lib/audio-components");
    folders.push_back("/usr/local/lib/audio-components");
    return folders;
}

// Reads the search path once; called with the registry locked.
void scanOnce(Registry& r) {
    if (r.scanDone) return;
    // Folders are read once per process, even if some cannot be opened; a bundle installed later
    // has to be registered by path.
    r.scanDone = true;
    for (const std::string& folder : searchPath()) {
        DIR* dir = opendir(folder.c_str());
        if (!dir) continue;
        std::vector<std::string> names;
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(dir);
        // readdir promises no order; sorting keeps the search order within a folder the same from
        // run to run.
        std::sort(names.begin(), names.end());
        // The status is dropped on purpose: an entry that is not a usable bundle adds nothing and
        // does not stop the scan.
        for (const std::string& name : names) readBundle(folder + "/" + name, r.scanned);
    }
}

bool matches(const QPComponent& c, const AudioComponentDescription* d) {
    if (!d) return true;
    // A zero code in the description matches any component; the same holds for the two checks
    // below.
    if (d->componentType && d->componentType != c.desc.componentType) return false;
    if (d->componentSubType && d->componentSubType != c.desc.componentSubType) return false;
    if (d->componentManufacturer && d->componentManufacturer != c.desc.componentManufacturer) return false;
    // Compares only the flag bits chosen by the mask, so a mask of 0 accepts any flags. With mask
    // 2 and flags 3, bit 1 must be set and bit 0 is ignored.
    return (c.desc.componentFlags & d->componentFlagsMask) == (d->componentFlags & d->componentFlagsMask);
}

// All components in search order; called with the registry locked.
std::vector<QPComponent*> ordered(Registry& r) {
    scanOnce(r);
    // Explicit registrations come first, so they are found ahead of matching components from the
    // search path.
    std::vector<QPComponent*> all = r.explicitOnes;
    all.insert(all.end(), r.scanned.begin(), r.scanned.end());
    return all;
}

// Compares addresses without reading through c, so a pointer that is not a registered component is
// refused, not followed. The search path is scanned first if that has not happened yet.
bool known(Registry& r, AudioComponent c) {
    auto all = ordered(r);
    return c && std::find(all.begin(), all.end(), c) != all.end();
}

AudioComponentInstance encode(std::size_t slot, std::uint32_t generation) {
    // The tag fills bits 48 to 63, the generation bits 16 to 47 and the slot bits 0 to 15. Slot 3
    // with generation 2 gives 0x5150000000020003.
    const std::uintptr_t v = (kHandleTag << 48) | (std::uintptr_t(generation) << 16) | slot;
    return reinterpret_cast<AudioComponentInstance>(v);
}

// The factory of a component, loading its library on first use; called
// with the registry locked.
AudioComponentFactoryFunction factoryOf(Registry& r, QPComponent* c) {
    if (c->factory) return c->factory;
    // A reference to the map entry, so the handle from dlopen is stored for other components of
    // the same library. After a failed open the entry stays null and the next call tries again.
    void*& library = r.libraries[c->libraryPath];
    if (!library) library = dlopen(c->libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    // If the symbol is missing, the factory stays null and is looked up again on the next call;
    // the library remains open.
    c->factory = reinterpret_cast<AudioComponentFactoryFunction>(dlsym(library, c->factoryName.c_str()));
    return c->factory;
}

}  // namespace

namespace qpcore {

InstanceRecord* instanceRecord(AudioComponentInstance handle) {
    const auto v = reinterpret_cast<std::uintptr_t>(handle);
    if ((v >> 48) != kHandleTag) return nullptr;
    const std::size_t slot = v & 0xFFFF;
    if (slot >= kMaxInstances) return nullptr;
    // Pairs with the release store in AudioComponentInstanceNew: whoever sees the pointer also
    // sees the record's filled-in fields.
    InstanceRecord* r = gSlots[slot].record.load(std::memory_order_acquire);
    // Comparing the whole handle also compares the generation, so a handle with generation 2 fails
    // once its slot holds generation 3. The record is freed by AudioComponentInstanceDispose, so a
    // caller must not use it beyond that.
    return r && r->handle == handle ? r : nullptr;
}

}  // namespace qpcore

extern "C" {

AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    const auto all = ordered(r);
    auto it = all.begin();
    // Null starts at the front; passing the previous result continues just after it. A component
    // that is not in the list ends the search with null.
    if (inComponent) {
        it = std::find(all.begin(), all.end(), inComponent);
        if (it == all.end()) return nullptr;
        ++it;
    }
    for (; it != all.end(); ++it)
        if (matches(**it, inDesc)) return *it;
    return nullptr;
}

UInt32 AudioComponentCount(const AudioComponentDescription* inDesc) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    const auto all = ordered(r);
    return UInt32(std::count_if(all.begin(), all.end(), [inDesc](QPComponent* c) { return matches(*c, inDesc); }));
}

OSStatus AudioComponentCopyName(AudioComponent inComponent, CFStringRef* outName) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    if (!outName || !known(r, inComponent)) return kAudio_ParamError;
    *outName = CFStringCreateWithCString(nullptr, inComponent->name.c_str(), kCFStringEncodingUTF8);
    return *outName ? noErr : kAudio_ParamError;
}

OSStatus AudioComponentGetDescription(AudioComponent inComponent, AudioComponentDescription* outDesc) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    if (!outDesc || !known(r, inComponent)) return kAudio_ParamError;
    *outDesc = inComponent->desc;
    return noErr;
}

OSStatus AudioComponentGetVersion(AudioComponent inComponent, UInt32* outVersion) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    if (!outVersion || !known(r, inComponent)) return kAudio_ParamError;
    *outVersion = inComponent->version;
    return noErr;
}

AudioComponent AudioComponentRegister(const AudioComponentDescription* inDesc, CFStringRef inName,
                                      UInt32 inVersion, AudioComponentFactoryFunction inFactory) {
    if (!inDesc || !inFactory) return nullptr;
    const char* name = CFStringGetCStringPtr(inName, kCFStringEncodingUTF8);
    // A name that is null here is stored as empty text. Registrations are not compared with
    // earlier ones: each call makes a separate component, even for the same description.
    auto* c = new QPComponent{*inDesc, name ? name : "", inVersion, inFactory, {}, {}, {}};
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    r.explicitOnes.push_back(c);
    return c;
}

OSStatus qpAudioComponentRegisterBundle(const char* bundlePath) {
    if (!bundlePath || !*bundlePath) return kAudio_ParamError;
    char resolved[4096];
    // Resolves links and relative parts, so the same bundle given under two spellings is
    // recognised as already registered.
    if (!realpath(bundlePath, resolved)) return kAudio_FileNotFoundError;
    const std::string path = resolved;
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mu);
        if (std::find(r.explicitBundles.begin(), r.explicitBundles.end(), path) != r.explicitBundles.end())
            return noErr;
    }
    std::vector<QPComponent*> found;
    const OSStatus status = readBundle(path, found);  // file I/O outside the lock
    if (status != noErr) return status;
    std::lock_guard<std::mutex> lock(r.mu);
    // Recorded only after a successful read, so a path that failed can be registered again later.
    r.explicitBundles.push_back(path);
    r.explicitOnes.insert(r.explicitOnes.end(), found.begin(), found.end());
    return noErr;
}

OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance) {
    if (!outInstance) return kAudio_ParamError;
    *outInstance = nullptr;
    Registry& r = registry();
    AudioComponentFactoryFunction factory;
    {
        std::lock_guard<std::mutex> lock(r.mu);
        // Must come before factoryOf, which reads the component's fields.
        if (!known(r, inComponent)) return kAudio_ParamError;
        factory = factoryOf(r, inComponent);
    }
    // The factory and Open run unlocked: they may call back into the platform.
    AudioComponentPlugInInterface* plugin = factory ? factory(&inComponent->desc) : nullptr;
    if (!plugin) return kAudioUnitErr_FailedInitialization;
    // Close is required as well as Open because the failure paths below and the dispose call
    // depend on it to free the plug-in.
    if (!plugin->Open || !plugin->Close) return kAudioUnitErr_FailedInitialization;
    // The render handler is looked up before the record is published, so a
    // render on any thread finds it set.
    AudioComponentMethod render = plugin->Lookup ? plugin->Lookup(kAudioUnitRenderSelect) : nullptr;
    // The handle is null for now, since it depends on the slot chosen under the lock.
    auto* record = new qpcore::InstanceRecord{plugin, inComponent, nullptr, render};
    std::size_t slot = kMaxInstances;
    {
        std::lock_guard<std::mutex> lock(r.mu);
        // Takes the lowest free slot. Relaxed loads are enough because slots are changed only
        // under the mutex held here.
        for (std::size_t i = 0; i < kMaxInstances && slot == kMaxInstances; ++i)
            if (!gSlots[i].record.load(std::memory_order_relaxed)) slot = i;
        if (slot < kMaxInstances) {
            // The generation is raised first, so a slot's first instance has generation 1. The
            // handle has to be in the record before the store below publishes it, because
            // instanceRecord compares against it.
            record->handle = encode(slot, ++gSlots[slot].generation);
            gSlots[slot].record.store(record, std::memory_order_release);
        }
    }
    if (slot == kMaxInstances) {
        plugin->Close(plugin);  // the only way to free what the factory made
        delete record;
        return kAudio_MemFullError;
    }
    // The record is already published, so the plug-in can use its own handle in platform calls
    // made from within Open.
    const OSStatus status = plugin->Open(plugin, record->handle);
    if (status != noErr) {
        {
            std::lock_guard<std::mutex> lock(r.mu);
            // Withdrawn before Close and the delete, so no new lookup of the handle can reach a
            // record that is about to be freed.
            gSlots[slot].record.store(nullptr, std::memory_order_release);
        }
        plugin->Close(plugin);
        delete record;
        return status;
    }
    *outInstance = record->handle;
    return noErr;
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance) {
    if (!inInstance) return kAudio_ParamError;
    qpcore::InstanceRecord* record;
    {
        std::lock_guard<std::mutex> lock(registry().mu);
        // Looking up and clearing the slot under one lock means that of two dispose calls for the
        // same handle, only one gets the record; the other returns badComponentInstance.
        record = qpcore::instanceRecord(inInstance);
        if (!record) return badComponentInstance;
        const std::size_t slot = reinterpret_cast<std::uintptr_t>(inInstance) & 0xFFFF;
        gSlots[slot].record.store(nullptr, std::memory_order_release);  // the handle is dead from here
    }
    // Runs without the lock, so the plug-in may call back into the registry. Its status is
    // returned, but the record is freed and the handle is gone even when Close reports an error.
    const OSStatus status = record->plugin->Close(record->plugin);
    delete record;
    return status;
}

AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance inInstance) {
    qpcore::InstanceRecord* record = qpcore::instanceRecord(inInstance);
    return record ? record->component : nullptr;
}

}  // extern "C"
