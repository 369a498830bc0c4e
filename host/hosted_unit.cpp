/*
 * Wraps one Audio Unit instance for its whole life, from creation to disposal. A caller sets the
 * format, slice size and callbacks, then initializes and renders; input is pulled through the
 * callback during render. Setup and render calls hand back the raw OSStatus, whereas queries turn
 * a failure into zero, false or an empty result. The constructor alone raises HostError. Core
 * Foundation objects handed over by the unit are released here or passed on in an owning CfRef.
 */
#include "host/hosted_unit.h"

#include <cstring>

#include "host/host_error.h"
#include "host/status_text.h"
#include "platform/cf_collections.h"
#include "platform/cf_values.h"

namespace qh {

namespace {

// Copies the text, so the result outlives the CFString. It is empty when the string offers no
// direct UTF-8 pointer, and callers must allow for that.
std::string stringOf(CFStringRef s) {
    const char* p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
    return p ? p : "";
}

// T must be exactly the property's type, since its size is what the unit is told. The element is 0
// except for per-parameter properties, which expect the parameter ID there.
template <class T>
OSStatus getGlobal(AudioUnit unit, AudioUnitPropertyID id, T& value, AudioUnitElement element = 0) {
    UInt32 size = sizeof(T);
    return AudioUnitGetProperty(unit, id, kAudioUnitScope_Global, element, &value, &size);
}

// Passes the address of the value. For a Core Foundation property, T is the reference type, so the
// unit receives a pointer to the reference.
template <class T>
OSStatus setGlobal(AudioUnit unit, AudioUnitPropertyID id, const T& value) {
    return AudioUnitSetProperty(unit, id, kAudioUnitScope_Global, 0, &value, sizeof(T));
}

}  // namespace

// Generic, indexed, boolean and unlisted units have no symbol and give an empty string.
std::string unitSymbol(AudioUnitParameterUnit unit) {
    switch (unit) {
    case kAudioUnitParameterUnit_Percent: return "%";
    case kAudioUnitParameterUnit_Decibels: return "dB";
    case kAudioUnitParameterUnit_Milliseconds: return "ms";
    case kAudioUnitParameterUnit_Seconds: return "s";
    case kAudioUnitParameterUnit_Hertz: return "Hz";
    case kAudioUnitParameterUnit_Cents: return "cents";
    case kAudioUnitParameterUnit_BPM: return "bpm";
    default: return "";
    }
}

// An unlisted unit keeps its number in the text, so it can still be identified.
std::string unitName(AudioUnitParameterUnit unit) {
    switch (unit) {
    case kAudioUnitParameterUnit_Generic: return "Generic";
    case kAudioUnitParameterUnit_Indexed: return "Indexed";
    case kAudioUnitParameterUnit_Boolean: return "Boolean";
    case kAudioUnitParameterUnit_Percent: return "Percent";
    case kAudioUnitParameterUnit_Seconds: return "Seconds";
    case kAudioUnitParameterUnit_Hertz: return "Hertz";
    case kAudioUnitParameterUnit_Cents: return "Cents";
    case kAudioUnitParameterUnit_Decibels: return "Decibels";
    case kAudioUnitParameterUnit_Milliseconds: return "Milliseconds";
    case kAudioUnitParameterUnit_BPM: return "BPM";
    default: return "unit " + std::to_string(unit);
    }
}

// If this throws, the destructor does not run, so no null instance is ever disposed.
HostedUnit::HostedUnit(AudioComponent component) {
    const OSStatus status = AudioComponentInstanceNew(component, &unit_);
    if (status != noErr || !unit_)
        throw HostError(kExitProcessing, "cannot create an instance of the component (its library did not load, "
                                         "or its factory or Open failed): " + statusText(status));
}

// An initialized unit has to be uninitialized before it is disposed.
HostedUnit::~HostedUnit() {
    if (initialized_) AudioUnitUninitialize(unit_);
    AudioComponentInstanceDispose(unit_);
}

// In a non-interleaved format the byte counts describe one channel's buffer. They stay at 4, one
// 32-bit float, for mono and stereo alike; only mChannelsPerFrame varies.
OSStatus HostedUnit::setStreamFormat(double sampleRate, UInt32 channels) {
    AudioStreamBasicDescription format{};
    format.mSampleRate = sampleRate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;
    format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 4;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 32;
    // Input is set first, so when the output scope refuses, the input scope already has the new
    // format.
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
        const OSStatus status = AudioUnitSetProperty(unit_, kAudioUnitProperty_StreamFormat, scope, 0,
                                                     &format, sizeof(format));
        if (status != noErr) return status;
    }
    return noErr;
}

