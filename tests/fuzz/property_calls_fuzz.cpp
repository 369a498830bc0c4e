// Fuzz target: the host-facing calls in any order. The input is a program of
// calls: property info, get and set with any id (the table's and others),
// scope, element and size, null data and size pointers, buffers shorter or
// longer than the property; parameter get, set and scheduled events with any
// id, scope and value; listeners and render notifications added and removed;
// Initialize, Uninitialize, Reset and Render interleaved; the instance closed
// and a new one opened in the middle; the main queue run now and then.
//
// Where a property holds pointers (a saved state, a preset name, an upstream
// unit, callbacks) the values come from a pool of valid ones, objects of the
// wrong kind and nulls: a host cannot be stopped from handing out wild
// pointers, but everything else it may hand over is fair.
//
// Checks: every status is a documented one, and the argument checks of the
// parameter calls and of Render come in their documented order; a get writes
// nothing past the size it reports; parameter values stay conformed; objects
// the caller owns are handed over (and released here: leaks show under ASan);
// listeners are called with the instance, global scope and element 0; the
// meter snapshot stays finite and in range; rendered output stays finite.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/fuzz/fuzz_host.h"

namespace {

using namespace qmfuzz;

constexpr UInt32 kBufferBytes = 256;
constexpr UInt8 kCanary = 0xA5;
constexpr int kMaxCalls = 400;
constexpr AudioUnitPropertyID kMeterSnapshotId = 64300;
// Frame limits the harness sets: the instance allocates its work buffers for
// the limit at Initialize, so a limit of billions is a host asking for
// gigabytes, not a fault.
constexpr UInt32 kLargestFrameLimit = 8192;

const AudioUnitPropertyID kKnownProperties[] = {0, 1, 2, 3, 4, 8, 11, 12, 13, 14, 16, 20, 21, 22, 23, 27, 31, 33, 36, 64300};

struct Harness;

// Property listeners: one that records its calls, one that removes itself.
void recordingListener(void* user, AudioUnit unit, AudioUnitPropertyID, AudioUnitScope scope, AudioUnitElement element);
void selfRemovingListener(void* user, AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                          AudioUnitElement element);

OSStatus countingNotify(void*, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32,
                        AudioBufferList*) {
    QMFUZZ_CHECK(flags != nullptr, 0);
    QMFUZZ_CHECK((*flags & (kAudioUnitRenderAction_PreRender | kAudioUnitRenderAction_PostRender)) != 0, *flags);
    return noErr;
}

// Input callbacks: a quiet sine, and one that fails.
OSStatus sinePull(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                  AudioBufferList* io) {
    for (UInt32 b = 0; b < io->mNumberBuffers; ++b) {
        auto* d = static_cast<float*>(io->mBuffers[b].mData);
        for (UInt32 i = 0; i < frames; ++i) d[i] = 0.3f * std::sin(0.05f * float(i));
    }
    return noErr;
}
OSStatus failingPull(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*) {
    return -1;
}
OSStatus tempo(void*, Float64* beat, Float64* bpm) {
    *beat = 0.0;
    *bpm = 97.0;
    return noErr;
}

struct Harness {
    explicit Harness(FuzzBytes& bytes) : in(bytes), unit(std::make_unique<FuzzUnit>()) {}

    FuzzBytes& in;
    std::unique_ptr<FuzzUnit> unit;
    std::unique_ptr<FuzzUnit> upstream;  // a second instance to connect to, made on demand
    bool initialized = false;
    Since since = Since::Open;           // what happened since the last meter read

    AudioUnit handle() const { return unit->get(); }

    AudioUnitPropertyID propertyId() { return in.flag() ? kKnownProperties[in.below(20)] : in.u32(); }
    AudioUnitScope scope() { return in.below(8) == 0 ? in.u32() : in.below(4); }
    AudioUnitElement element() { return in.below(4) == 0 ? in.u32() : in.below(20); }
    AudioUnitPropertyListenerProc listenerProc() {
        return in.pick<AudioUnitPropertyListenerProc>({&recordingListener, &selfRemovingListener, nullptr});
    }

