// The get side of the property interface, and the info query.
#include <cstring>
#include <new>
#include <string>

#include "platform/core_foundation.h"
#include "shell/aus.h"
#include "shell/meter_snapshot.h"
#include "shell/param_text.h"
#include "shell/properties.h"
#include "shell/property_info.h"
#include "shell/saved_state.h"

namespace {

// The tail the host is told to render after the input stops, seconds.
constexpr Float64 kTailSeconds = 0.1;

// Copies the bytes of one value into the host's buffer, which needs no alignment for that. The
// number of bytes is sizeof T, so each caller must pass exactly the type whose size stands in the
// property table; SGetProperty has compared the buffer with that size only.
template <class T>
OSStatus put(void* out, const T& value) {
    std::memcpy(out, &value, sizeof value);
    return noErr;
}

// The element carries the parameter id and indexes the table unchecked: `info` has already refused
// ids from kParamCount on.
AudioUnitParameterInfo parameterInfo(AudioUnitElement id) {
    const ParamInfo& p = kParams[id];
    AudioUnitParameterInfo info;
    // Clears the fields not set below, and supplies the zero byte that ends a name cut off by
    // strncpy.
    std::memset(&info, 0, sizeof info);
    std::strncpy(info.name, p.name, sizeof info.name - 1);  // always terminated
    info.cfNameString = CFStringCreateWithCString(nullptr, p.name, kCFStringEncodingUTF8);
    info.unit = p.unit;
    info.minValue = p.minValue;
    info.maxValue = p.maxValue;
    info.defaultValue = p.defaultValue;
    // The last flag hands the reference created for cfNameString to the host, which releases it;
    // without the flag each query would leave a string behind.
    info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable |
                 kAudioUnitParameterFlag_HasCFNameString | kAudioUnitParameterFlag_CFNameRelease;
    return info;
}

// The samples are non-interleaved, so the packet and frame sizes describe one channel's buffer: 4
// bytes for mono and stereo alike. `info` lets through just the input and output scopes, so
// whatever is not input is output.
AudioStreamBasicDescription streamFormat(const AUS& s, AudioUnitScope scope) {
    AudioStreamBasicDescription f{};
    f.mSampleRate = s.sampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    f.mBytesPerPacket = sizeof(float);
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = sizeof(float);
    f.mChannelsPerFrame = scope == kAudioUnitScope_Input ? s.inputChannels : s.outputChannels;
    f.mBitsPerChannel = 32;
    return f;
}

// Relies on `info` having refused ids out of range and parameters without value names. The names
// keep the order of the table.
OSStatus valueStrings(AudioUnitElement id, void* out) {
    CFMutableArrayRef names = CFArrayCreateMutable(nullptr, kParams[id].valueNameCount, &kCFTypeArrayCallBacks);
    if (!names) return kAudio_MemFullError;
    for (int32_t i = 0; i < kParams[id].valueNameCount; ++i) {
        CFStringRef name = CFStringCreateWithCString(nullptr, kParams[id].valueNames[i], kCFStringEncodingUTF8);
        CFArrayAppendValue(names, name);
        // The array holds its own reference to the name, so dropping this one leaves the array as
        // owner, and the host frees everything by releasing the array. CFRelease must not be given
        // null.
        if (name) CFRelease(name);
    }
    return put(out, static_cast<CFArrayRef>(names));
}

OSStatus cocoaView(void* out) {
    // The editor's factory class is linked into this library, so its bundle
    // is the one holding any of this library's data.
    CFBundleRef bundle = qpCFBundleGetBundleContainingAddress(&gLive);
    // The copied URL arrives with a reference of its own, which passes to the host inside the view
    // info.
    CFURLRef location = bundle ? CFBundleCopyBundleURL(bundle) : nullptr;
    if (!location) return kAudioUnitErr_InvalidProperty;  // not loaded from a bundle
    AudioUnitCocoaViewInfo view;
    view.mCocoaAUViewBundleLocation = location;
    // The class the host instantiates for the editor. A constant: releasing
    // it, as some hosts do, is harmless, and not releasing it leaks nothing.
    view.mCocoaAUViewClass[0] = CFSTR("QuelmViewFactory");
    return put(out, view);
}

// The buffer works in both directions: it brings the id and an optional value, and goes back with
// the string added. A null inValue asks for the text of the value stored now.
OSStatus stringFromValue(AUS& s, void* data) {
    AudioUnitParameterStringFromValue request;
    std::memcpy(&request, data, sizeof request);
    // This id lies inside the host's struct, where `info` cannot see it, so it must be checked
    // here before it indexes the parameters.
    if (request.inParamID >= AudioUnitParameterID(kParamCount)) return kAudioUnitErr_InvalidParameter;
    const float value = request.inValue ? *request.inValue : s.params[request.inParamID].load();
    const std::string text = valueText(int32_t(request.inParamID), value);
    request.outString = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
    return put(data, request);
}

OSStatus presentPreset(AUS& s, void* out) {
    AUPreset preset;
    preset.presetNumber = -1;  // always a user preset
    {
        // The lock covers both reading the pointer and retaining it. Otherwise a set on another
        // thread could release the old name between the two steps and leave a dangling pointer to
        // retain.
        std::lock_guard<std::mutex> lock(s.presetMu);
        preset.presetName = s.presetName ? static_cast<CFStringRef>(CFRetain(s.presetName)) : CFSTR("Untitled");
    }
    return put(out, preset);
}

// Writes the value of a property whose request `info` accepted.
OSStatus getValue(AUS& s, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* out) {
    switch (id) {
        case kAudioUnitProperty_ClassInfo: {
            CFMutableDictionaryRef state = copyState(s);
            if (!state) return kAudio_MemFullError;
            return put(out, static_cast<CFPropertyListRef>(state));
        }
        // The table has rows for both, so a size query succeeds and a request for the value gets
        // as far as this refusal.
        case kAudioUnitProperty_MakeConnection:
        case kAudioUnitProperty_SetRenderCallback:
            return kAudioUnitErr_InvalidProperty;  // set-only
        case kAudioUnitProperty_SampleRate: return put(out, s.sampleRate);
        case kAudioUnitProperty_ParameterList: {
            // `info` gave size 0 here, so the buffer may have no room at all and nothing may be
            // written.
            if (scope != kAudioUnitScope_Global) return noErr;  // an empty list
            // The array goes to `put` by reference, so T is the whole array and all sixteen ids
            // are copied.
            AudioUnitParameterID ids[kParamCount];
            for (int32_t i = 0; i < kParamCount; ++i) ids[i] = AudioUnitParameterID(i);
            return put(out, ids);
        }
        case kAudioUnitProperty_ParameterInfo: return put(out, parameterInfo(element));
        case kAudioUnitProperty_StreamFormat: return put(out, streamFormat(s, scope));
        case kAudioUnitProperty_ElementCount: return put(out, UInt32{1});
        case kAudioUnitProperty_Latency: {
            // The engine is asked only once initialized. It gets the stored parameters, so a new
            // value counts even before a render has handed it over. Samples over rate give
            // seconds: 480 at 48000 Hz are 0.01.
            const Float64 seconds =
                s.initialized.load() ? Float64(s.engine->latencyFor(s.params)) / s.sampleRate : 0.0;
            return put(out, seconds);
        }
        case kAudioUnitProperty_SupportedNumChannels: {
            // Pairs of input and output channels: mono to mono, mono to stereo, stereo to stereo.
            // The table's size for this property counts three pairs and must change along with
            // them.
            const AUChannelInfo pairs[3] = {{1, 1}, {1, 2}, {2, 2}};
            return put(out, pairs);
        }
        case kAudioUnitProperty_MaximumFramesPerSlice: return put(out, UInt32{s.maxFrames});
        case kAudioUnitProperty_ParameterValueStrings: return valueStrings(element, out);
        case kAudioUnitProperty_TailTime: return put(out, kTailSeconds);
        case kAudioUnitProperty_BypassEffect: return put(out, UInt32{s.bypass.load() ? 1u : 0u});
        // Reading clears the status, so an error is reported once. A later render that passes its
        // argument checks overwrites it too, with success as well as failure.
        case kAudioUnitProperty_LastRenderError: return put(out, s.lastRenderError.exchange(0));
        case kAudioUnitProperty_HostCallbacks: return put(out, s.hostCallbacks);
        case kAudioUnitProperty_CocoaUI: return cocoaView(out);
        case kAudioUnitProperty_ParameterStringFromValue: return stringFromValue(s, out);
        case kAudioUnitProperty_PresentPreset: return presentPreset(s, out);
        case kMeterSnapshotProperty: return put(out, takeMeterSnapshot(s));
        default: return kAudioUnitErr_InvalidProperty;
    }
}

}  // namespace