// Sets the upper limit on the frames one render call may request.
OSStatus HostedUnit::setMaximumFrames(UInt32 frames) {
    return setGlobal(unit_, kAudioUnitProperty_MaximumFramesPerSlice, frames);
}

OSStatus HostedUnit::setHostCallbacks(const HostCallbackInfo& callbacks) {
    return setGlobal(unit_, kAudioUnitProperty_HostCallbacks, callbacks);
}

// The unit calls proc with refCon whenever it needs input, so whatever refCon points to must stay
// alive as long as rendering can happen.
OSStatus HostedUnit::setInputCallback(AURenderCallback proc, void* refCon) {
    const AURenderCallbackStruct callback{proc, refCon};
    return AudioUnitSetProperty(unit_, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                                &callback, sizeof(callback));
}

OSStatus HostedUnit::setBypass(bool on) {
    // The property takes a UInt32; passing the bool itself would send the wrong size.
    const UInt32 value = on ? 1 : 0;
    return setGlobal(unit_, kAudioUnitProperty_BypassEffect, value);
}

// The flag is set only on success, so the destructor does not uninitialize a unit that never
// started.
OSStatus HostedUnit::initialize() {
    const OSStatus status = AudioUnitInitialize(unit_);
    if (status == noErr) initialized_ = true;
    return status;
}

// After a failure the flag stays set, and the destructor tries again.
OSStatus HostedUnit::uninitialize() {
    const OSStatus status = AudioUnitUninitialize(unit_);
    if (status == noErr) initialized_ = false;
    return status;
}

OSStatus HostedUnit::reset() { return AudioUnitReset(unit_, kAudioUnitScope_Global, 0); }

OSStatus HostedUnit::render(const AudioTimeStamp& time, UInt32 frames, AudioBufferList* buffers) {
    // The flags start at zero for each call, and whatever the unit reports in them is dropped.
    // Rendering uses output bus 0.
    AudioUnitRenderActionFlags flags = 0;
    return AudioUnitRender(unit_, &flags, &time, 0, frames, buffers);
}

// The unit fills the struct directly, so both sides must agree on the layout of MeterSnapshot.
bool HostedUnit::readMeters(MeterSnapshot& out) {
    return getGlobal(unit_, kMeterSnapshotProperty, out) == noErr;
}

// A unit that refuses the property looks the same as one with zero latency.
double HostedUnit::latencySeconds() {
    Float64 seconds = 0;
    return getGlobal(unit_, kAudioUnitProperty_Latency, seconds) == noErr ? seconds : 0.0;
}

double HostedUnit::tailSeconds() {
    Float64 seconds = 0;
    return getGlobal(unit_, kAudioUnitProperty_TailTime, seconds) == noErr ? seconds : 0.0;
}

// Asks for the size first, then for the data. Eight bytes make two pairs, as each holds two 16-bit
// counts. An empty result means that the unit publishes no list or that a call failed.
std::vector<AUChannelInfo> HostedUnit::channelPairs() {
    UInt32 size = 0;
    Boolean writable = false;
    if (AudioUnitGetPropertyInfo(unit_, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0,
                                 &size, &writable) != noErr)
        return {};
    std::vector<AUChannelInfo> pairs(size / sizeof(AUChannelInfo));
    if (pairs.empty()) return pairs;
    // Rounds the size down to whole entries, so the request matches the buffer.
    size = UInt32(pairs.size() * sizeof(AUChannelInfo));
    if (AudioUnitGetProperty(unit_, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0,
                             pairs.data(), &size) != noErr)
        return {};
    // The second call may return fewer bytes than announced; this drops the unfilled entries.
    pairs.resize(size / sizeof(AUChannelInfo));
    return pairs;
}

