#include "shell/saved_state.h"

#include <cmath>
#include <cstring>

#include "platform/audio_toolbox.h"
#include "shell/aus.h"
#include "shell/component.h"
#include "shell/listeners.h"
#include "shell/parameters.h"

namespace {

// The parameter list: groups of a 12-byte header (scope, element, count)
// and count 8-byte entries (id, value as IEEE float bits), all big-endian.
constexpr CFIndex kGroupHeaderBytes = 12;
constexpr CFIndex kEntryBytes = 8;

void appendBigEndian(CFMutableDataRef data, UInt32 v) {
    const UInt8 bytes[4] = {UInt8(v >> 24), UInt8(v >> 16), UInt8(v >> 8), UInt8(v)};
    CFDataAppendBytes(data, bytes, 4);
}

UInt32 readBigEndian(const UInt8* p) {
    return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | UInt32(p[3]);
}

void setNumber(CFMutableDictionaryRef dict, CFStringRef key, SInt32 value) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    if (!n) return;
    CFDictionarySetValue(dict, key, n);
    CFRelease(n);
}

// Whether the dictionary's entry under key is a number holding exactly code.
bool holdsCode(CFDictionaryRef dict, CFStringRef key, OSType code) {
    CFTypeRef v = CFDictionaryGetValue(dict, key);
    if (!v || CFGetTypeID(v) != CFNumberGetTypeID()) return false;
    SInt64 n = 0;
    return CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n) && n == SInt64(code);
}

// Applies the usable entries of a parameter list: global-scope entries of
// parameters 0..15 with finite values. A truncated group stops the walk;
// fewer than 12 trailing bytes are ignored.
void applyParameterList(AUS& s, const UInt8* p, CFIndex length) {
    CFIndex at = 0;
    while (length - at >= kGroupHeaderBytes) {
        const UInt32 scope = readBigEndian(p + at);
        const UInt32 count = readBigEndian(p + at + 8);  // the element is not looked at
        at += kGroupHeaderBytes;
        for (UInt32 i = 0; i < count; ++i) {
            if (length - at < kEntryBytes) return;
            const UInt32 id = readBigEndian(p + at);
            const UInt32 bits = readBigEndian(p + at + 4);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            if (scope == kAudioUnitScope_Global && id < UInt32(kParamCount) && std::isfinite(value))
                s.params[id].store(conformValue(int32_t(id), value));
            at += kEntryBytes;
        }
    }
}

}  // namespace

CFMutableDictionaryRef copyState(AUS& s) {
    CFMutableDictionaryRef dict =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
    if (!dict || !data) {
        if (dict) CFRelease(dict);
        if (data) CFRelease(data);
        return nullptr;
    }
    setNumber(dict, CFSTR(kAUPresetTypeKey), SInt32(kComponentType));
    setNumber(dict, CFSTR(kAUPresetSubtypeKey), SInt32(kComponentSubType));
    setNumber(dict, CFSTR(kAUPresetManufacturerKey), SInt32(kComponentManufacturer));
    setNumber(dict, CFSTR(kAUPresetVersionKey), 0);
    {
        std::lock_guard<std::mutex> lock(s.presetMu);
        CFDictionarySetValue(dict, CFSTR(kAUPresetNameKey), s.presetName ? s.presetName : CFSTR("Untitled"));
    }

    appendBigEndian(data, kAudioUnitScope_Global);
    appendBigEndian(data, 0);  // element
    appendBigEndian(data, UInt32(kParamCount));
    for (int32_t i = 0; i < kParamCount; ++i) {
        const float value = s.params[i].load();
        UInt32 bits;
        std::memcpy(&bits, &value, sizeof bits);
        appendBigEndian(data, UInt32(i));
        appendBigEndian(data, bits);
    }
    CFDictionarySetValue(dict, CFSTR(kAUPresetDataKey), data);
    CFRelease(data);
    return dict;
}

OSStatus restoreState(AUS& s, CFPropertyListRef state) {
    if (!state || CFGetTypeID(state) != CFDictionaryGetTypeID()) return kAudioUnitErr_InvalidPropertyValue;
    auto dict = static_cast<CFDictionaryRef>(state);
    // Another component's state changes nothing.
    if (!holdsCode(dict, CFSTR(kAUPresetSubtypeKey), kComponentSubType) ||
        !holdsCode(dict, CFSTR(kAUPresetManufacturerKey), kComponentManufacturer))
        return kAudioUnitErr_InvalidPropertyValue;

    // A parameter the state does not mention ends at its default.
    storeDefaults(s);
    CFTypeRef data = CFDictionaryGetValue(dict, CFSTR(kAUPresetDataKey));
    if (data && CFGetTypeID(data) == CFDataGetTypeID()) {
        auto bytes = static_cast<CFDataRef>(data);
        const CFIndex length = CFDataGetLength(bytes);
        if (length >= kGroupHeaderBytes) applyParameterList(s, CFDataGetBytePtr(bytes), length);
    }
    // Raised in every case: the defaults above changed the values already.
    s.changed.store(1, std::memory_order_release);

    CFTypeRef name = CFDictionaryGetValue(dict, CFSTR(kAUPresetNameKey));
    if (name && CFGetTypeID(name) == CFStringGetTypeID()) {
        CFStringRef copy = CFStringCreateCopy(nullptr, static_cast<CFStringRef>(name));
        if (copy) {
            std::lock_guard<std::mutex> lock(s.presetMu);
            if (s.presetName) CFRelease(s.presetName);
            s.presetName = copy;
        }
    }

    // Every parameter display refreshes; then the preset name's listeners.
    const AudioUnitParameter all = {s.instance, kAUParameterListener_AnyParameter, kAudioUnitScope_Global, 0};
    AUParameterListenerNotify(nullptr, nullptr, &all);
    fire(s, kAudioUnitProperty_PresentPreset);
    return noErr;
}
