/*
 * Implements an in-process effect component whose parameters and meter snapshots a test controls.
 * StubUnit opens an instance through the component interface and also keeps a direct pointer to
 * the state behind it. Parameter access takes the host's route through the lookup table, while
 * queueing, forced failure and the read count touch the state directly.
 */
#include "stub_unit.h"

#include <cstring>

#include "editor/quelm_view.h"
#include "platform/cf_values.h"
#include "shell/param_table.h"

namespace {

struct StubState {
    AudioComponentPlugInInterface iface;  // first: the host sees this
    float params[kParamCount];
    std::deque<StubSnapshot> pending;
    bool fail = false;
    int reads = 0;
};

// Carries the new state from stubFactory to the StubUnit constructor. Each new instance overwrites
// it, so it must be read straight after the instance is made.
StubState* gLastMade = nullptr;

// The self pointer is the address of iface that stubFactory returned; the cast holds only while
// iface stays the first member.
StubState* state(void* self) { return static_cast<StubState*>(self); }

OSStatus stubOpen(void*, AudioComponentInstance) { return noErr; }
OSStatus stubClose(void* self) {
    // The instance owns its state, so StubUnit's self_ is only borrowed and dies with the
    // instance.
    delete state(self);
    return noErr;
}

OSStatus stubGetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                          AudioUnitElement, AudioUnitParameterValue* out) {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    // Ids are unsigned, so a negative id cast by a caller turns huge and is refused here too.
    if (id >= AudioUnitParameterID(kParamCount)) return kAudioUnitErr_InvalidParameter;
    *out = state(self)->params[id];
    return noErr;
}

OSStatus stubSetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                          AudioUnitElement, AudioUnitParameterValue value, UInt32) {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (id >= AudioUnitParameterID(kParamCount)) return kAudioUnitErr_InvalidParameter;
    state(self)->params[id] = conformValue(int32_t(id), value);
    return noErr;
}

OSStatus stubGetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement,
                         void* data, UInt32* size) {
    StubState* s = state(self);
    // Refused before the counter and the queue are touched, so a forced failure neither counts as
    // a read nor uses up a snapshot.
    if (id != kMeterSnapshotProperty || s->fail) return kAudioUnitErr_InvalidProperty;
    if (!size) return kAudio_ParamError;
    constexpr UInt32 bytes = sizeof(float) * kMeterSnapshotFloats;
    // A null buffer asks for the size only and leaves the queue alone.
    if (!data) {
        *size = bytes;
        return noErr;
    }
    if (*size < bytes) return kAudioUnitErr_InvalidPropertyValue;
    ++s->reads;
    // Starts as all zeros, which is what an empty queue delivers. The copy below needs
    // kMeterSnapshotFloats to be no more than the 18 slots.
    StubSnapshot snap;
    if (!s->pending.empty()) {
        snap = s->pending.front();
        s->pending.pop_front();
    }
    std::memcpy(data, snap.slots.data(), bytes);
    *size = bytes;
    return noErr;
}

AudioComponentMethod stubLookup(SInt16 selector) {
    switch (selector) {
        case kAudioUnitGetParameterSelect: return reinterpret_cast<AudioComponentMethod>(stubGetParameter);
        case kAudioUnitSetParameterSelect: return reinterpret_cast<AudioComponentMethod>(stubSetParameter);
        case kAudioUnitGetPropertySelect: return reinterpret_cast<AudioComponentMethod>(stubGetProperty);
        default: return nullptr;
    }
}

AudioComponentPlugInInterface* stubFactory(const AudioComponentDescription*) {
    auto* s = new StubState{};
    s->iface = {stubOpen, stubClose, stubLookup, nullptr};
    for (int i = 0; i < kParamCount; ++i) s->params[i] = kParams[i].defaultValue;
    gLastMade = s;
    return &s->iface;
}

AudioComponent stubComponent() {
    static const AudioComponentDescription desc = {kAudioUnitType_Effect, 0x5374624Du /* StbM */,
                                                   0x51747374u /* Qtst */, 0, 0};
    static AudioComponent comp =
        AudioComponentRegister(&desc, CFSTR("Quelm Tests: Editor stub"), 1, stubFactory);
    return comp;
}

}  // namespace

StubUnit::StubUnit() {
    // The factory runs inside InstanceNew: the state it made is this one's.
    AudioComponentInstanceNew(stubComponent(), &unit_);
    self_ = gLastMade;
}

StubUnit::~StubUnit() { AudioComponentInstanceDispose(unit_); }

void StubUnit::queue(const StubSnapshot& s) { static_cast<StubState*>(self_)->pending.push_back(s); }

void StubUnit::failSnapshots(bool fail) { static_cast<StubState*>(self_)->fail = fail; }

int StubUnit::snapshotReads() const { return static_cast<StubState*>(self_)->reads; }

float StubUnit::param(int id) const {
    AudioUnitParameterValue v = 0;
    AudioUnitGetParameter(unit_, AudioUnitParameterID(id), kAudioUnitScope_Global, 0, &v);
    return v;
}

void StubUnit::setParam(int id, float v) {
    AudioUnitSetParameter(unit_, AudioUnitParameterID(id), kAudioUnitScope_Global, 0, v, 0);
}
