// Parameter listeners and event notification (audio_toolbox.h).
//
// A process-wide list of registrations says which listener wants which
// event (a value change, a gesture or a property change of one parameter or
// property of one unit). A notification finds the matching registrations
// and queues the event on each listener; the listener's delivery then runs
// on its run loop, at most once per notification interval, with value
// changes of one parameter coalesced to the latest. Units are compared,
// never dereferenced (values are read back through AudioUnitGetParameter,
// which refuses handles the registry did not make).
//
// Locks: gListeners.mu guards the registrations and the set of live
// listeners; each listener's `mu` guards its queue; its recursive `callMu`
// is held while its procedure runs, so AUListenerDispose from another
// thread waits for a delivery in progress, and from inside the procedure
// simply stops the rest of it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <set>
#include <vector>

#include "platform/audio_toolbox.h"
#include "platform/run_loop.h"

struct QPListener {
    AUParameterListenerProc paramProc = nullptr;  // exactly one of the two is set
    AUEventListenerProc eventProc = nullptr;
    void* userData = nullptr;
    CFRunLoopRef loop = nullptr;  // retained
    double intervalSec = 0;

    struct Pending {
        AudioUnitEvent event;
        void* object;
        AudioUnitParameterValue value;
        UInt64 hostTimeNs;
    };

    std::atomic<int> refs{1};  // the creator's, plus one per scheduled delivery
    std::mutex mu;
    std::vector<Pending> pending;  // in notification order
    bool scheduled = false;
    double lastDelivery = -std::numeric_limits<double>::infinity();
    bool disposed = false;
    std::recursive_mutex callMu;

    void retain() { refs.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            CFRelease(loop);
            delete this;
        }
    }
};

