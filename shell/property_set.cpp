// The set side of the property interface.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/core_foundation.h"
#include "shell/aus.h"
#include "shell/listeners.h"
#include "shell/properties.h"
#include "shell/property_info.h"
#include "shell/saved_state.h"

namespace {

// Sample rates the engine is prepared for, Hz. The test is written so that
// a NaN rate fails it.
constexpr Float64 kMinRate = 8000.0;
constexpr Float64 kMaxRate = 768000.0;
// Both ends are included. The sample-rate and stream-format setters share this test.
bool rateInRange(Float64 rate) { return rate >= kMinRate && rate <= kMaxRate; }

// Copies sizeof T bytes, so the host's pointer needs no alignment, but the caller must have
// checked the size first.
template <class T>
T read(const void* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

void clearConnection(AUS& s) {
    s.connectionSource = nullptr;
    s.connectionOutput = 0;
}

// A buffer too short for a connection counts as a request to disconnect, not as an error.
OSStatus setConnection(AUS& s, const void* data, UInt32 size) {
    if (size < sizeof(AudioUnitConnection)) {
        clearConnection(s);
        return noErr;
    }
    const auto c = read<AudioUnitConnection>(data);
    // There is one input, number 0. The test precedes the stores, so a refused request leaves the
    // old connection in place.
    if (c.destInputNumber != 0) return kAudioUnitErr_InvalidElement;
    s.connectionSource = c.sourceAudioUnit;
    s.connectionOutput = c.sourceOutputNumber;
    // A null source disconnects and leaves a callback set earlier in force.
    if (c.sourceAudioUnit) s.inputCallback = AURenderCallbackStruct{};  // one input source at a time
    return noErr;
}

OSStatus setRenderCallback(AUS& s, AudioUnitElement element, const void* data, UInt32 size) {
    if (element != 0) return kAudioUnitErr_InvalidElement;
    // A short buffer removes the callback; with no connection either, the render then reports
    // NoConnection.
    s.inputCallback = size < sizeof(AURenderCallbackStruct) ? AURenderCallbackStruct{}
                                                              : read<AURenderCallbackStruct>(data);
    // The render looks at the connection before the callback, so one left behind would hide the
    // new callback.
    clearConnection(s);
    return noErr;
}

OSStatus setSampleRate(AUS& s, const void* data) {
    // The engine has been prepared for the current rate, so it stays fixed until the instance is
    // uninitialized.
    if (s.initialized.load()) return kAudioUnitErr_Initialized;
    const auto rate = read<Float64>(data);
    if (!rateInRange(rate)) return kAudioUnitErr_InvalidPropertyValue;
    s.sampleRate = rate;
    fire(s, kAudioUnitProperty_SampleRate);
    // The rate is also a field of the stream format, so listeners to either property must hear of
    // it.
    fire(s, kAudioUnitProperty_StreamFormat);
    return noErr;
}

OSStatus setStreamFormat(AUS& s, AudioUnitScope scope, const void* data) {
    const auto f = read<AudioStreamBasicDescription>(data);
    // Both flags must be set. The other flags and the packet and frame sizes of the request are
    // not looked at.
    const bool planarFloat = (f.mFormatFlags & kAudioFormatFlagIsFloat) && (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
    if (f.mFormatID != kAudioFormatLinearPCM || (f.mChannelsPerFrame != 1 && f.mChannelsPerFrame != 2) ||
        f.mBitsPerChannel != 32 || !planarFloat)
        return kAudioUnitErr_FormatNotSupported;
    // The upper limit matches the sample-rate property's: the engine
    // allocates for the rate at Initialize.
    if (!rateInRange(f.mSampleRate)) return kAudioUnitErr_FormatNotSupported;
    // A reference, so that the comparison and the store below concern the same scope's channel
    // count.
    uint32_t& channels = scope == kAudioUnitScope_Input ? s.inputChannels : s.outputChannels;
    // Once initialized, repeating the current format is accepted without effect: at 48000 Hz
    // stereo, the same again returns noErr, while 44100 Hz or mono is refused.
    if (s.initialized.load())
        return f.mSampleRate == s.sampleRate && f.mChannelsPerFrame == channels ? noErr : kAudioUnitErr_Initialized;
    s.sampleRate = f.mSampleRate;  // one rate for both scopes
    channels = f.mChannelsPerFrame;
    fire(s, kAudioUnitProperty_StreamFormat);
    return noErr;
}

OSStatus setMaxFrames(AUS& s, const void* data) {
    const auto frames = read<UInt32>(data);
    // Tested first, so a host may repeat the current limit even while initialized.
    if (frames == s.maxFrames) return noErr;
    if (s.initialized.load()) return kAudioUnitErr_Initialized;
    if (frames == 0) return kAudioUnitErr_InvalidPropertyValue;
    s.maxFrames = frames;
    fire(s, kAudioUnitProperty_MaximumFramesPerSlice);
    return noErr;
}

OSStatus setPresentPreset(AUS& s, const void* data) {
    const auto preset = read<AUPreset>(data);
    if (preset.presetNumber >= 0) return kAudioUnitErr_InvalidPropertyValue;  // no factory presets
    // Without a name the old one stays, yet listeners are still told.
    if (preset.presetName) {
        // Retaining before the release matters when the host passes the very string already held:
        // its last reference could otherwise go before the new one is taken.
        CFRetain(preset.presetName);
        std::lock_guard<std::mutex> lock(s.presetMu);
        if (s.presetName) CFRelease(s.presetName);
        s.presetName = preset.presetName;
    }
    // The lock has ended with the block above. A listener that reads the preset back takes the
    // same mutex, which is not recursive, and would deadlock if it were still held.
    fire(s, kAudioUnitProperty_PresentPreset);
    return noErr;
}

OSStatus setValue(AUS& s, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                  const void* data, UInt32 size, UInt32 expected) {
    // These three come before the size test because a short buffer has a meaning for them.
    switch (id) {
        case kAudioUnitProperty_MakeConnection: return setConnection(s, data, size);
        case kAudioUnitProperty_SetRenderCallback: return setRenderCallback(s, element, data, size);
        case kAudioUnitProperty_HostCallbacks:
            // Clearing first leaves the callbacks a shorter struct does not reach at null. With
            // 8-byte pointers, 16 bytes set the user data and the tempo callback and nothing else;
            // bytes beyond our struct are ignored.
            s.hostCallbacks = HostCallbackInfo{};
            std::memcpy(&s.hostCallbacks, data, std::min<UInt32>(size, sizeof s.hostCallbacks));
            return noErr;
        default: break;
    }
    // The other values have a fixed size: a shorter buffer cannot be read.
    if (size < expected) return kAudioUnitErr_InvalidPropertyValue;
    switch (id) {
        case kAudioUnitProperty_ClassInfo: return restoreState(s, read<CFPropertyListRef>(data));
        case kAudioUnitProperty_SampleRate: return setSampleRate(s, data);
        case kAudioUnitProperty_StreamFormat: return setStreamFormat(s, scope, data);
        case kAudioUnitProperty_MaximumFramesPerSlice: return setMaxFrames(s, data);
        case kAudioUnitProperty_BypassEffect:
            // Any nonzero number switches the bypass on. The flag is atomic, and a running render
            // picks it up in a following block.
            s.bypass.store(read<UInt32>(data) != 0);
            fire(s, kAudioUnitProperty_BypassEffect);
            return noErr;
        case kAudioUnitProperty_PresentPreset: return setPresentPreset(s, data);
        // Each property the table marks writable has a case above, so this catches a writable row
        // added without one.
        default: return kAudioUnitErr_PropertyNotWritable;
    }
}

}  // namespace

OSStatus SSetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                      const void* inData, UInt32 inDataSize) {
    AUS& s = aus(self);
    UInt32 size = 0;
    bool writable = false;
    const bool inputSource = id == kAudioUnitProperty_MakeConnection || id == kAudioUnitProperty_SetRenderCallback;
    if (inputSource) {
        // The input sources skip `info` because its table admits the input scope alone, while a
        // set may name the global scope as well.
        if (scope != kAudioUnitScope_Global && scope != kAudioUnitScope_Input) return kAudioUnitErr_InvalidScope;
        size = id == kAudioUnitProperty_MakeConnection ? sizeof(AudioUnitConnection) : sizeof(AURenderCallbackStruct);
    } else {
        const OSStatus status = info(id, scope, element, size, writable);
        if (status != noErr) return status;
        if (!writable) return kAudioUnitErr_PropertyNotWritable;
    }
    // Null data removes an input source. The other setters would read through the pointer, so for
    // them it is an error.
    if (!inData) {
        if (id == kAudioUnitProperty_MakeConnection) {
            clearConnection(s);
            return noErr;
        }
        if (id == kAudioUnitProperty_SetRenderCallback) {
            if (element != 0) return kAudioUnitErr_InvalidElement;
            s.inputCallback = AURenderCallbackStruct{};
            // Removing the callback drops the connection too, just as a short buffer does in
            // setRenderCallback.
            clearConnection(s);
            return noErr;
        }
        return kAudio_ParamError;
    }
    try {
        return setValue(s, id, scope, element, inData, inDataSize, size);
    } catch (const std::bad_alloc&) {
        return kAudio_MemFullError;
    }
}