    // A CF object from the pool, owned by the harness until the input ends.
    CFTypeRef object() {
        switch (in.below(6)) {
            case 0: return nullptr;
            case 1: return keep(unit->copyState());
            case 2: return keep(CFStringCreateWithCString(nullptr, "Lead vocal", kCFStringEncodingUTF8));
            case 3: {
                const SInt32 v = SInt32(in.u32());
                return keep(CFNumberCreate(nullptr, kCFNumberSInt32Type, &v));
            }
            case 4: {
                size_t n = 0;
                const uint8_t* bytes = in.run(64, n);
                return keep(CFDataCreate(nullptr, bytes, CFIndex(n)));
            }
            default:
                return keep(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                      &kCFTypeDictionaryValueCallBacks));
        }
    }
    CFTypeRef keep(CFTypeRef o) {
        if (o) objects.emplace_back(o, &CFRelease);
        return o;
    }
    std::vector<std::unique_ptr<const void, void (*)(CFTypeRef)>> objects;

    void getInfo();
    void getProperty();
    void setProperty();
    void parameterCall();
    void schedule();
    void listenerCall();
    void notifyCall();
    void render();
    void lifecycle();
    void reopen();
    void makeUpstream();
    void releaseOwned(AudioUnitPropertyID id, const UInt8* value);
};

void recordingListener(void* user, AudioUnit unit, AudioUnitPropertyID, AudioUnitScope scope, AudioUnitElement element) {
    auto* h = static_cast<Harness*>(user);
    QMFUZZ_CHECK(unit == h->handle(), 0);
    QMFUZZ_CHECK(scope == kAudioUnitScope_Global && element == 0, scope);
}

void selfRemovingListener(void* user, AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                          AudioUnitElement element) {
    recordingListener(user, unit, id, scope, element);
    QMFUZZ_CHECK(AudioUnitRemovePropertyListenerWithUserData(unit, id, &selfRemovingListener, user) == noErr, id);
}

void Harness::getInfo() {
    const AudioUnitPropertyID id = propertyId();
    UInt32 size = 0xDEADBEEF;
    Boolean writable = 7;
    const bool askSize = in.flag(), askWritable = in.flag();
    const OSStatus status = AudioUnitGetPropertyInfo(handle(), id, scope(), element(), askSize ? &size : nullptr,
                                                     askWritable ? &writable : nullptr);
    QMFUZZ_CHECK(documentedStatus(status), status);
    if (status != noErr) return;
    QMFUZZ_CHECK(!askSize || size <= 104, size);
    QMFUZZ_CHECK(!askWritable || writable == 0 || writable == 1, writable);
}

// Objects a get hands to the caller: released here, as a host does.
void Harness::releaseOwned(AudioUnitPropertyID id, const UInt8* value) {
    auto releaseAt = [&](size_t offset) {
        CFTypeRef o;
        std::memcpy(&o, value + offset, sizeof o);
        QMFUZZ_CHECK(o != nullptr, id);
        CFRelease(o);
    };
    switch (id) {
        case kAudioUnitProperty_ClassInfo:
        case kAudioUnitProperty_ParameterValueStrings:
        case kAudioUnitProperty_CocoaUI: releaseAt(0); break;
        case kAudioUnitProperty_ParameterInfo: releaseAt(offsetof(AudioUnitParameterInfo, cfNameString)); break;
        case kAudioUnitProperty_ParameterStringFromValue:
            releaseAt(offsetof(AudioUnitParameterStringFromValue, outString));
            break;
        case kAudioUnitProperty_PresentPreset: releaseAt(offsetof(AUPreset, presetName)); break;
        default: break;
    }
}

