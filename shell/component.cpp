/*
 * Builds, opens, initializes and frees the instance record, and gives the host its handlers by
 * selector number. QuelmFactory returns the address of the record's first member, which is the
 * record's own address, so the self pointer of a later call can be cast straight back. SOpen has
 * to succeed before SInitialize, which refuses a record without an engine. SClose shares gLiveMu
 * with the latency notification, so the two agree on which of them calls releaseRecord.
 */
#include "shell/component.h"

#include <exception>
#include <new>
#include <type_traits>

#include "shell/aus.h"
#include "shell/listeners.h"
#include "shell/parameters.h"
#include "shell/properties.h"
#include "shell/render.h"

// The host passes the interface pointer back as `self`: it must be the record.
static_assert(std::is_standard_layout_v<AUS>, "the interface is the record's first member");
static_assert(offsetof(AUS, interface) == 0, "the interface is the record's first member");

std::set<AUS*> gLive;
std::mutex gLiveMu;

namespace {

// Handlers differ in their parameters, so the cast erases the signature; the host calls the
// pointer with the signature that belongs to the selector it asked for.
template <class Handler>
AudioComponentMethod method(Handler handler) {
    return reinterpret_cast<AudioComponentMethod>(handler);
}

}  // namespace

extern "C" AudioComponentPlugInInterface* QuelmFactory(const AudioComponentDescription*) {
    // The caller comes in through a C interface and cannot catch an exception, so a failed
    // allocation has to come back as null.
    AUS* s = new (std::nothrow) AUS();
    if (!s) return nullptr;
    s->interface.Open = SOpen;
    s->interface.Close = SClose;
    s->interface.Lookup = SLookup;
    s->interface.reserved = nullptr;
    for (auto& p : s->params) p.store(0.0f);
    for (auto& p : s->peaks) p.store(0.0f);
    return &s->interface;
}

AudioComponentMethod SLookup(SInt16 selector) {
    switch (selector) {
        case kAudioUnitInitializeSelect: return method(SInitialize);
        case kAudioUnitUninitializeSelect: return method(SUninitialize);
        case kAudioUnitGetPropertyInfoSelect: return method(SGetPropertyInfo);
        case kAudioUnitGetPropertySelect: return method(SGetProperty);
        case kAudioUnitSetPropertySelect: return method(SSetProperty);
        case kAudioUnitGetParameterSelect: return method(SGetParameter);
        case kAudioUnitSetParameterSelect: return method(SSetParameter);
        case kAudioUnitResetSelect: return method(SReset);
        case kAudioUnitAddPropertyListenerSelect: return method(SAddListener);
        case kAudioUnitRemovePropertyListenerSelect: return method(SRemoveListener);
        case kAudioUnitRenderSelect: return method(SRender);
        case kAudioUnitAddRenderNotifySelect: return method(SAddNotify);
        case kAudioUnitRemoveRenderNotifySelect: return method(SRemoveNotify);
        case kAudioUnitScheduleParametersSelect: return method(SSchedule);
        case kAudioUnitRemovePropertyListenerWithUserDataSelect: return method(SRemoveListenerUD);
        default: return nullptr;  // 8, 12, 13 and everything outside 1..18
    }
}

OSStatus SOpen(void* self, AudioComponentInstance instance) {
    AUS& s = aus(self);
    s.instance = instance;
    try {
        // The engine is stored in the record at once, so if a later step throws, SClose still
        // frees it. Erasing a record that never reached gLive does nothing.
        s.engine = new Engine();  // large: the pitch corrector's buffers
        storeDefaults(s);
        for (auto& p : s.peaks) p.store(0.0f);
        std::lock_guard<std::mutex> lock(gLiveMu);
        gLive.insert(&s);
    } catch (const std::bad_alloc&) {
        return kAudio_MemFullError;  // the host closes the record next
    }
    return noErr;
}

void releaseRecord(AUS* s) {
    {
        // The inner scope ends before the deletes because the mutex lives in the record and must
        // be unlocked while it still exists.
        std::lock_guard<std::mutex> lock(s->presetMu);
        if (s->presetName) CFRelease(s->presetName);
        s->presetName = nullptr;
    }
    delete s->engine;
    delete s;
}

OSStatus SClose(void* self) {
    AUS* s = &aus(self);
    bool freeNow;
    {
        // Leaving gLive, setting closed and reading pins happen under one lock: a notification has
        // either pinned the record already, so pins is at least 1, or no longer finds it in gLive.
        std::lock_guard<std::mutex> lock(gLiveMu);
        gLive.erase(s);
        s->closed.store(true);
        freeNow = s->pins == 0;
    }
    // Otherwise a latency notification is calling listeners: it frees the record.
    if (freeNow) releaseRecord(s);
    return noErr;
}

OSStatus SInitialize(void* self) {
    AUS& s = aus(self);
    // A repeated call keeps the running engine and buffers; a changed sample rate or maxFrames is
    // picked up here only after SUninitialize.
    if (s.initialized.load()) return noErr;
    // Two inputs into one output are refused, while one into two passes.
    if (s.inputChannels > s.outputChannels) return kAudioUnitErr_FormatNotSupported;
    if (!s.engine) return kAudioUnitErr_FailedInitialization;
    try {
        s.engine->prepare(s.sampleRate);
        float p[kParamCount];
        for (int32_t i = 0; i < kParamCount; ++i) p[i] = s.params[i].load();
        s.engine->set(p);
        // A bypass switched on before Initialize starts dry, with no ramp.
        s.engine->bypass = s.bypass.load();
        s.engine->reset();
        for (std::vector<float>* buffer :
             {&s.scratchRight, &s.inputLeft, &s.inputRight, &s.outputLeft, &s.outputRight})
            buffer->assign(s.maxFrames, 0.0f);
    } catch (const std::bad_alloc&) {
        return kAudio_MemFullError;  // stays uninitialized; the host may try again
    } catch (const std::exception&) {
        return kAudioUnitErr_FailedInitialization;
    }
    // Set last, so a failure above leaves it false and a thread that reads true finds the engine
    // and buffers ready.
    s.initialized.store(true);
    s.renderNotify.collect();  // the host does not render now: old list versions can go
    // The latency depends on the sample rate.
    fire(s, kAudioUnitProperty_Latency);
    return noErr;
}

OSStatus SUninitialize(void* self) {
    AUS& s = aus(self);
    // The engine and buffers stay allocated; the next SInitialize prepares and resizes them.
    s.initialized.store(false);
    s.renderNotify.collect();
    return noErr;
}

OSStatus SReset(void* self, AudioUnitScope, AudioUnitElement) {
    AUS& s = aus(self);
    // An initialized record is known to have an engine; before that there is nothing to reset, and
    // the call still succeeds.
    if (s.initialized.load()) {
        s.engine->bypass = s.bypass.load();
        s.engine->reset();
    }
    return noErr;
}
