// The AudioUnit calls (audio_toolbox.h): each looks the handle up in the
// instance table (lock-free), asks the plug-in's Lookup for the selector's
// handler (AudioUnitRender takes the one the record keeps) and calls it with
// the plug-in's `self`. Nothing here allocates or locks, so AudioUnitRender
// may be called from a render thread.
#include "platform/audio_toolbox.h"
#include "platform/component_instances.h"

namespace {

// Runs one call through the plug-in. Proc is named by the caller, since it picks the handler's
// real signature, while Args are deduced and passed by value; a pointer argument therefore still
// lets the handler write into the caller's variable. The template stands outside the extern "C"
// block because a template cannot have C linkage. The handler's status is returned unchanged.
template <class Proc, class... Args>
OSStatus dispatch(AudioUnit unit, SInt16 selector, Args... args) {
    // A null handle is answered before the table is searched, so it gives kAudio_ParamError (-50),
    // while a non-null handle with no record gives badComponentInstance.
    if (!unit) return kAudio_ParamError;
    qpcore::InstanceRecord* record = qpcore::instanceRecord(unit);
    if (!record) return badComponentInstance;
    AudioComponentPlugInInterface* plugin = record->plugin;
    // Both a plug-in without a Lookup and a Lookup that returns null end as a null method, so the
    // caller sees one result for both: kAudio_UnimplementedError (-4).
    AudioComponentMethod method = plugin->Lookup ? plugin->Lookup(selector) : nullptr;
    if (!method) return kAudio_UnimplementedError;
    // The cast back to the exact procedure type must come before the call. Calling through the
    // variadic AudioComponentMethod would promote a Float32 argument to double, and some 64-bit
    // ABIs place variadic arguments elsewhere than named ones. The compiler cannot check the cast,
    // so each Proc has to match its selector.
    return reinterpret_cast<Proc>(method)(plugin, args...);
}

}  // namespace

extern "C" {

OSStatus AudioUnitInitialize(AudioUnit inUnit) {
    return dispatch<AudioUnitInitializeProc>(inUnit, kAudioUnitInitializeSelect);
}

OSStatus AudioUnitUninitialize(AudioUnit inUnit) {
    return dispatch<AudioUnitUninitializeProc>(inUnit, kAudioUnitUninitializeSelect);
}

OSStatus AudioUnitReset(AudioUnit inUnit, AudioUnitScope inScope, AudioUnitElement inElement) {
    return dispatch<AudioUnitResetProc>(inUnit, kAudioUnitResetSelect, inScope, inElement);
}

OSStatus AudioUnitGetPropertyInfo(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                                  AudioUnitElement inElement, UInt32* outDataSize, Boolean* outWritable) {
    return dispatch<AudioUnitGetPropertyInfoProc>(inUnit, kAudioUnitGetPropertyInfoSelect, inID, inScope,
                                                  inElement, outDataSize, outWritable);
}

OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, UInt32* ioDataSize) {
    return dispatch<AudioUnitGetPropertyProc>(inUnit, kAudioUnitGetPropertySelect, inID, inScope,
                                              inElement, outData, ioDataSize);
}

OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize) {
    return dispatch<AudioUnitSetPropertyProc>(inUnit, kAudioUnitSetPropertySelect, inID, inScope,
                                              inElement, inData, inDataSize);
}

OSStatus AudioUnitAddPropertyListener(AudioUnit inUnit, AudioUnitPropertyID inID,
                                      AudioUnitPropertyListenerProc inProc, void* inProcUserData) {
    // Tested before dispatch, so a null callback gives kAudio_ParamError even when the handle is
    // unknown, and the plug-in never gets a null listener to store.
    if (!inProc) return kAudio_ParamError;
    return dispatch<AudioUnitAddPropertyListenerProc>(inUnit, kAudioUnitAddPropertyListenerSelect, inID,
                                                      inProc, inProcUserData);
}