void Harness::getProperty() {
    const AudioUnitPropertyID id = propertyId();
    const AudioUnitScope sc = scope();
    const AudioUnitElement el = element();
    alignas(16) UInt8 buffer[kBufferBytes + 16];
    std::memset(buffer, kCanary, sizeof buffer);
    UInt32 given = in.below(4) == 0 ? in.below(kBufferBytes + 1) : 128;
    // The value-text request names a parameter and maybe a value to format.
    const float value = in.f32();
    const AudioUnitParameterStringFromValue request{in.below(18), in.flag() ? &value : nullptr, nullptr};
    if (id == kAudioUnitProperty_ParameterStringFromValue) std::memcpy(buffer, &request, sizeof request);
    const uint32_t pointers = in.below(8);
    UInt32 size = given;
    const OSStatus status = AudioUnitGetProperty(handle(), id, sc, el, pointers == 0 ? nullptr : buffer,
                                                 pointers == 1 ? nullptr : &size);
    QMFUZZ_CHECK(documentedStatus(status), status);
    if (pointers == 1) QMFUZZ_CHECK(status != noErr, status);
    if (pointers == 0 || status != noErr) {
        // A refused get leaves the caller's buffer alone (the value-text request aside).
        const size_t from = id == kAudioUnitProperty_ParameterStringFromValue ? sizeof request : 0;
        for (size_t i = from; i < sizeof buffer; ++i) QMFUZZ_CHECK(buffer[i] == kCanary, i);
        return;
    }
    QMFUZZ_CHECK(size <= given, size);
    for (size_t i = size; i < sizeof buffer; ++i) QMFUZZ_CHECK(buffer[i] == kCanary, i);
    if (id == kMeterSnapshotId) {
        Meters m;
        std::memcpy(&m, buffer, sizeof m);
        for (float v : m.slot) QMFUZZ_CHECK(std::isfinite(v), 0);
        since = Since::Read;
    }
    releaseOwned(id, buffer);
}

void Harness::setProperty() {
    const AudioUnitPropertyID id = propertyId();
    alignas(16) UInt8 data[kBufferBytes] = {};
    UInt32 size = in.below(4) == 0 ? in.below(kBufferBytes + 1) : 0;
    auto fill = [&](const auto& v) {
        std::memcpy(data, &v, sizeof v);
        if (size == 0) size = sizeof v;
    };
    switch (id) {
        case kAudioUnitProperty_ClassInfo: fill(object()); break;
        case kAudioUnitProperty_MakeConnection: {
            if (!upstream && in.flag()) makeUpstream();
            AudioUnit source = in.flag() && upstream ? upstream->get() : nullptr;
            if (in.below(8) == 0) source = reinterpret_cast<AudioUnit>(uintptr_t(in.u64()));  // not a unit at all
            fill(AudioUnitConnection{source, in.below(3), in.below(3)});
            break;
        }
        case kAudioUnitProperty_SetRenderCallback:
            fill(AURenderCallbackStruct{in.pick<AURenderCallback>({&sinePull, &failingPull, nullptr}), nullptr});
            break;
        case kAudioUnitProperty_HostCallbacks: {
            HostCallbackInfo host{};
            host.hostUserData = this;
            host.beatAndTempoProc = in.flag() ? &tempo : nullptr;
            fill(host);
            break;
        }
        case kAudioUnitProperty_PresentPreset:
            fill(AUPreset{SInt32(in.u32()) % 3 - 1, static_cast<CFStringRef>(object())});
            break;
        case kAudioUnitProperty_MaximumFramesPerSlice: fill(UInt32(in.below(kLargestFrameLimit + 1))); break;
        default: in.take(data, sizeof data); break;
    }
    if (size == 0) size = in.below(kBufferBytes + 1);
    const OSStatus status =
        AudioUnitSetProperty(handle(), id, scope(), element(), in.below(8) == 0 ? nullptr : data, size);
    QMFUZZ_CHECK(documentedStatus(status), status);
}