namespace {

struct Registration {
    QPListener* listener;
    void* object;
    AudioUnitEvent event;  // type and parameter (or property)
};

struct Listeners {
    std::mutex mu;
    std::set<QPListener*> live;
    std::vector<Registration> registrations;
};

Listeners& listeners() {
    static Listeners* l = new Listeners;  // never destroyed: deliveries may run at exit
    return *l;
}

bool sameParameter(const AudioUnitParameter& a, const AudioUnitParameter& b) {
    return a.mAudioUnit == b.mAudioUnit && a.mParameterID == b.mParameterID && a.mScope == b.mScope &&
           a.mElement == b.mElement;
}

bool sameProperty(const AudioUnitProperty& a, const AudioUnitProperty& b) {
    return a.mAudioUnit == b.mAudioUnit && a.mPropertyID == b.mPropertyID && a.mScope == b.mScope &&
           a.mElement == b.mElement;
}

bool isParameterEvent(AudioUnitEventType t) {
    return t == kAudioUnitEvent_ParameterValueChange || t == kAudioUnitEvent_BeginParameterChangeGesture ||
           t == kAudioUnitEvent_EndParameterChangeGesture;
}

bool sameRegistration(const Registration& r, QPListener* l, void* object, const AudioUnitEvent& e) {
    if (r.listener != l || r.object != object || r.event.mEventType != e.mEventType) return false;
    return isParameterEvent(e.mEventType) ? sameParameter(r.event.mArgument.mParameter, e.mArgument.mParameter)
                                          : sameProperty(r.event.mArgument.mProperty, e.mArgument.mProperty);
}

// Whether a registration wants an event; *delivered is the event as that
// registration sees it (an any-parameter change becomes a change of the
// registration's own parameter).
bool wants(const Registration& r, const AudioUnitEvent& e, AudioUnitEvent* delivered) {
    if (r.event.mEventType != e.mEventType) return false;
    *delivered = e;
    if (!isParameterEvent(e.mEventType)) return sameProperty(r.event.mArgument.mProperty, e.mArgument.mProperty);
    const AudioUnitParameter& want = r.event.mArgument.mParameter;
    const AudioUnitParameter& got = e.mArgument.mParameter;
    if (want.mAudioUnit != got.mAudioUnit) return false;
    if (got.mParameterID == kAUParameterListener_AnyParameter) {
        delivered->mArgument.mParameter = want;
        return true;
    }
    if (want.mParameterID == kAUParameterListener_AnyParameter) return true;
    return sameParameter(want, got);
}

AudioUnitParameterValue currentValue(const AudioUnitParameter& p, AudioUnitParameterValue fallback) {
    if (p.mParameterID == kAUParameterListener_AnyParameter) return fallback;
    AudioUnitParameterValue v = fallback;
    if (AudioUnitGetParameter(p.mAudioUnit, p.mParameterID, p.mScope, p.mElement, &v) != noErr) return fallback;
    return v;
}

UInt64 hostTimeNs() {
    using namespace std::chrono;
    return UInt64(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

// Runs on the listener's run loop: hands the queued events to the procedure.
void deliver(void* context) {
    auto* l = static_cast<QPListener*>(context);
    {
        std::lock_guard<std::recursive_mutex> calling(l->callMu);
        std::vector<QPListener::Pending> batch;
        {
            std::lock_guard<std::mutex> lock(l->mu);
            batch.swap(l->pending);
            l->scheduled = false;
            l->lastDelivery = qpcore::monotonicSeconds();
        }
        for (const QPListener::Pending& p : batch) {
            {
                std::lock_guard<std::mutex> lock(l->mu);
                if (l->disposed) break;  // disposed from inside a call of this batch
            }
            if (l->paramProc)
                l->paramProc(l->userData, p.object, &p.event.mArgument.mParameter, p.value);
            else
                l->eventProc(l->userData, p.object, &p.event, p.hostTimeNs, p.value);
        }
    }
    l->release();  // the scheduled delivery's reference
}

void enqueue(QPListener* l, const QPListener::Pending& p) {
    std::lock_guard<std::mutex> lock(l->mu);
    if (l->disposed) return;
    bool merged = false;
    if (p.event.mEventType == kAudioUnitEvent_ParameterValueChange)
        for (auto& q : l->pending)
            if (q.event.mEventType == kAudioUnitEvent_ParameterValueChange && q.object == p.object &&
                sameParameter(q.event.mArgument.mParameter, p.event.mArgument.mParameter)) {
                q.value = p.value;  // coalesced: the latest value wins
                q.hostTimeNs = p.hostTimeNs;
                merged = true;
                break;
            }
    if (!merged) l->pending.push_back(p);
    if (l->scheduled) return;
    l->scheduled = true;
    l->retain();
    const double wait = l->lastDelivery + l->intervalSec - qpcore::monotonicSeconds();
    qpcore::runLoopPost(l->loop, deliver, l, wait > 0 ? wait : 0);
}

// Queues e on every registration that wants it except the sender's own.
void notify(QPListener* sender, void* senderObject, const AudioUnitEvent& e, bool readValues,
            AudioUnitParameterValue value) {
    struct Target {
        QPListener* listener;
        void* object;
        AudioUnitEvent event;
    };
    std::vector<Target> targets;
    {
        Listeners& all = listeners();
        std::lock_guard<std::mutex> lock(all.mu);
        for (const Registration& r : all.registrations) {
            if (r.listener == sender && r.object == senderObject) continue;
            AudioUnitEvent delivered;
            if (!wants(r, e, &delivered)) continue;
            r.listener->retain();
            targets.push_back({r.listener, r.object, delivered});
        }
    }
    const UInt64 now = hostTimeNs();
    for (const Target& t : targets) {
        // Values are read unlocked: the read calls into the plug-in.
        AudioUnitParameterValue v = value;
        if (readValues && isParameterEvent(t.event.mEventType)) v = currentValue(t.event.mArgument.mParameter, value);
        enqueue(t.listener, {t.event, t.object, v, now});
        t.listener->release();
    }
}

OSStatus create(AUParameterListenerProc paramProc, AUEventListenerProc eventProc, void* userData,
                CFRunLoopRef runLoop, Float32 interval, AUEventListenerRef* out) {
    if (!out || (!paramProc && !eventProc)) return kAudio_ParamError;
    auto* l = new QPListener;
    l->paramProc = paramProc;
    l->eventProc = eventProc;
    l->userData = userData;
    l->loop = static_cast<CFRunLoopRef>(const_cast<void*>(CFRetain(runLoop ? runLoop : CFRunLoopGetMain())));
    l->intervalSec = interval > 0 ? double(interval) : 0;
    Listeners& all = listeners();
    std::lock_guard<std::mutex> lock(all.mu);
    all.live.insert(l);
    *out = l;
    return noErr;
}

OSStatus addRegistration(QPListener* l, void* object, const AudioUnitEvent& e) {
    Listeners& all = listeners();
    std::lock_guard<std::mutex> lock(all.mu);
    if (!l || !all.live.count(l)) return kAudio_ParamError;
    all.registrations.push_back({l, object, e});
    return noErr;
}

OSStatus removeRegistration(QPListener* l, void* object, const AudioUnitEvent& e) {
    Listeners& all = listeners();
    std::lock_guard<std::mutex> lock(all.mu);
    if (!l || !all.live.count(l)) return kAudio_ParamError;
    auto& v = all.registrations;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const Registration& r) { return sameRegistration(r, l, object, e); }),
            v.end());
    return noErr;
}

