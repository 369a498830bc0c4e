#include "shell/parameters.h"

#include <cmath>

#include "platform/dispatch.h"
#include "shell/aus.h"
#include "shell/listeners.h"

namespace {

// Runs on the main thread, carrying only the record pointer: the record may
// have been closed since the post. The pin keeps a record that is still live
// from being freed by a Close (from a listener, or another thread) while its
// listeners are called; whichever of the two finishes last frees it.
void latencyNotification(void* context) {
    auto* s = static_cast<AUS*>(context);
    {
        std::lock_guard<std::mutex> lock(gLiveMu);
        if (!gLive.count(s)) return;
        ++s->pins;
    }
    fire(*s, kAudioUnitProperty_Latency);
    bool last;
    {
        std::lock_guard<std::mutex> lock(gLiveMu);
        last = --s->pins == 0 && s->closed.load();
    }
    if (last) releaseRecord(s);
}

}  // namespace

void storeParam(AUS& s, AudioUnitParameterID id, float value) {
    const float v = conformValue(static_cast<int32_t>(id), value);
    const float old = s.params[id].exchange(v);
    s.changed.store(1, std::memory_order_release);
    // The latency follows parameter 15; the host hears of it on the main thread.
    if (id == 15 && (v != old || std::isnan(v) || std::isnan(old)))
        dispatch_async_f(dispatch_get_main_queue(), &s, latencyNotification);
}

void storeDefaults(AUS& s) {
    for (int32_t i = 0; i < kParamCount; ++i) s.params[i].store(kParams[i].defaultValue);
}

OSStatus SGetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
                       AudioUnitParameterValue* outValue) {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (id >= static_cast<AudioUnitParameterID>(kParamCount)) return kAudioUnitErr_InvalidParameter;
    if (!outValue) return kAudio_ParamError;
    *outValue = aus(self).params[id].load();
    return noErr;
}

OSStatus SSetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
                       AudioUnitParameterValue value, UInt32) {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (id >= static_cast<AudioUnitParameterID>(kParamCount)) return kAudioUnitErr_InvalidParameter;
    storeParam(aus(self), id, value);
    return noErr;
}

OSStatus SSchedule(void* self, const AudioUnitParameterEvent* events, UInt32 count) {
    if (!events) return noErr;
    AUS& s = aus(self);
    for (UInt32 i = 0; i < count; ++i) {
        const AudioUnitParameterEvent& e = events[i];
        if (e.scope != kAudioUnitScope_Global || e.parameter >= static_cast<UInt32>(kParamCount)) continue;
        const float v = e.eventType == kParameterEvent_Ramped ? e.eventValues.ramp.endValue
                                                              : e.eventValues.immediate.value;
        storeParam(s, e.parameter, v);
    }
    return noErr;
}
