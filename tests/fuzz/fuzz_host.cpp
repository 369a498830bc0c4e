/*
 * Turns fuzzer bytes into typed values, opens plug-in instances and ends the run when one of them
 * breaks a rule. The number readers drain one cursor, so the order of reads decides what an input
 * means. The component lookup happens once per process and its result is shared by every FuzzUnit.
 * The setters return the status for the caller to judge, while opening, closing and reading abort
 * on failure. The meter check depends on what the caller did since its last read, because reading
 * resets the snapshot.
 */
#include "tests/fuzz/fuzz_host.h"

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "shell/param_table.h"

namespace qmfuzz {

namespace {

// The array reference takes exactly four characters plus the terminator, first character in the
// top byte: "aufx" gives 0x61756678. The UInt8 casts keep a negative char from spreading its sign
// over the higher bytes.
constexpr OSType fourCC(const char (&c)[5]) {
    return (OSType(UInt8(c[0])) << 24) | (OSType(UInt8(c[1])) << 16) | (OSType(UInt8(c[2])) << 8) | OSType(UInt8(c[3]));
}

constexpr AudioUnitPropertyID kMeterSnapshot = 64300;

// Values that sit on a boundary somewhere in the plug-in.
constexpr float kInf = std::numeric_limits<float>::infinity();
// f32() picks by remainder of the table size, so adding, removing or moving an entry changes what
// saved inputs decode to. Zero stays first because an exhausted stream picks index 0.
const float kSpecialFloats[] = {
    0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1.5f, 2.5f, 4.6f, 11.0f, 11.5f, 12.0f, -12.0f, 30.0f, 50.0f, 100.0f, 150.0f,
    -20.0f, 0.49999997f, 1e-3f, 1e-40f, -1e-40f, std::numeric_limits<float>::min(), 1e30f, -1e30f,
    std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), kInf, -kInf,
    std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
};
const double kSpecialDoubles[] = {
    0.0, -1.0, 7999.0, 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 768000.0, 768001.0,
    30.0, 39.99, 40.0, 120.0, 240.0, 240.01, 1e300, -1e300, std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 5e-324,
};

}  // namespace

void fail(const char* file, int line, const char* what, long long detail) {
    std::fprintf(stderr, "%s:%d: check failed: %s (detail %lld)\n", file, line, what, detail);
    std::fflush(stderr);
    std::abort();
}

uint8_t FuzzBytes::u8() {
    if (!left_) return 0;
    --left_;
    return *data_++;
}

uint16_t FuzzBytes::u16() {
    uint16_t v = 0;
    take(&v, sizeof v);
    return v;
}

// The bytes are taken in the machine's own order and a short read leaves the rest zero: with only
// 05 left, a little-endian machine reads 5.
uint32_t FuzzBytes::u32() {
    uint32_t v = 0;
    take(&v, sizeof v);
    return v;
}

uint64_t FuzzBytes::u64() {
    uint64_t v = 0;
    take(&v, sizeof v);
    return v;
}

// An odd first byte means four raw bytes follow, an even one means a table index. With no bytes
// left the flag is false and the index 0, so the result is 0.0f.
float FuzzBytes::f32() {
    if (flag()) {
        float v = 0.0f;
        take(&v, sizeof v);
        return v;
    }
    return kSpecialFloats[below(sizeof kSpecialFloats / sizeof kSpecialFloats[0])];
}

double FuzzBytes::f64() {
    if (flag()) {
        double v = 0.0;
        take(&v, sizeof v);
        return v;
    }
    return kSpecialDoubles[below(sizeof kSpecialDoubles / sizeof kSpecialDoubles[0])];
}

size_t FuzzBytes::take(void* dst, size_t n) {
    const size_t got = n < left_ ? n : left_;
    // The guard matters for a stream built on a null pointer with size 0, since memcpy must not be
    // given null even for no bytes. With 3 bytes left and n = 4, three are copied, one is zeroed
    // and 3 is returned.
    if (got) std::memcpy(dst, data_, got);
    if (got < n) std::memset(static_cast<uint8_t*>(dst) + got, 0, n - got);
    data_ += got;
    left_ -= got;
    return got;
}

// The length takes four bytes off the stream before it is cut to what remains. A maxBytes of 64
// allows 0 to 64. The result is not a copy, so it lives only as long as the input, and must not be
// read when length is 0.
const uint8_t* FuzzBytes::run(size_t maxBytes, size_t& length) {
    length = below(static_cast<uint32_t>(maxBytes) + 1);
    if (length > left_) length = left_;
    const uint8_t* start = data_;
    data_ += length;
    left_ -= length;
    return start;
}

AudioComponent quelmComponent() {
    static const AudioComponent component = [] {
        // Must run before the first component lookup; the final 1 replaces any value inherited
        // from the environment.
        setenv("AUDIO_COMPONENT_PATH", QUELM_BUNDLE_FOLDER, 1);
        const AudioComponentDescription quelm = {fourCC("aufx"), fourCC("Zrqm"), fourCC("Zrau"), 0, 0};
        AudioComponent c = AudioComponentFindNext(nullptr, &quelm);
        if (!c) {
            std::fprintf(stderr, "Quelm.component not found in %s\n", QUELM_BUNDLE_FOLDER);
            std::abort();
        }
        return c;
    }();
    return component;
}