AudioUnitEvent valueChange(const AudioUnitParameter& p) {
    AudioUnitEvent e{};
    e.mEventType = kAudioUnitEvent_ParameterValueChange;
    e.mArgument.mParameter = p;
    return e;
}

}  // namespace

extern "C" {

OSStatus AUListenerCreate(AUParameterListenerProc inProc, void* inUserData, CFRunLoopRef inRunLoop,
                          CFStringRef, Float32 inNotificationInterval, AUParameterListenerRef* outListener) {
    if (!inProc) return kAudio_ParamError;
    return create(inProc, nullptr, inUserData, inRunLoop, inNotificationInterval, outListener);
}

OSStatus AUEventListenerCreate(AUEventListenerProc inProc, void* inUserData, CFRunLoopRef inRunLoop,
                               CFStringRef, Float32 inNotificationInterval, Float32,
                               AUEventListenerRef* outListener) {
    if (!inProc) return kAudio_ParamError;
    return create(nullptr, inProc, inUserData, inRunLoop, inNotificationInterval, outListener);
}

OSStatus AUListenerDispose(AUParameterListenerRef inListener) {
    {
        Listeners& all = listeners();
        std::lock_guard<std::mutex> lock(all.mu);
        if (!inListener || !all.live.erase(inListener)) return kAudio_ParamError;
        auto& v = all.registrations;
        v.erase(std::remove_if(v.begin(), v.end(), [&](const Registration& r) { return r.listener == inListener; }),
                v.end());
    }
    {
        // Waits for a delivery running on another thread; re-entrant from
        // inside the listener's own procedure.
        std::lock_guard<std::recursive_mutex> calling(inListener->callMu);
        std::lock_guard<std::mutex> lock(inListener->mu);
        inListener->disposed = true;
        inListener->pending.clear();
    }
    inListener->release();  // a scheduled delivery keeps it until it has run
    return noErr;
}

OSStatus AUListenerAddParameter(AUParameterListenerRef inListener, void* inObject,
                                const AudioUnitParameter* inParameter) {
    if (!inParameter) return kAudio_ParamError;
    return addRegistration(inListener, inObject, valueChange(*inParameter));
}

OSStatus AUListenerRemoveParameter(AUParameterListenerRef inListener, void* inObject,
                                   const AudioUnitParameter* inParameter) {
    if (!inParameter) return kAudio_ParamError;
    return removeRegistration(inListener, inObject, valueChange(*inParameter));
}

OSStatus AUEventListenerAddEventType(AUEventListenerRef inListener, void* inObject, const AudioUnitEvent* inEvent) {
    if (!inEvent || inEvent->mEventType > kAudioUnitEvent_PropertyChange) return kAudio_ParamError;
    return addRegistration(inListener, inObject, *inEvent);
}

OSStatus AUEventListenerRemoveEventType(AUEventListenerRef inListener, void* inObject,
                                        const AudioUnitEvent* inEvent) {
    if (!inEvent) return kAudio_ParamError;
    return removeRegistration(inListener, inObject, *inEvent);
}

OSStatus AUParameterSet(AUParameterListenerRef inSendingListener, void* inSendingObject,
                        const AudioUnitParameter* inParameter, AudioUnitParameterValue inValue,
                        UInt32 inBufferOffsetInFrames) {
    if (!inParameter) return kAudio_ParamError;
    const OSStatus status = AudioUnitSetParameter(inParameter->mAudioUnit, inParameter->mParameterID,
                                                  inParameter->mScope, inParameter->mElement, inValue,
                                                  inBufferOffsetInFrames);
    if (status != noErr) return status;
    // The unit may have conformed the value: listeners get what it holds.
    notify(inSendingListener, inSendingObject, valueChange(*inParameter), true, inValue);
    return noErr;
}

OSStatus AUParameterListenerNotify(AUParameterListenerRef inSendingListener, void* inSendingObject,
                                   const AudioUnitParameter* inParameter) {
    if (!inParameter) return kAudio_ParamError;
    notify(inSendingListener, inSendingObject, valueChange(*inParameter), true, 0);
    return noErr;
}

OSStatus AUEventListenerNotify(AUEventListenerRef inSendingListener, void* inSendingObject,
                               const AudioUnitEvent* inEvent) {
    if (!inEvent || inEvent->mEventType > kAudioUnitEvent_PropertyChange) return kAudio_ParamError;
    notify(inSendingListener, inSendingObject, *inEvent, true, 0);
    return noErr;
}

}  // extern "C"