OSStatus AudioUnitRemovePropertyListener(AudioUnit inUnit, AudioUnitPropertyID inID,
                                         AudioUnitPropertyListenerProc inProc) {
    return dispatch<AudioUnitRemovePropertyListenerProc>(inUnit, kAudioUnitRemovePropertyListenerSelect,
                                                         inID, inProc);
}

OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit inUnit, AudioUnitPropertyID inID,
                                                     AudioUnitPropertyListenerProc inProc,
                                                     void* inProcUserData) {
    // Passes the user data along with the callback, so a plug-in can tell apart two registrations
    // of the same function; the plain remove call above gives it only the property and the
    // function.
    return dispatch<AudioUnitRemovePropertyListenerWithUserDataProc>(
        inUnit, kAudioUnitRemovePropertyListenerWithUserDataSelect, inID, inProc, inProcUserData);
}

OSStatus AudioUnitAddRenderNotify(AudioUnit inUnit, AURenderCallback inProc, void* inProcUserData) {
    if (!inProc) return kAudio_ParamError;
    return dispatch<AudioUnitAddRenderNotifyProc>(inUnit, kAudioUnitAddRenderNotifySelect, inProc,
                                                  inProcUserData);
}

OSStatus AudioUnitRemoveRenderNotify(AudioUnit inUnit, AURenderCallback inProc, void* inProcUserData) {
    return dispatch<AudioUnitRemoveRenderNotifyProc>(inUnit, kAudioUnitRemoveRenderNotifySelect, inProc,
                                                     inProcUserData);
}

OSStatus AudioUnitGetParameter(AudioUnit inUnit, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue* outValue) {
    // The handler reports the value only through this pointer, so null is refused here and the
    // plug-in's handler is not reached.
    if (!outValue) return kAudio_ParamError;
    return dispatch<AudioUnitGetParameterProc>(inUnit, kAudioUnitGetParameterSelect, inID, inScope,
                                               inElement, outValue);
}

OSStatus AudioUnitSetParameter(AudioUnit inUnit, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue inValue,
                               UInt32 inBufferOffsetInFrames) {
    return dispatch<AudioUnitSetParameterProc>(inUnit, kAudioUnitSetParameterSelect, inID, inScope,
                                               inElement, inValue, inBufferOffsetInFrames);
}

OSStatus AudioUnitScheduleParameters(AudioUnit inUnit, const AudioUnitParameterEvent* inParameterEvent,
                                     UInt32 inNumParamEvents) {
    // Null is refused only when events are promised: null with a count of 3 returns
    // kAudio_ParamError, while null with a count of 0 goes on to the plug-in as an empty list.
    if (!inParameterEvent && inNumParamEvents) return kAudio_ParamError;
    return dispatch<AudioUnitScheduleParametersProc>(inUnit, kAudioUnitScheduleParametersSelect,
                                                     inParameterEvent, inNumParamEvents);
}

// The render handler as the record holds it: the same handler the Lookup
// gives, without asking it on every render.
OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber,
                         UInt32 inNumberFrames, AudioBufferList* ioData) {
    if (!inUnit) return kAudio_ParamError;
    // Repeats the handle checks of dispatch by hand, because the handler comes from the record and
    // not from Lookup. The two paths must keep the same status codes: -50 for null,
    // badComponentInstance for an unknown handle, -4 for no handler.
    qpcore::InstanceRecord* record = qpcore::instanceRecord(inUnit);
    if (!record) return badComponentInstance;
    if (!record->render) return kAudio_UnimplementedError;
    // The stored pointer is untyped as far as the compiler is concerned, so it has to be the
    // handler for kAudioUnitRenderSelect of this same plug-in. The flags, time stamp and buffer
    // list are passed through unchecked.
    return reinterpret_cast<AudioUnitRenderProc>(record->render)(record->plugin, ioActionFlags, inTimeStamp,
                                                                 inOutputBusNumber, inNumberFrames, ioData);
}

}  // extern "C"
