/*
 * Computes from a property-list dictionary what a restore should leave behind, then performs the
 * restore on a live unit and compares. The expected values start from the parameter defaults and
 * are overwritten by the entries decoded from the dictionary's data. The check takes the
 * prediction first, gives the unit known earlier values, restores, and accepts either the
 * predicted values or the untouched earlier ones. An accepted state then goes through a save and a
 * second unit.
 */
#include "tests/fuzz/state_model.h"

#include <cmath>
#include <cstring>

#include "shell/param_table.h"

namespace qmfuzz {

namespace {

constexpr OSType fourCC(const char (&c)[5]) {
    // The UInt8 casts stop a signed char from spreading its sign bit over the higher bytes. "Zrqm"
    // gives 0x5A72716D.
    return (OSType(UInt8(c[0])) << 24) | (OSType(UInt8(c[1])) << 16) | (OSType(UInt8(c[2])) << 8) | OSType(UInt8(c[3]));
}

// The entry under key is a number whose value is exactly code (an integer,
// or a real with that integral value).
bool numberIs(CFDictionaryRef dict, const char* key, OSType code) {
    CFTypeRef v = CFDictionaryGetValue(dict, qpCFStringMakeConstant(key));
    if (!v || CFGetTypeID(v) != CFNumberGetTypeID()) return false;
    auto n = static_cast<CFNumberRef>(v);
    if (CFNumberIsFloatType(n)) {
        Float64 d = 0;
        CFNumberGetValue(n, kCFNumberFloat64Type, &d);
        // A double holds every 32-bit code exactly, so equality is exact and a fractional part
        // makes it fail.
        return d == double(code);
    }
    SInt64 i = 0;
    CFNumberGetValue(n, kCFNumberSInt64Type, &i);
    return i == SInt64(code);
}

UInt32 bigEndian(const UInt8* p) {
    return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | UInt32(p[3]);
}

// Groups of (scope, element, count) and count (id, value) entries; the walk
// stops at the first entry that does not fit.
void applyGroups(const UInt8* p, size_t length, std::array<float, 16>& params) {
    size_t at = 0;
    // at never passes length, so the unsigned subtraction cannot wrap.
    while (length - at >= 12) {
        const UInt32 scope = bigEndian(p + at), count = bigEndian(p + at + 8);
        at += 12;
        for (UInt32 i = 0; i < count; ++i) {
            // Bounds a count larger than the data: 20 bytes with count 0xFFFFFFFF yield one entry,
            // then 0 bytes remain and the walk ends.
            if (length - at < 8) return;
            const UInt32 id = bigEndian(p + at), bits = bigEndian(p + at + 4);
            float value;
            std::memcpy(&value, &bits, 4);
            // Entries of other scopes are still stepped over, to keep the next header aligned. The
            // element is ignored, and a repeated id takes its last usable value.
            if (scope == 0 && id < 16 && std::isfinite(value)) params[id] = conformValue(int32_t(id), value);
            at += 8;
        }
    }
}

CFStringRef presentPresetName(FuzzUnit& unit) {
    AUPreset preset{};
    UInt32 size = sizeof preset;
    const OSStatus status = AudioUnitGetProperty(unit.get(), kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global,
                                                 0, &preset, &size);
    QMFUZZ_CHECK(status == noErr && preset.presetNumber == -1 && preset.presetName, status);
    // The caller releases this name.
    return preset.presetName;
}

void expectParams(FuzzUnit& unit, const std::array<float, 16>& expected) {
    for (AudioUnitParameterID id = 0; id < 16; ++id) {
        const float v = unit.param(id);
        // Compares bits, so 0.0 and -0.0 differ.
        QMFUZZ_CHECK(std::memcmp(&v, &expected[id], sizeof v) == 0, id);
    }
}

}  // namespace

ExpectedRestore expectedRestore(CFPropertyListRef state) {
    ExpectedRestore e;
    if (!state || CFGetTypeID(state) != CFDictionaryGetTypeID()) return e;
    auto dict = static_cast<CFDictionaryRef>(state);
    if (!numberIs(dict, "subtype", fourCC("Zrqm")) || !numberIs(dict, "manufacturer", fourCC("Zrau"))) return e;
    e.accepted = true;
    // A parameter missing from the data falls back to its default, not to the unit's earlier
    // value.
    for (int32_t id = 0; id < 16; ++id) e.params[size_t(id)] = kParams[id].defaultValue;
    CFTypeRef data = CFDictionaryGetValue(dict, CFSTR("data"));
    if (data && CFGetTypeID(data) == CFDataGetTypeID()) {
        auto bytes = static_cast<CFDataRef>(data);
        const auto length = size_t(CFDataGetLength(bytes));
        if (length >= 12) applyGroups(CFDataGetBytePtr(bytes), length, e.params);
    }
    CFTypeRef name = CFDictionaryGetValue(dict, CFSTR("name"));
    // Borrowed from the dictionary, so it is valid only while state lives.
    if (name && CFGetTypeID(name) == CFStringGetTypeID()) e.name = static_cast<CFStringRef>(name);
    return e;
}

void checkRestore(CFPropertyListRef state, FuzzBytes& in) {
    const ExpectedRestore expected = expectedRestore(state);

    FuzzUnit unit;
    std::array<float, 16> before{};
    for (AudioUnitParameterID id = 0; id < 16; ++id) {
        QMFUZZ_CHECK(AudioUnitSetParameter(unit.get(), id, kAudioUnitScope_Global, 0, in.f32(), 0) == noErr, id);
        // Read back, because the unit may hold something other than the arbitrary float written.
        before[id] = unit.param(id);
    }
    const AUPreset earlier{-1, CFSTR("Before the restore")};
    QMFUZZ_CHECK(unit.set(kAudioUnitProperty_PresentPreset, earlier) == noErr, 0);

    const OSStatus status = unit.restore(state);
    QMFUZZ_CHECK(status == (expected.accepted ? noErr : kAudioUnitErr_InvalidPropertyValue), status);
    expectParams(unit, expected.accepted ? expected.params : before);
    CFStringRef name = presentPresetName(unit);
    QMFUZZ_CHECK(CFEqual(name, expected.name ? expected.name : CFSTR("Before the restore")), 0);
    CFRelease(name);
    checkParametersConformed(unit);
    if (!expected.accepted) return;

    // What the instance saves restores to the same values elsewhere.
    CFPropertyListRef saved = unit.copyState();
    FuzzUnit other;
    QMFUZZ_CHECK(other.restore(saved) == noErr, 0);
    CFRelease(saved);
    // Compared with the model again, so values already conformed must survive a second restore bit
    // for bit.
    expectParams(other, expected.params);
    runMainQueue();
}

}  // namespace qmfuzz
