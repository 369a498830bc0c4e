// AudioToolbox subset, host side: the component registry, instances and the
// AudioUnit calls, parameter listeners and event (gesture) notification.
//
// Registry: built on first use from the bundles in the folders of
// AUDIO_COMPONENT_PATH (colon-separated), ~/.local/lib/audio-components and
// /usr/local/lib/audio-components, each bundle registered by the
// AudioComponents array of its Contents/Info.plist; bundles and factories
// registered explicitly come first. A bundle's library is loaded once, on the
// first instance, and never unloaded. Instance handles are checked without a
// lock, so AudioUnitRender is as cheap as the plug-in's own render; every
// other call may take the registry's lock. A bad or disposed handle gets
// badComponentInstance, a selector without a handler kAudio_UnimplementedError.
//
// Listeners: deliveries run on the listener's run loop, never on the
// notifying thread, at most once per notification interval, value changes of
// one parameter coalesced to the latest. The unit in an AudioUnitParameter is
// only a key, except that AUParameterSet sets through it.
#pragma once

#include "platform/audio_unit_types.h"
#include "platform/cf_run_loop.h"

QP_EXTERN_C_BEGIN

// ---- Registry ------------------------------------------------------------

QP_EXPORT AudioComponent AudioComponentFindNext(AudioComponent inComponent,
                                                const AudioComponentDescription* inDesc);
QP_EXPORT UInt32 AudioComponentCount(const AudioComponentDescription* inDesc);
// The registered name, a new string.
QP_EXPORT OSStatus AudioComponentCopyName(AudioComponent inComponent, CFStringRef* outName);
QP_EXPORT OSStatus AudioComponentGetDescription(AudioComponent inComponent,
                                                AudioComponentDescription* outDesc);
QP_EXPORT OSStatus AudioComponentGetVersion(AudioComponent inComponent, UInt32* outVersion);
// Registers a factory of this process under desc (its flags are kept).
QP_EXPORT AudioComponent AudioComponentRegister(const AudioComponentDescription* inDesc,
                                                CFStringRef inName, UInt32 inVersion,
                                                AudioComponentFactoryFunction inFactory);

// Stand-in extension: registers the components of the bundle at bundlePath
// (a host's --component PATH), ahead of the search path. Returns noErr,
// kAudio_FileNotFoundError (no readable Contents/Info.plist) or
// kAudioUnitErr_InvalidFile (no usable AudioComponents entry).
QP_EXPORT OSStatus qpAudioComponentRegisterBundle(const char* bundlePath);

// Loads the bundle's library (once), calls the factory, then Open. On a
// failed Open the instance is closed and the error returned.
QP_EXPORT OSStatus AudioComponentInstanceNew(AudioComponent inComponent,
                                             AudioComponentInstance* outInstance);
// Close, then the handle is dead: later calls with it fail.
QP_EXPORT OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance);
QP_EXPORT AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance inInstance);

// ---- AudioUnit calls (dispatched through the plug-in's Lookup) -----------

QP_EXPORT OSStatus AudioUnitInitialize(AudioUnit inUnit);
QP_EXPORT OSStatus AudioUnitUninitialize(AudioUnit inUnit);
QP_EXPORT OSStatus AudioUnitReset(AudioUnit inUnit, AudioUnitScope inScope,
                                  AudioUnitElement inElement);
QP_EXPORT OSStatus AudioUnitGetPropertyInfo(AudioUnit inUnit, AudioUnitPropertyID inID,
                                            AudioUnitScope inScope, AudioUnitElement inElement,
                                            UInt32* outDataSize, Boolean* outWritable);
QP_EXPORT OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID,
                                        AudioUnitScope inScope, AudioUnitElement inElement,
                                        void* outData, UInt32* ioDataSize);
QP_EXPORT OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID,
                                        AudioUnitScope inScope, AudioUnitElement inElement,
                                        const void* inData, UInt32 inDataSize);
QP_EXPORT OSStatus AudioUnitAddPropertyListener(AudioUnit inUnit, AudioUnitPropertyID inID,
                                                AudioUnitPropertyListenerProc inProc,
                                                void* inProcUserData);
QP_EXPORT OSStatus AudioUnitRemovePropertyListener(AudioUnit inUnit, AudioUnitPropertyID inID,
                                                   AudioUnitPropertyListenerProc inProc);
QP_EXPORT OSStatus AudioUnitRemovePropertyListenerWithUserData(
    AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitPropertyListenerProc inProc,
    void* inProcUserData);
QP_EXPORT OSStatus AudioUnitAddRenderNotify(AudioUnit inUnit, AURenderCallback inProc,
                                            void* inProcUserData);
QP_EXPORT OSStatus AudioUnitRemoveRenderNotify(AudioUnit inUnit, AURenderCallback inProc,
                                               void* inProcUserData);