void Harness::parameterCall() {
    const AudioUnitParameterID id = in.below(4) == 0 ? in.u32() : in.below(18);
    const AudioUnitScope sc = scope();
    const OSStatus expected = sc != kAudioUnitScope_Global ? kAudioUnitErr_InvalidScope
                              : id > 15                    ? kAudioUnitErr_InvalidParameter
                                                           : noErr;
    if (in.flag()) {
        const OSStatus status = AudioUnitSetParameter(handle(), id, sc, element(), in.f32(), in.u32());
        QMFUZZ_CHECK(status == expected, status);
        return;
    }
    AudioUnitParameterValue v = -12345.0f;
    const bool nullValue = in.below(4) == 0;
    const OSStatus status = AudioUnitGetParameter(handle(), id, sc, element(), nullValue ? nullptr : &v);
    QMFUZZ_CHECK(status == (nullValue ? kAudio_ParamError : expected), status);
    if (status == noErr) QMFUZZ_CHECK(std::isfinite(v), id);
}

void Harness::schedule() {
    AudioUnitParameterEvent events[4];
    const UInt32 count = in.below(5);
    for (UInt32 i = 0; i < count; ++i) {
        AudioUnitParameterEvent& e = events[i];
        e.scope = scope();
        e.element = element();
        e.parameter = in.below(4) == 0 ? in.u32() : in.below(18);
        e.eventType = in.u32() % 4;
        e.eventValues.ramp = {SInt32(in.u32()), in.u32(), in.f32(), in.f32()};
    }
    const bool noEvents = in.below(8) == 0;
    const OSStatus status = AudioUnitScheduleParameters(handle(), noEvents ? nullptr : events, count);
    QMFUZZ_CHECK(status == (noEvents && count ? kAudio_ParamError : noErr), status);
}

void Harness::listenerCall() {
    const AudioUnitPropertyID id = propertyId();
    AudioUnitPropertyListenerProc proc = listenerProc();
    OSStatus status;
    switch (in.below(3)) {
        case 0:
            status = AudioUnitAddPropertyListener(handle(), id, proc, this);
            QMFUZZ_CHECK(status == (proc ? noErr : kAudio_ParamError), status);
            return;
        case 1: status = AudioUnitRemovePropertyListener(handle(), id, proc); break;
        default: status = AudioUnitRemovePropertyListenerWithUserData(handle(), id, proc, this); break;
    }
    QMFUZZ_CHECK(status == noErr, status);
}

void Harness::notifyCall() {
    AURenderCallback proc = in.flag() ? &countingNotify : nullptr;
    void* ref = in.flag() ? this : nullptr;
    const OSStatus status = in.flag() ? AudioUnitAddRenderNotify(handle(), proc, ref)
                                      : AudioUnitRemoveRenderNotify(handle(), proc, ref);
    QMFUZZ_CHECK(documentedStatus(status), status);
}

