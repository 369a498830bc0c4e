// What every fuzz target shares: the bytes a fuzzer hands over, read as a
// stream of choices; the built Quelm.component found on the search path and
// opened as a host opens it; and the checks that end the run with the input
// kept when the plug-in misbehaves.
//
// Life cycle: one FuzzUnit per input (a fresh instance, so that an input
// always replays the same way), disposed at the end of the input. Nothing
// here is shared between threads. A failed check prints what failed and
// aborts: libFuzzer saves the input, the replay test fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/audio_toolbox.h"
#include "platform/core_foundation.h"

namespace qmfuzz {

// Prints "check failed: <what>" with the file and line, then aborts.
[[noreturn]] void fail(const char* file, int line, const char* what, long long detail);

#define QMFUZZ_CHECK(cond, detail)                                                         \
    do {                                                                                   \
        if (!(cond)) ::qmfuzz::fail(__FILE__, __LINE__, #cond, (long long)(detail));       \
    } while (0)

// The fuzzer's bytes as a stream of choices; past the end every read is 0,
// so any prefix of an input is an input too.
class FuzzBytes {
public:
    FuzzBytes(const uint8_t* data, size_t size) : data_(data), left_(size) {}

    size_t left() const { return left_; }
    bool empty() const { return left_ == 0; }

    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    // 0 .. n-1 (0 when n is 0).
    uint32_t below(uint32_t n) { return n ? u32() % n : 0; }
    bool flag() { return u8() & 1; }
    // Raw bits half of the time, else a value that often finds faults:
    // zeros, the parameters' bounds and halves, NaN, infinities, denormals,
    // the largest floats.
    float f32();
    double f64();
    // Copies up to n bytes; the rest of dst is zero-filled. Returns how many came.
    size_t take(void* dst, size_t n);
    // A run of up to maxBytes bytes (its length read first), pointing into the input.
    const uint8_t* run(size_t maxBytes, size_t& length);

    template <class T>
    T pick(std::initializer_list<T> choices) {
        return choices.begin()[below(static_cast<uint32_t>(choices.size()))];
    }

private:
    const uint8_t* data_;
    size_t left_;
};

// The component under test: Quelm.component of this build tree, found
// through AudioComponentFindNext with the build folder first on the search
// path. The first call loads the bundle (its library stays loaded).
AudioComponent quelmComponent();

// One open instance, disposed with the object.
class FuzzUnit {
public:
    FuzzUnit();
    ~FuzzUnit();
    FuzzUnit(const FuzzUnit&) = delete;
    FuzzUnit& operator=(const FuzzUnit&) = delete;

    AudioUnit get() const { return unit_; }

    OSStatus setFormat(AudioUnitScope scope, UInt32 channels, Float64 rate);
    OSStatus setMaxFrames(UInt32 frames);
    template <class T>
    OSStatus set(AudioUnitPropertyID id, const T& value, AudioUnitScope scope = kAudioUnitScope_Global) {
        return AudioUnitSetProperty(unit_, id, scope, 0, &value, sizeof value);
    }
    float param(AudioUnitParameterID id);
    // The saved state (owned by the caller), checked to be there.
    CFPropertyListRef copyState();
    OSStatus restore(CFPropertyListRef state);

private:
    AudioUnit unit_ = nullptr;
};

// Whether a status is one the plug-in documents (or the platform's answer
// for a selector without a handler).
bool documentedStatus(OSStatus status);

// Every parameter holds a value of its range, conformed as stored.
void checkParametersConformed(FuzzUnit& unit);

// The meter snapshot, read (and so cleared) and checked: every value finite
// and in its documented range. What happened since the previous read decides
// the latest values: after a render they are the engine's; after a read with
// no render every slot reads 0; a new instance shows no target note (-1).
struct Meters {
    float slot[18];
};
enum class Since { Open, Read, Render };
Meters readCheckedMeters(FuzzUnit& unit, Since since);

// Drains the main queue (latency notifications posted by parameter 15).
void runMainQueue();

}  // namespace qmfuzz

// The entry points libFuzzer calls, and the replay program too. The
// initialisation (in fuzz_host.cpp) loads the bundle's library before the
// first input, so that its coverage counters are there from the start.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
