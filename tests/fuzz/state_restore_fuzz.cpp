// Fuzz target: restoring a saved state through the ClassInfo property. The
// input builds a property-list object: usually a dictionary whose keys are
// the class-info keys or other strings (now and then not strings at all),
// whose values are numbers, reals, strings, booleans, data, arrays or nested
// dictionaries, with the component's codes often right and its "data" often
// a well-formed parameter list with arbitrary scopes, counts, ids and values
// (NaN and infinities included), cut short anywhere. The restore must agree
// with the state model (state_model.h) in status, values and preset name,
// and what it leaves must save and restore elsewhere to the same values.
#include <cstring>
#include <vector>

#include "tests/fuzz/state_model.h"

namespace {

using namespace qmfuzz;

constexpr OSType fourCC(const char (&c)[5]) {
    return (OSType(UInt8(c[0])) << 24) | (OSType(UInt8(c[1])) << 16) | (OSType(UInt8(c[2])) << 8) | OSType(UInt8(c[3]));
}

constexpr int kMaxDepth = 4;
constexpr uint32_t kMaxEntries = 8;

void appendBigEndian(std::vector<UInt8>& out, UInt32 v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(UInt8(v >> shift));
}

// A parameter list: groups of a header and entries, then maybe cut short.
CFDataRef parameterList(FuzzBytes& in) {
    std::vector<UInt8> bytes;
    for (uint32_t g = 1 + in.below(3); g > 0; --g) {
        const UInt32 count = in.below(4) == 0 ? in.u32() : in.below(20);
        appendBigEndian(bytes, in.below(4) == 0 ? in.u32() : in.below(3));  // scope
        appendBigEndian(bytes, in.u8());                                     // element
        appendBigEndian(bytes, count);
        for (UInt32 i = 0; i < count && i < 24 && !in.empty(); ++i) {
            appendBigEndian(bytes, in.below(4) == 0 ? in.u32() : in.below(18));  // id
            const float value = in.f32();
            UInt32 bits;
            std::memcpy(&bits, &value, 4);
            appendBigEndian(bytes, bits);
        }
    }
    if (in.below(4) == 0) bytes.resize(in.below(UInt32(bytes.size()) + 1));
    return CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
}

CFStringRef string(FuzzBytes& in) {
    size_t length = 0;
    const uint8_t* bytes = in.run(24, length);
    CFStringRef s = CFStringCreateWithBytes(nullptr, bytes, CFIndex(length), kCFStringEncodingUTF8, false);
    return s ? s : CFStringCreateWithCString(nullptr, "not UTF-8", kCFStringEncodingUTF8);
}

CFTypeRef value(FuzzBytes& in, int depth);

CFMutableDictionaryRef dictionary(FuzzBytes& in, int depth, bool classInfo) {
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    static const char* const kKeys[] = {"type", "subtype", "manufacturer", "version", "name", "data"};
    for (uint32_t n = in.below(kMaxEntries + 1); n > 0 && !in.empty(); --n) {
        const uint32_t keyKind = in.below(8);
        CFTypeRef key = keyKind < 6 ? CFRetain(qpCFStringMakeConstant(kKeys[keyKind]))
                        : keyKind == 6 ? string(in)
                                       : value(in, kMaxDepth);  // not necessarily a string
        CFTypeRef v = nullptr;
        // The codes that make the state this component's, often right.
        if (classInfo && keyKind == 1 && in.flag()) {
            const SInt32 code = SInt32(fourCC("Zrqm"));
            v = CFNumberCreate(nullptr, kCFNumberSInt32Type, &code);
        } else if (classInfo && keyKind == 2 && in.flag()) {
            const SInt64 code = fourCC("Zrau");
            v = CFNumberCreate(nullptr, kCFNumberSInt64Type, &code);
        } else if (classInfo && keyKind == 5 && in.flag()) {
            v = parameterList(in);
        } else {
            v = value(in, depth + 1);
        }
        if (key && v) CFDictionarySetValue(d, key, v);
        if (key) CFRelease(key);
        if (v) CFRelease(v);
    }
    return d;
}

CFTypeRef value(FuzzBytes& in, int depth) {
    switch (in.below(depth < kMaxDepth ? 9 : 7)) {
        case 0: {
            const SInt64 i = SInt64(in.u64());
            return CFNumberCreate(nullptr, kCFNumberSInt64Type, &i);
        }
        case 1: {
            const Float64 d = in.f64();
            return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
        }
        case 2: {  // a four-character code as a real
            const Float64 d = in.flag() ? double(fourCC("Zrqm")) : double(fourCC("Zrau")) + in.f64();
            return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
        }
        case 3: return string(in);
        case 4: return CFRetain(in.flag() ? kCFBooleanTrue : kCFBooleanFalse);
        case 5: {
            size_t length = 0;
            const uint8_t* bytes = in.run(160, length);
            return CFDataCreate(nullptr, bytes, CFIndex(length));
        }
        case 6: return parameterList(in);
        case 7: {
            CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
            for (uint32_t n = in.below(kMaxEntries + 1); n > 0 && !in.empty(); --n) {
                CFTypeRef v = value(in, depth + 1);
                if (v) {
                    CFArrayAppendValue(a, v);
                    CFRelease(v);
                }
            }
            return a;
        }
        default: return dictionary(in, depth + 1, false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    // Mostly a class-info dictionary; sometimes any other object, or none.
    const uint32_t shape = in.below(16);
    CFTypeRef state = shape == 0 ? nullptr : shape == 1 ? value(in, 0) : dictionary(in, 0, true);
    checkRestore(state, in);
    if (state) CFRelease(state);

    // A host that hands no pointer at all.
    FuzzUnit unit;
    const OSStatus status = AudioUnitSetProperty(unit.get(), kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                                 nullptr, sizeof(CFPropertyListRef));
    QMFUZZ_CHECK(status == kAudio_ParamError, status);
    runMainQueue();
    return 0;
}