FuzzUnit::FuzzUnit() {
    const OSStatus status = AudioComponentInstanceNew(quelmComponent(), &unit_);
    QMFUZZ_CHECK(status == noErr && unit_, status);
}

FuzzUnit::~FuzzUnit() {
    QMFUZZ_CHECK(AudioComponentInstanceDispose(unit_) == noErr, 0);
}

// Non-interleaved audio has one buffer per channel, so a frame or packet is 4 bytes whatever the
// channel count. Channels and rate go through unchecked, so that refused formats can be tried too.
OSStatus FuzzUnit::setFormat(AudioUnitScope scope, UInt32 channels, Float64 rate) {
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return set(kAudioUnitProperty_StreamFormat, f, scope);
}

OSStatus FuzzUnit::setMaxFrames(UInt32 frames) { return set(kAudioUnitProperty_MaximumFramesPerSlice, frames); }

float FuzzUnit::param(AudioUnitParameterID id) {
    AudioUnitParameterValue v = 0;
    QMFUZZ_CHECK(AudioUnitGetParameter(unit_, id, kAudioUnitScope_Global, 0, &v) == noErr, id);
    return v;
}

CFPropertyListRef FuzzUnit::copyState() {
    CFPropertyListRef state = nullptr;
    UInt32 size = sizeof state;
    const OSStatus status = AudioUnitGetProperty(unit_, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                                 &state, &size);
    QMFUZZ_CHECK(status == noErr && state, status);
    return state;
}

// The property's value is the reference itself, so set() passes its address and the size of a
// pointer.
OSStatus FuzzUnit::restore(CFPropertyListRef state) { return set(kAudioUnitProperty_ClassInfo, state); }

// A failing input callback's -1 is not in this list, so a caller that renders with one must allow
// it separately.
bool documentedStatus(OSStatus status) {
    switch (status) {
        case noErr:
        case kAudio_UnimplementedError:  // the platform, for a selector without a handler
        case kAudio_ParamError:
        case kAudio_MemFullError:
        case kAudioUnitErr_Initialized:
        case kAudioUnitErr_InvalidPropertyValue:
        case kAudioUnitErr_PropertyNotWritable:
        case kAudioUnitErr_InvalidScope:
        case kAudioUnitErr_Uninitialized:
        case kAudioUnitErr_FormatNotSupported:
        case kAudioUnitErr_FailedInitialization:
        case kAudioUnitErr_TooManyFramesToProcess:
        case kAudioUnitErr_NoConnection:
        case kAudioUnitErr_InvalidElement:
        case kAudioUnitErr_InvalidParameter:
        case kAudioUnitErr_InvalidProperty:
            return true;
        default:
            return false;
    }
}

void checkParametersConformed(FuzzUnit& unit) {
    for (int32_t id = 0; id < kParamCount; ++id) {
        const float v = unit.param(AudioUnitParameterID(id));
        // A NaN fails here as well, because both comparisons are false for it.
        QMFUZZ_CHECK(v >= kParams[id].minValue && v <= kParams[id].maxValue, id);
        // Conforming a stored value again must change nothing, which catches values that are in
        // range but were never conformed.
        QMFUZZ_CHECK(conformValue(id, v) == v, id);
    }
}

Meters readCheckedMeters(FuzzUnit& unit, Since since) {
    Meters m{};
    UInt32 size = sizeof m;
    const OSStatus status = AudioUnitGetProperty(unit.get(), kMeterSnapshot, kAudioUnitScope_Global, 0, &m, &size);
    QMFUZZ_CHECK(status == noErr && size == sizeof m, status);
    // Finiteness comes first, so later range failures concern real numbers. The detail printed is
    // the slot index here and below.
    for (int i = 0; i < 18; ++i) QMFUZZ_CHECK(std::isfinite(m.slot[i]), i);
    // Peaks (linear) and attenuations (dB) are never below 0.
    for (int i : {0, 1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 14, 15}) QMFUZZ_CHECK(m.slot[i] >= 0.0f, i);
    const float note = m.slot[7], shift = m.slot[9], key = m.slot[16], progress = m.slot[17];
    QMFUZZ_CHECK(std::fabs(shift) <= 3.0f, 9);
    QMFUZZ_CHECK(key >= 0.0f && key <= 24.0f && key == std::floor(key), 16);
    if (since == Since::Render) {
        QMFUZZ_CHECK(note == -1.0f || (note >= 0.0f && note <= 127.0f), 7);
        QMFUZZ_CHECK(progress >= 0.0001f && progress <= 1.0f, 17);
    } else {
        // Without a render, slots 4 to 17 must be exactly 0, except that slot 7 is -1 on a new
        // instance. Slots 0 to 3 get only the checks above.
        for (int i = 4; i < 18; ++i)
            QMFUZZ_CHECK(m.slot[i] == (i == 7 && since == Since::Open ? -1.0f : 0.0f), i);
    }
    return m;
}

// A zero timeout makes one pass over what is ready and returns without waiting. It runs the
// calling thread's loop, so call it from the main thread.
void runMainQueue() { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.0, false); }

}  // namespace qmfuzz

// The instance is disposed on return, so no input starts with one open. A missing bundle also ends
// the run here, before any input is blamed.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qmfuzz::FuzzUnit loadsTheLibrary;
    return 0;
}