// Fetches the ID list in the same two steps, then queries each ID. The order is the unit's own.
std::vector<ParameterDescription> HostedUnit::parameters() {
    UInt32 size = 0;
    Boolean writable = false;
    if (AudioUnitGetPropertyInfo(unit_, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size,
                                 &writable) != noErr)
        return {};
    std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
    if (!ids.empty() && AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global,
                                             0, ids.data(), &size) != noErr)
        return {};
    ids.resize(size / sizeof(AudioUnitParameterID));

    std::vector<ParameterDescription> result;
    for (AudioUnitParameterID id : ids) {
        AudioUnitParameterInfo info{};
        // A parameter without readable info is skipped, so positions in the result need not match
        // the ID list.
        if (getGlobal(unit_, kAudioUnitProperty_ParameterInfo, info, id) != noErr) continue;
        ParameterDescription d;
        d.id = id;
        if (info.flags & kAudioUnitParameterFlag_HasCFNameString) d.name = stringOf(info.cfNameString);
        // Used when there is no CF name or it could not be read. The array may be full with no
        // terminator, hence strnlen.
        if (d.name.empty()) d.name.assign(info.name, strnlen(info.name, sizeof(info.name)));
        // The flag says that the caller owns the name. It is released only now, after the text has
        // been copied.
        if ((info.flags & kAudioUnitParameterFlag_CFNameRelease) && info.cfNameString)
            CFRelease(info.cfNameString);
        d.unit = info.unit;
        d.minValue = info.minValue;
        d.maxValue = info.maxValue;
        d.defaultValue = info.defaultValue;

        CFArrayRef names = nullptr;
        UInt32 namesSize = sizeof(names);
        // Failure is normal for parameters without named values and leaves valueNames empty.
        if (AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, id,
                                 &names, &namesSize) == noErr &&
            names) {
            // The array is ours to release, but its strings belong to it, so they are copied while
            // it is still held.
            CfRef<CFArrayRef> owned(names);
            for (CFIndex i = 0; i < CFArrayGetCount(names); ++i)
                d.valueNames.push_back(stringOf(static_cast<CFStringRef>(CFArrayGetValueAtIndex(names, i))));
        }
        result.push_back(std::move(d));
    }
    return result;
}

// The final 0 is the frame offset, so the change applies from the start of the buffer.
OSStatus HostedUnit::setParameter(AudioUnitParameterID id, float value) {
    return AudioUnitSetParameter(unit_, id, kAudioUnitScope_Global, 0, value, 0);
}

// The status is dropped: an unknown ID reads as 0.
float HostedUnit::parameter(AudioUnitParameterID id) {
    AudioUnitParameterValue value = 0;
    AudioUnitGetParameter(unit_, id, kAudioUnitScope_Global, 0, &value);
    return value;
}

// A null value asks for the text of the parameter's current setting.
std::string HostedUnit::valueText(AudioUnitParameterID id, const float* value) {
    AudioUnitParameterStringFromValue request{id, value, nullptr};
    if (getGlobal(unit_, kAudioUnitProperty_ParameterStringFromValue, request) != noErr || !request.outString)
        return "";
    CfRef<CFStringRef> owned(request.outString);
    return stringOf(request.outString);
}

// The caller receives ownership of the property list through the CfRef, which is empty on failure.
CfRef<CFPropertyListRef> HostedUnit::copyState() {
    CFPropertyListRef state = nullptr;
    if (getGlobal(unit_, kAudioUnitProperty_ClassInfo, state) != noErr) return {};
    return CfRef<CFPropertyListRef>(state);
}

// The caller keeps its own reference to state; nothing is released here.
OSStatus HostedUnit::restoreState(CFPropertyListRef state) {
    return setGlobal(unit_, kAudioUnitProperty_ClassInfo, state);
}

}  // namespace qh