QP_EXPORT OSStatus AudioUnitGetParameter(AudioUnit inUnit, AudioUnitParameterID inID,
                                         AudioUnitScope inScope, AudioUnitElement inElement,
                                         AudioUnitParameterValue* outValue);
QP_EXPORT OSStatus AudioUnitSetParameter(AudioUnit inUnit, AudioUnitParameterID inID,
                                         AudioUnitScope inScope, AudioUnitElement inElement,
                                         AudioUnitParameterValue inValue,
                                         UInt32 inBufferOffsetInFrames);
QP_EXPORT OSStatus AudioUnitScheduleParameters(AudioUnit inUnit,
                                               const AudioUnitParameterEvent* inParameterEvent,
                                               UInt32 inNumParamEvents);
// Real-time safe: no lock, no allocation on the platform's side.
QP_EXPORT OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                                   const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber,
                                   UInt32 inNumberFrames, AudioBufferList* ioData);

// ---- Parameter listeners and events --------------------------------------

typedef struct QPListener* AUEventListenerRef;
typedef AUEventListenerRef AUParameterListenerRef;

typedef void (*AUParameterListenerProc)(void* inCallbackRefCon, void* inObject,
                                        const AudioUnitParameter* inParameter,
                                        AudioUnitParameterValue inValue);

typedef UInt32 AudioUnitEventType;
enum {
    kAudioUnitEvent_ParameterValueChange = 0,
    kAudioUnitEvent_BeginParameterChangeGesture = 1,
    kAudioUnitEvent_EndParameterChangeGesture = 2,
    kAudioUnitEvent_PropertyChange = 3,
};

typedef struct AudioUnitEvent {
    AudioUnitEventType mEventType;
    union {
        AudioUnitParameter mParameter;  // value change and gestures
        AudioUnitProperty mProperty;    // property change
    } mArgument;
} AudioUnitEvent;

typedef void (*AUEventListenerProc)(void* inCallbackRefCon, void* inObject,
                                    const AudioUnitEvent* inEvent, UInt64 inEventHostTime,
                                    AudioUnitParameterValue inParameterValue);

// A null run loop means the main run loop. The interval is in seconds.
QP_EXPORT OSStatus AUListenerCreate(AUParameterListenerProc inProc, void* inUserData,
                                    CFRunLoopRef inRunLoop, CFStringRef inRunLoopMode,
                                    Float32 inNotificationInterval,
                                    AUParameterListenerRef* outListener);
// After this returns on the listener's run-loop thread no call follows;
// pending deliveries are dropped.
QP_EXPORT OSStatus AUListenerDispose(AUParameterListenerRef inListener);
// inObject is handed back to the procedure for this registration.
QP_EXPORT OSStatus AUListenerAddParameter(AUParameterListenerRef inListener, void* inObject,
                                          const AudioUnitParameter* inParameter);
QP_EXPORT OSStatus AUListenerRemoveParameter(AUParameterListenerRef inListener, void* inObject,
                                             const AudioUnitParameter* inParameter);

// Sets the value through the unit (AudioUnitSetParameter), then tells every
// registration of that parameter except the sender's own (the registration
// of inSendingListener with inSendingObject). A failed set tells nobody.
QP_EXPORT OSStatus AUParameterSet(AUParameterListenerRef inSendingListener,
                                  void* inSendingObject, const AudioUnitParameter* inParameter,
                                  AudioUnitParameterValue inValue, UInt32 inBufferOffsetInFrames);
// Tells the registrations of the parameter (or, for parameter id
// kAUParameterListener_AnyParameter, of every parameter of the unit) that
// its value changed; the value delivered is the unit's current one.
QP_EXPORT OSStatus AUParameterListenerNotify(AUParameterListenerRef inSendingListener,
                                             void* inSendingObject,
                                             const AudioUnitParameter* inParameter);

// valueChangeGranularity is accepted and ignored: value changes are
// coalesced to the notification interval.
QP_EXPORT OSStatus AUEventListenerCreate(AUEventListenerProc inProc, void* inUserData,
                                         CFRunLoopRef inRunLoop, CFStringRef inRunLoopMode,
                                         Float32 inNotificationInterval,
                                         Float32 inValueChangeGranularity,
                                         AUEventListenerRef* outListener);
QP_EXPORT OSStatus AUEventListenerAddEventType(AUEventListenerRef inListener, void* inObject,
                                               const AudioUnitEvent* inEvent);
QP_EXPORT OSStatus AUEventListenerRemoveEventType(AUEventListenerRef inListener, void* inObject,
                                                  const AudioUnitEvent* inEvent);
// Gestures and value changes go to the registrations of that event type and
// parameter; property changes to those of that property.
QP_EXPORT OSStatus AUEventListenerNotify(AUEventListenerRef inSendingListener,
                                         void* inSendingObject, const AudioUnitEvent* inEvent);

QP_EXTERN_C_END