// The answer depends on the arguments alone, so the instance is not touched. Either output pointer
// may be null, and neither is written when the request is refused.
OSStatus SGetPropertyInfo(void*, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                          UInt32* outDataSize, Boolean* outWritable) {
    UInt32 size = 0;
    bool writable = false;
    const OSStatus status = info(id, scope, element, size, writable);
    if (status != noErr) return status;
    if (outDataSize) *outDataSize = size;
    if (outWritable) *outWritable = writable ? 1 : 0;
    return noErr;
}

OSStatus SGetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                      void* outData, UInt32* ioDataSize) {
    UInt32 size = 0;
    bool writable = false;
    const OSStatus status = info(id, scope, element, size, writable);
    if (status != noErr) return status;
    // Needed even for a size query, since the size is returned through it.
    if (!ioDataSize) return kAudio_ParamError;
    if (!outData) {
        *ioDataSize = size;  // a size query
        return noErr;
    }
    // A larger buffer is fine: for the 8-byte latency, 16 is accepted and comes back as 8.
    if (*ioDataSize < size) return kAudioUnitErr_InvalidPropertyValue;
    *ioDataSize = size;
    // Building a std::string for a value's text can throw, and an exception must not cross into
    // the host, which calls through a C interface.
    try {
        return getValue(aus(self), id, scope, element, outData);
    } catch (const std::bad_alloc&) {
        return kAudio_MemFullError;
    }
}