void Harness::render() {
    UInt32 maxFrames = 0, size = sizeof maxFrames;
    QMFUZZ_CHECK(AudioUnitGetProperty(handle(), kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                                      &maxFrames, &size) == noErr, 0);
    AudioStreamBasicDescription out{};
    size = sizeof out;
    QMFUZZ_CHECK(AudioUnitGetProperty(handle(), kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &out,
                                      &size) == noErr, 0);
    const UInt32 frames = in.below(4) == 0 ? in.u32() : in.below(std::min<UInt32>(maxFrames, 4096) + 2);
    const UInt32 bus = in.below(8) == 0 ? in.u32() : 0;
    const UInt32 buffers = in.below(8) == 0 ? in.below(4) : out.mChannelsPerFrame;
    const bool nullList = in.below(16) == 0, nullData = in.flag();
    const UInt32 capacity = frames <= maxFrames ? frames : 0;  // a refused render writes nothing
    std::vector<float> storage(size_t(capacity) * 3 + 1);
    struct {
        UInt32 count;
        AudioBuffer b[3];
    } list{buffers, {}};
    for (int i = 0; i < 3; ++i)
        list.b[i] = {1, capacity * 4, nullData ? nullptr : storage.data() + size_t(i) * capacity};
    AudioUnitRenderActionFlags flags = in.u32();
    AudioTimeStamp ts{};
    const OSStatus status = AudioUnitRender(handle(), in.flag() ? &flags : nullptr, in.flag() ? &ts : nullptr, bus,
                                            frames, nullList ? nullptr : reinterpret_cast<AudioBufferList*>(&list));
    // The argument checks, in their order.
    const OSStatus argument = !initialized                              ? kAudioUnitErr_Uninitialized
                              : frames > maxFrames                      ? kAudioUnitErr_TooManyFramesToProcess
                              : bus != 0                                ? kAudioUnitErr_InvalidElement
                              : nullList || buffers != out.mChannelsPerFrame ? kAudio_ParamError
                                                                        : noErr;
    if (argument != noErr) {
        QMFUZZ_CHECK(status == argument, status);
        return;
    }
    // Past them: no input, a good pull, or the status of a failed one
    // (the failing callback's -1, or the upstream unit's own refusal).
    QMFUZZ_CHECK(status == noErr || status == -1 || status == badComponentInstance || documentedStatus(status), status);
    if (status != noErr) return;
    since = Since::Render;
    for (UInt32 b = 0; b < buffers; ++b) {
        const auto* y = static_cast<const float*>(list.b[b].mData);
        QMFUZZ_CHECK(y != nullptr, b);
        for (UInt32 i = 0; i < frames; ++i) QMFUZZ_CHECK(std::isfinite(y[i]), i);
    }
}

void Harness::lifecycle() {
    switch (in.below(4)) {
        case 0: {
            const OSStatus status = AudioUnitInitialize(handle());
            QMFUZZ_CHECK(status == noErr || status == kAudioUnitErr_FormatNotSupported || status == kAudio_MemFullError,
                         status);
            initialized = initialized || status == noErr;
            break;
        }
        case 1:
            QMFUZZ_CHECK(AudioUnitUninitialize(handle()) == noErr, 0);
            initialized = false;
            break;
        case 2: QMFUZZ_CHECK(AudioUnitReset(handle(), scope(), element()) == noErr, 0); break;
        default:
            readCheckedMeters(*unit, since);
            since = Since::Read;
            break;
    }
}

// An initialised unit with a sine input, for the main unit to pull from.
void Harness::makeUpstream() {
    upstream = std::make_unique<FuzzUnit>();
    const AURenderCallbackStruct input{&sinePull, nullptr};
    QMFUZZ_CHECK(upstream->set(kAudioUnitProperty_SetRenderCallback, input, kAudioUnitScope_Input) == noErr, 0);
    QMFUZZ_CHECK(upstream->setMaxFrames(kLargestFrameLimit) == noErr, 0);
    QMFUZZ_CHECK(AudioUnitInitialize(upstream->get()) == noErr, 0);
}

void Harness::reopen() {
    unit.reset();
    unit = std::make_unique<FuzzUnit>();
    initialized = false;
    since = Since::Open;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    {
        Harness h(in);
        for (int calls = 0; calls < kMaxCalls && !in.empty(); ++calls) {
            switch (in.below(12)) {
                case 0: h.getInfo(); break;
                case 1:
                case 2: h.getProperty(); break;
                case 3:
                case 4: h.setProperty(); break;
                case 5: h.parameterCall(); break;
                case 6: h.schedule(); break;
                case 7: h.listenerCall(); break;
                case 8: h.notifyCall(); break;
                case 9: h.render(); break;
                case 10: h.lifecycle(); break;
                default:
                    if (in.below(4) == 0) h.reopen();
                    else runMainQueue();
                    break;
            }
        }
        checkParametersConformed(*h.unit);
    }
    runMainQueue();
    return 0;
}
