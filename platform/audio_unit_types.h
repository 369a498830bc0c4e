// Audio Unit version 2 data types of the stand-in: component descriptions,
// the plug-in interface and its selector procedures, buffers, time stamps,
// stream descriptions, parameter records and events, render callbacks,
// connections, host callbacks, channel pairs, presets, the Cocoa view record,
// scopes, flags, property ids and status codes, in the platform's 64-bit
// layouts (checked by the static_asserts at the end).
//
// Plain declarations: nothing here allocates, and every record is copied by
// value between host and plug-in.
#pragma once

#include "platform/cf_base.h"

// ---- Components ----------------------------------------------------------

// Zero fields of a search description match anything.
typedef struct AudioComponentDescription {
    OSType componentType;          // 'aufx' for an effect
    OSType componentSubType;
    OSType componentManufacturer;
    UInt32 componentFlags;
    UInt32 componentFlagsMask;
} AudioComponentDescription;

// A pointer to a struct that is only declared here, so users can hold and compare it but not look
// inside. It is a different type from the instance handle below, so the compiler rejects one in
// place of the other.
typedef struct QPComponent* AudioComponent;
typedef struct QPComponentInstance* AudioComponentInstance;
// A plain alias: the same handle serves the component calls and the AudioUnit calls without a
// cast.
typedef AudioComponentInstance AudioUnit;

// Every selector handler takes the plug-in's `self` first; the rest of its
// arguments follow the selector's procedure shape below.
typedef OSStatus (*AudioComponentMethod)(void* self, ...);

// The AudioUnit calls pass the address of this struct itself as `self`. A plug-in with state of
// its own therefore keeps this struct at the start of its larger object and casts `self` back to
// that object. Member order is part of the binary interface.
typedef struct AudioComponentPlugInInterface {
    // Gives the plug-in its own handle, which it needs later as the inUnit argument when it calls
    // property listeners.
    OSStatus (*Open)(void* self, AudioComponentInstance mInstance);
    OSStatus (*Close)(void* self);
    // Takes no `self`, so the answer depends on the selector and not on an instance argument. The
    // result must be cast to the selector's own procedure type before it is called.
    AudioComponentMethod (*Lookup)(SInt16 selector);  // null: not supported
    void* reserved;
} AudioComponentPlugInInterface;

// The bundle's exported factory: one new plug-in instance per call.
typedef AudioComponentPlugInInterface* (*AudioComponentFactoryFunction)(
    const AudioComponentDescription* inDesc);

// Four-character codes with the first character in the highest byte: 'a' 0x61, 'u' 0x75, 'f' 0x66,
// 'x' 0x78 give 0x61756678. They are written as numbers because the value of a multi-character
// literal is left to the compiler.
enum {
    kAudioUnitType_Effect = 0x61756678,  // 'aufx'
    kAudioUnitType_Output = 0x61756f75,  // 'auou'
    kAudioUnitType_MusicDevice = 0x61756d75,  // 'aumu'
};

// ---- Scalars -------------------------------------------------------------

typedef UInt32 AudioUnitPropertyID;
// This and the other UInt32 aliases are one type to the compiler, so swapped scope, element or id
// arguments compile without a warning. Their order in each call has to be checked by eye.
typedef UInt32 AudioUnitScope;
typedef UInt32 AudioUnitElement;
typedef UInt32 AudioUnitParameterID;
typedef Float32 AudioUnitParameterValue;
typedef UInt32 AudioUnitParameterUnit;
typedef UInt32 AudioUnitParameterOptions;
typedef UInt32 AudioUnitRenderActionFlags;
typedef UInt32 AUParameterEventType;
typedef UInt32 AudioFormatID;
typedef UInt32 AudioFormatFlags;

// A scope is read together with an element number: in the input and output scopes the element is
// the bus index, while global settings use element 0.
enum {
    kAudioUnitScope_Global = 0,
    kAudioUnitScope_Input = 1,
    kAudioUnitScope_Output = 2,
};

// ---- Buffers and time ----------------------------------------------------

typedef struct AudioBuffer {
    // Channels interleaved within this one buffer, so 1 when every channel has a buffer of its
    // own.
    UInt32 mNumberChannels;
    // Bytes, not frames: 512 frames of mono Float32 take 2048, and the same frames as interleaved
    // stereo take 4096.
    UInt32 mDataByteSize;
    void* mData;
} AudioBuffer;

// Variable length: room for mNumberBuffers entries is the allocator's job.
typedef struct AudioBufferList {
    UInt32 mNumberBuffers;
    // Declared with one entry but indexed up to mNumberBuffers. The size to allocate is
    // offsetof(AudioBufferList, mBuffers) plus 16 per buffer: 8 + 2 * 16 = 40 bytes for two, where
    // sizeof gives only 24. Copying the struct by plain assignment carries over just the first
    // buffer.
    AudioBuffer mBuffers[1];
} AudioBufferList;

typedef struct SMPTETime {
    SInt16 mSubframes;
    SInt16 mSubframeDivisor;
    UInt32 mCounter;
    UInt32 mType;
    UInt32 mFlags;
    SInt16 mHours;
    SInt16 mMinutes;
    SInt16 mSeconds;
    SInt16 mFrames;
} SMPTETime;

typedef struct AudioTimeStamp {
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    SMPTETime mSMPTETime;
    // A reader has to test the matching bit before it uses a field, because a field without its
    // bit holds no meaningful value. A stamp with sample time and host time has the flags 1 | 2 =
    // 3.
    UInt32 mFlags;  // which of the fields above are valid
    UInt32 mReserved;
} AudioTimeStamp;

enum {
    kAudioTimeStampSampleTimeValid = 1u << 0,
    kAudioTimeStampHostTimeValid = 1u << 1,
    kAudioTimeStampRateScalarValid = 1u << 2,
    kAudioTimeStampWordClockTimeValid = 1u << 3,
    kAudioTimeStampSMPTETimeValid = 1u << 4,
};

// ---- Stream formats ------------------------------------------------------

typedef struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    AudioFormatID mFormatID;
    AudioFormatFlags mFormatFlags;
    // For linear PCM a packet is one frame, so mFramesPerPacket is 1 and this equals
    // mBytesPerFrame.
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    // With the non-interleaved flag this counts a single channel, because each buffer carries one:
    // stereo Float32 has 4 here with mChannelsPerFrame 2. Interleaved stereo Float32 has 8.
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
} AudioStreamBasicDescription;

enum {
    kAudioFormatLinearPCM = 0x6c70636d,  // 'lpcm'
};

// Bits to be combined with OR. The packed float constant at the end is 1 | 8 = 9; the value 41 is
// reached once the non-interleaved bit, 32, is added as well. The big-endian bit stays clear for
// samples in little-endian order.
enum {
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsBigEndian = 1u << 1,
    kAudioFormatFlagIsSignedInteger = 1u << 2,
    kAudioFormatFlagIsPacked = 1u << 3,
    kAudioFormatFlagIsAlignedHigh = 1u << 4,
    kAudioFormatFlagIsNonInterleaved = 1u << 5,
    kAudioFormatFlagIsNonMixable = 1u << 6,
    // Float, packed, one buffer per channel: 41.
    kAudioFormatFlagsNativeFloatPacked = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
};

// ---- Parameters ----------------------------------------------------------

typedef struct AudioUnitParameterInfo {
    // Holds at most 51 bytes of text plus the terminator. A longer UTF-8 name has to be cut
    // between characters, since a cut inside a multi-byte sequence leaves invalid text.
    char name[52];                // UTF-8, always terminated
    CFStringRef unitName;         // for kAudioUnitParameterUnit_CustomUnit
    UInt32 clumpID;
    // Read only when the HasCFNameString bit is set in flags. Whether the reader must also release
    // it is decided by the CFNameRelease bit, so the string and both bits have to be set together.
    CFStringRef cfNameString;     // with kAudioUnitParameterFlag_HasCFNameString
    AudioUnitParameterUnit unit;
    AudioUnitParameterValue minValue;
    AudioUnitParameterValue maxValue;
    AudioUnitParameterValue defaultValue;
    AudioUnitParameterOptions flags;
} AudioUnitParameterInfo;

// These numbers cross the boundary between host and plug-in inside AudioUnitParameterInfo, so they
// are fixed values and must not be renumbered.
enum {
    kAudioUnitParameterUnit_Generic = 0,
    kAudioUnitParameterUnit_Indexed = 1,
    kAudioUnitParameterUnit_Boolean = 2,
    kAudioUnitParameterUnit_Percent = 3,
    kAudioUnitParameterUnit_Seconds = 4,
    kAudioUnitParameterUnit_SampleFrames = 5,
    kAudioUnitParameterUnit_Phase = 6,
    kAudioUnitParameterUnit_Rate = 7,
    kAudioUnitParameterUnit_Hertz = 8,
    kAudioUnitParameterUnit_Cents = 9,
    kAudioUnitParameterUnit_RelativeSemiTones = 10,
    kAudioUnitParameterUnit_MIDINoteNumber = 11,
    kAudioUnitParameterUnit_MIDIController = 12,
    kAudioUnitParameterUnit_Decibels = 13,
    kAudioUnitParameterUnit_LinearGain = 14,
    kAudioUnitParameterUnit_Degrees = 15,
    kAudioUnitParameterUnit_EqualPowerCrossfade = 16,
    kAudioUnitParameterUnit_MixerFaderCurve1 = 17,
    kAudioUnitParameterUnit_Pan = 18,
    kAudioUnitParameterUnit_Meters = 19,
    kAudioUnitParameterUnit_AbsoluteCents = 20,
    kAudioUnitParameterUnit_Octaves = 21,
    kAudioUnitParameterUnit_BPM = 22,
    kAudioUnitParameterUnit_Beats = 23,
    kAudioUnitParameterUnit_Milliseconds = 24,
    kAudioUnitParameterUnit_Ratio = 25,
    kAudioUnitParameterUnit_CustomUnit = 26,
};

enum {
    // Hands over one reference with each query. A plug-in that sets it must supply a retained
    // string every time, otherwise the host releases a reference it was not given; a host that
    // ignores it leaks the string.
    kAudioUnitParameterFlag_CFNameRelease = 1u << 4,  // the host releases cfNameString
    kAudioUnitParameterFlag_IsHighResolution = 1u << 23,
    kAudioUnitParameterFlag_NonRealTime = 1u << 24,
    kAudioUnitParameterFlag_CanRamp = 1u << 25,
    kAudioUnitParameterFlag_ExpertMode = 1u << 26,
    kAudioUnitParameterFlag_HasCFNameString = 1u << 27,
    kAudioUnitParameterFlag_IsGlobalMeta = 1u << 28,
    kAudioUnitParameterFlag_IsElementMeta = 1u << 29,
    kAudioUnitParameterFlag_IsReadable = 1u << 30,
};
// Bit 31 does not fit a C enumerator.
#define kAudioUnitParameterFlag_IsWritable ((AudioUnitParameterOptions)0x80000000u)

enum {
    kParameterEvent_Immediate = 1,
    kParameterEvent_Ramped = 2,
};

// A tagged record: eventType says which union member is valid, and it must be read first. The
// members overlap, so reading an immediate event as a ramp would take the bits of its Float32
// value for durationInFrames.
typedef struct AudioUnitParameterEvent {
    AudioUnitScope scope;
    AudioUnitElement element;
    AudioUnitParameterID parameter;
    AUParameterEventType eventType;
    union {
        struct {
            // Signed, unlike the immediate offset, so a ramp can begin before the current buffer.
            // With an offset of -256 and a duration of 1024, frame 0 is already a quarter through:
            // from 0.0 to 1.0 the value there is 0.25.
            SInt32 startBufferOffset;
            UInt32 durationInFrames;
            AudioUnitParameterValue startValue;
            AudioUnitParameterValue endValue;
        } ramp;
        struct {
            UInt32 bufferOffset;
            AudioUnitParameterValue value;
        } immediate;
    } eventValues;
} AudioUnitParameterEvent;

// Names one parameter of one unit; the unit is used as a key by listeners.
typedef struct AudioUnitParameter {
    // The handle and three 32-bit numbers fill 20 bytes, and alignment pads the struct to 24.
    // Compare keys field by field; memcmp would also compare the padding, whose content is
    // unspecified.
    AudioUnit mAudioUnit;
    AudioUnitParameterID mParameterID;
    AudioUnitScope mScope;
    AudioUnitElement mElement;
} AudioUnitParameter;

// Same shape as AudioUnitParameter but a separate type, so a property address cannot be passed by
// mistake where a parameter address is expected.
typedef struct AudioUnitProperty {
    AudioUnit mAudioUnit;
    AudioUnitPropertyID mPropertyID;
    AudioUnitScope mScope;
    AudioUnitElement mElement;
} AudioUnitProperty;

// Parameter id meaning "every parameter of the unit" in notifications.
#define kAUParameterListener_AnyParameter 0xFFFFFFFFu

// Property 33: the value text of one parameter value.
typedef struct AudioUnitParameterStringFromValue {
    // Filled in by the caller together with inValue before the property is read, so the buffer
    // given to AudioUnitGetProperty is input as well as output. Clearing it first would lose the
    // question.
    AudioUnitParameterID inParamID;
    const AudioUnitParameterValue* inValue;  // null: the current value
    CFStringRef outString;                   // new string, released by the caller
} AudioUnitParameterStringFromValue;

// ---- Rendering, connections, host callbacks ------------------------------

typedef OSStatus (*AURenderCallback)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                     const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber,
                                     UInt32 inNumberFrames, AudioBufferList* ioData);

// The two fields belong together: inputProcRefCon is handed back as the callback's first argument
// and is the callback's only link to its owner's state. What it points to must outlive the
// registration.
typedef struct AURenderCallbackStruct {
    AURenderCallback inputProc;
    void* inputProcRefCon;
} AURenderCallbackStruct;

// Bits passed through ioActionFlags. A render notification is called both before and after a
// render, so it has to test PreRender (4) or PostRender (8); one that tests neither does its work
// twice per render.
enum {
    kAudioUnitRenderAction_PreRender = 1u << 2,
    kAudioUnitRenderAction_PostRender = 1u << 3,
    kAudioUnitRenderAction_OutputIsSilence = 1u << 4,
    kAudioOfflineUnitRenderAction_Preflight = 1u << 5,
    kAudioOfflineUnitRenderAction_Render = 1u << 6,
    kAudioOfflineUnitRenderAction_Complete = 1u << 7,
    kAudioUnitRenderAction_PostRenderError = 1u << 8,
    kAudioUnitRenderAction_DoNotCheckRenderArgs = 1u << 9,
};

// Names only the source unit. The destination is the unit on which
// kAudioUnitProperty_MakeConnection is set, and destInputNumber is one of that unit's input buses.
typedef struct AudioUnitConnection {
    AudioUnit sourceAudioUnit;
    UInt32 sourceOutputNumber;
    UInt32 destInputNumber;
} AudioUnitConnection;

// This and the next three types run from plug-in to host: the plug-in calls them with the
// hostUserData from HostCallbackInfo, and the answers come back through the out pointers.
typedef OSStatus (*HostCallback_GetBeatAndTempo)(void* inHostUserData, Float64* outCurrentBeat,
                                                 Float64* outCurrentTempo);
typedef OSStatus (*HostCallback_GetMusicalTimeLocation)(void* inHostUserData,
                                                        UInt32* outDeltaSampleOffsetToNextBeat,
                                                        Float32* outTimeSig_Numerator,
                                                        UInt32* outTimeSig_Denominator,
                                                        Float64* outCurrentMeasureDownBeat);
typedef OSStatus (*HostCallback_GetTransportState)(void* inHostUserData, Boolean* outIsPlaying,
                                                   Boolean* outTransportStateChanged,
                                                   Float64* outCurrentSampleInTimeLine,
                                                   Boolean* outIsCycling,
                                                   Float64* outCycleStartBeat,
                                                   Float64* outCycleEndBeat);
// Not interchangeable with the shorter form above: outIsRecording sits in third place and shifts
// every later argument, so a function cast to the wrong type would write through the wrong
// pointers.
typedef OSStatus (*HostCallback_GetTransportState2)(void* inHostUserData, Boolean* outIsPlaying,
                                                    Boolean* outIsRecording,
                                                    Boolean* outTransportStateChanged,
                                                    Float64* outCurrentSampleInTimeLine,
                                                    Boolean* outIsCycling,
                                                    Float64* outCycleStartBeat,
                                                    Float64* outCycleEndBeat);

// A host may leave out callbacks it does not offer, so a plug-in tests each pointer for null
// before calling it and needs its own fallback values.
typedef struct HostCallbackInfo {
    void* hostUserData;
    HostCallback_GetBeatAndTempo beatAndTempoProc;
    HostCallback_GetMusicalTimeLocation musicalTimeLocationProc;
    HostCallback_GetTransportState transportStateProc;
    HostCallback_GetTransportState2 transportStateProc2;
} HostCallbackInfo;

// ---- Channels, presets, views --------------------------------------------

// One supported (input, output) channel-count pair; -1 means any.
typedef struct AUChannelInfo {
    // Signed so that it can hold -1. The property returns a bare array of these 4-byte pairs, so
    // the count follows from the size: {1,1}, {1,2}, {2,2} take 12 bytes, and 12 / 4 = 3.
    SInt16 inChannels;
    SInt16 outChannels;
} AUChannelInfo;

typedef struct AUPreset {
    // A negative number does not identify a preset by itself, so user presets are told apart by
    // presetName. Four bytes of padding follow, which puts the name at offset 8.
    SInt32 presetNumber;     // < 0: a user preset
    CFStringRef presetName;
} AUPreset;

typedef struct AudioUnitCocoaViewInfo {
    CFURLRef mCocoaAUViewBundleLocation;
    // Grows past the declared single entry. The number of views follows from the property's size:
    // (size - 8) / 8, so 16 bytes mean one view and 32 mean three.
    CFStringRef mCocoaAUViewClass[1];  // factory class names, one per view
} AudioUnitCocoaViewInfo;

// Keys of the ClassInfo dictionary (an .aupreset file is its XML form).
#define kAUPresetVersionKey "version"
// These keys are narrow C string literals, not CFStringRefs, so they have to be converted before
// they can be used as keys in a CFDictionary.
#define kAUPresetTypeKey "type"
#define kAUPresetSubtypeKey "subtype"
#define kAUPresetManufacturerKey "manufacturer"
#define kAUPresetDataKey "data"
#define kAUPresetNameKey "name"
#define kAUPresetRenderQualityKey "render-quality"
#define kAUPresetCPULoadKey "cpu-load"
#define kAUPresetElementNameKey "element-name"
#define kAUPresetPartKey "part"

// ---- Properties ----------------------------------------------------------

enum {
    // The id decides the type behind the untyped data pointer, for example
    // AudioStreamBasicDescription for StreamFormat and AUPreset for PresentPreset. The compiler
    // cannot check the pairing; only the byte size passed with the data can be compared.
    kAudioUnitProperty_ClassInfo = 0,
    kAudioUnitProperty_MakeConnection = 1,
    kAudioUnitProperty_SampleRate = 2,
    kAudioUnitProperty_ParameterList = 3,
    kAudioUnitProperty_ParameterInfo = 4,
    kAudioUnitProperty_StreamFormat = 8,
    kAudioUnitProperty_ElementCount = 11,
    // A Float64 in seconds, not in samples: 480 samples at 48000 Hz are reported as 0.01, so the
    // value changes with the sample rate. TailTime uses the same unit.
    kAudioUnitProperty_Latency = 12,
    kAudioUnitProperty_SupportedNumChannels = 13,
    // The upper bound for inNumberFrames in one render. A unit sizes its buffers by it, and a
    // larger render request is answered with kAudioUnitErr_TooManyFramesToProcess.
    kAudioUnitProperty_MaximumFramesPerSlice = 14,
    kAudioUnitProperty_ParameterValueStrings = 16,
    kAudioUnitProperty_AudioChannelLayout = 19,
    kAudioUnitProperty_TailTime = 20,
    kAudioUnitProperty_BypassEffect = 21,
    kAudioUnitProperty_LastRenderError = 22,
    kAudioUnitProperty_SetRenderCallback = 23,
    kAudioUnitProperty_FactoryPresets = 24,
    kAudioUnitProperty_RenderQuality = 26,
    kAudioUnitProperty_HostCallbacks = 27,
    kAudioUnitProperty_InPlaceProcessing = 29,
    kAudioUnitProperty_ElementName = 30,
    kAudioUnitProperty_CocoaUI = 31,
    kAudioUnitProperty_SupportedChannelLayoutTags = 32,
    kAudioUnitProperty_ParameterStringFromValue = 33,
    kAudioUnitProperty_PresentPreset = 36,
};

// ---- Selectors and their procedure shapes --------------------------------

enum {
    // Each selector belongs to exactly one procedure type below. dispatch joins the two with a
    // cast, so a wrong pair compiles and then calls the handler with the wrong arguments. The
    // numbers have gaps (8, 12 and 13 are not defined here) and must stay as they are, since
    // plug-ins switch on them.
    kAudioUnitInitializeSelect = 1,
    kAudioUnitUninitializeSelect = 2,
    kAudioUnitGetPropertyInfoSelect = 3,
    kAudioUnitGetPropertySelect = 4,
    kAudioUnitSetPropertySelect = 5,
    kAudioUnitGetParameterSelect = 6,
    kAudioUnitSetParameterSelect = 7,
    kAudioUnitResetSelect = 9,
    kAudioUnitAddPropertyListenerSelect = 10,
    kAudioUnitRemovePropertyListenerSelect = 11,
    kAudioUnitRenderSelect = 14,
    kAudioUnitAddRenderNotifySelect = 15,
    kAudioUnitRemoveRenderNotifySelect = 16,
    kAudioUnitScheduleParametersSelect = 17,
    kAudioUnitRemovePropertyListenerWithUserDataSelect = 18,
};

// Returns nothing, so a listener cannot refuse or undo a change. It gets only the address of the
// property and has to read the new value itself.
typedef void (*AudioUnitPropertyListenerProc)(void* inRefCon, AudioUnit inUnit,
                                              AudioUnitPropertyID inID, AudioUnitScope inScope,
                                              AudioUnitElement inElement);

// From here on, each type is the signature of the matching AudioUnit call with the unit handle
// replaced by `self`. A change to one side has to be made on the other too.
typedef OSStatus (*AudioUnitInitializeProc)(void* self);
typedef OSStatus (*AudioUnitUninitializeProc)(void* self);
typedef OSStatus (*AudioUnitGetPropertyInfoProc)(void* self, AudioUnitPropertyID prop,
                                                 AudioUnitScope scope, AudioUnitElement elem,
                                                 UInt32* outDataSize, Boolean* outWritable);
typedef OSStatus (*AudioUnitGetPropertyProc)(void* self, AudioUnitPropertyID inID,
                                             AudioUnitScope inScope, AudioUnitElement inElement,
                                             void* outData, UInt32* ioDataSize);
typedef OSStatus (*AudioUnitSetPropertyProc)(void* self, AudioUnitPropertyID inID,
                                             AudioUnitScope inScope, AudioUnitElement inElement,
                                             const void* inData, UInt32 inDataSize);
typedef OSStatus (*AudioUnitGetParameterProc)(void* self, AudioUnitParameterID inID,
                                              AudioUnitScope inScope, AudioUnitElement inElement,
                                              AudioUnitParameterValue* outValue);
// inValue is a true Float32 here. This is the case that shows why the handler must be called
// through this type: through `...` it would arrive as a double.
typedef OSStatus (*AudioUnitSetParameterProc)(void* self, AudioUnitParameterID inID,
                                              AudioUnitScope inScope, AudioUnitElement inElement,
                                              AudioUnitParameterValue inValue,
                                              UInt32 inBufferOffsetInFrames);
typedef OSStatus (*AudioUnitResetProc)(void* self, AudioUnitScope inScope,
                                       AudioUnitElement inElement);
typedef OSStatus (*AudioUnitAddPropertyListenerProc)(void* self, AudioUnitPropertyID prop,
                                                     AudioUnitPropertyListenerProc proc,
                                                     void* userData);
typedef OSStatus (*AudioUnitRemovePropertyListenerProc)(void* self, AudioUnitPropertyID prop,
                                                        AudioUnitPropertyListenerProc proc);
typedef OSStatus (*AudioUnitRemovePropertyListenerWithUserDataProc)(
    void* self, AudioUnitPropertyID prop, AudioUnitPropertyListenerProc proc, void* userData);
typedef OSStatus (*AudioUnitRenderProc)(void* self, AudioUnitRenderActionFlags* ioActionFlags,
                                        const AudioTimeStamp* inTimeStamp,
                                        UInt32 inOutputBusNumber, UInt32 inNumberFrames,
                                        AudioBufferList* ioData);
typedef OSStatus (*AudioUnitAddRenderNotifyProc)(void* self, AURenderCallback proc,
                                                 void* userData);
// Takes the same callback and user data pair as the add procedure, so both values have to be kept
// until removal.
typedef OSStatus (*AudioUnitRemoveRenderNotifyProc)(void* self, AURenderCallback proc,
                                                    void* userData);
typedef OSStatus (*AudioUnitScheduleParametersProc)(void* self,
                                                    const AudioUnitParameterEvent* inParameterEvent,
                                                    UInt32 inNumParamEvents);

// ---- Status codes --------------------------------------------------------

enum {
    // Failures are negative and success is zero, so callers test for non-zero and need not know
    // each code.
    kAudio_UnimplementedError = -4,
    kAudio_FileNotFoundError = -43,
    kAudio_ParamError = -50,
    kAudio_MemFullError = -108,

    kAudioUnitErr_InvalidProperty = -10879,
    kAudioUnitErr_InvalidParameter = -10878,
    kAudioUnitErr_InvalidElement = -10877,
    kAudioUnitErr_NoConnection = -10876,
    kAudioUnitErr_FailedInitialization = -10875,
    kAudioUnitErr_TooManyFramesToProcess = -10874,
    kAudioUnitErr_InvalidFile = -10871,
    kAudioUnitErr_FormatNotSupported = -10868,
    // Counterpart of kAudioUnitErr_Initialized below: this one is for calls that need
    // AudioUnitInitialize first, the other for changes that are only possible before it or after
    // AudioUnitUninitialize.
    kAudioUnitErr_Uninitialized = -10867,
    kAudioUnitErr_InvalidScope = -10866,
    kAudioUnitErr_PropertyNotWritable = -10865,
    kAudioUnitErr_CannotDoInCurrentContext = -10863,
    kAudioUnitErr_InvalidPropertyValue = -10851,
    kAudioUnitErr_PropertyNotInUse = -10850,
    kAudioUnitErr_Initialized = -10849,
    kAudioUnitErr_InvalidOfflineRender = -10848,
    kAudioUnitErr_Unauthorized = -10847,
};

// Component-level failures: a handle that no registry call created (or one
// already disposed), and a selector the component does not handle.
#define badComponentInstance ((OSStatus)0x80008001)
// The constant is above the signed 32-bit range, so the cast turns it into a negative status,
// -2147450878, in line with the other failures.
#define badComponentSelector ((OSStatus)0x80008002)

// ---- Layout checks -------------------------------------------------------

#ifdef __cplusplus
#include <cstddef>
// These checks stop the build when a field is added, moved or resized, because separately built
// plug-ins read the same bytes. Five 32-bit fields give 20 here, with no padding.
static_assert(sizeof(AudioComponentDescription) == 20, "component description");
static_assert(sizeof(AudioComponentPlugInInterface) == 32, "plug-in interface");
// Two 8-byte pointers, Open and Close, come first. A shifted slot would make a host call the wrong
// function.
static_assert(offsetof(AudioComponentPlugInInterface, Lookup) == 16, "Lookup slot");
static_assert(sizeof(AudioBuffer) == 16, "buffer");
static_assert(offsetof(AudioBuffer, mData) == 8, "buffer data");
static_assert(sizeof(AudioBufferList) == 24, "buffer list with one buffer");
static_assert(offsetof(AudioBufferList, mBuffers) == 8, "first buffer");
static_assert(sizeof(SMPTETime) == 24, "SMPTE time");
static_assert(sizeof(AudioTimeStamp) == 64, "time stamp");
static_assert(offsetof(AudioTimeStamp, mSMPTETime) == 32, "time stamp SMPTE");
// Four 8-byte fields fill 32 bytes and the SMPTE record adds 24, so the flags start at 56.
static_assert(offsetof(AudioTimeStamp, mFlags) == 56, "time stamp flags");
static_assert(sizeof(AudioStreamBasicDescription) == 40, "stream description");
static_assert(offsetof(AudioStreamBasicDescription, mChannelsPerFrame) == 28, "channels");
static_assert(sizeof(AudioUnitParameterInfo) == 104, "parameter info");
static_assert(offsetof(AudioUnitParameterInfo, unitName) == 56, "unit name");
// unitName ends at 64 and clumpID at 68; four bytes of padding then align this pointer to 72. The
// earlier gap, from the end of name at 52 to 56, has the same cause.
static_assert(offsetof(AudioUnitParameterInfo, cfNameString) == 72, "CF name");
static_assert(offsetof(AudioUnitParameterInfo, unit) == 80, "unit");
static_assert(offsetof(AudioUnitParameterInfo, defaultValue) == 92, "default value");
static_assert(offsetof(AudioUnitParameterInfo, flags) == 96, "flags");
// The 16 bytes of address and event type plus the union, whose size is set by the ramp's four
// 32-bit fields. An immediate event uses only the first 8 of those 16.
static_assert(sizeof(AudioUnitParameterEvent) == 32, "parameter event");
static_assert(offsetof(AudioUnitParameterEvent, eventValues) == 16, "event values");
static_assert(sizeof(AudioUnitParameter) == 24, "parameter");
static_assert(sizeof(AudioUnitProperty) == 24, "property");
static_assert(sizeof(AudioUnitParameterStringFromValue) == 24, "string from value");
// inParamID takes 4 bytes and 4 of padding, then the inValue pointer takes 8.
static_assert(offsetof(AudioUnitParameterStringFromValue, outString) == 16, "out string");
static_assert(sizeof(AURenderCallbackStruct) == 16, "render callback");
static_assert(sizeof(AudioUnitConnection) == 16, "connection");
static_assert(offsetof(AudioUnitConnection, destInputNumber) == 12, "dest input");
static_assert(sizeof(HostCallbackInfo) == 40, "host callbacks");
static_assert(offsetof(HostCallbackInfo, beatAndTempoProc) == 8, "beat and tempo");
static_assert(sizeof(AUChannelInfo[3]) == 12, "three channel pairs");
static_assert(sizeof(AUPreset) == 16, "preset");
static_assert(offsetof(AUPreset, presetName) == 8, "preset name");
static_assert(sizeof(AudioUnitCocoaViewInfo) == 16, "Cocoa view info");
// Adds 1 + 8 + 32. The sum equals the OR of the flags only because no two of them share a bit.
static_assert(kAudioFormatFlagIsFloat + kAudioFormatFlagIsPacked + kAudioFormatFlagIsNonInterleaved == 41,
              "float, packed, non-interleaved");
// 0x40000000 for readable, 0x80000000 for writable, 0x08000000 for the CF name and 0x10 for its
// release combine to 0xC8000010, which also proves that the writable macro mixes correctly with
// the enumerators.
static_assert((kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable |
               kAudioUnitParameterFlag_HasCFNameString | kAudioUnitParameterFlag_CFNameRelease) ==
                  0xC8000010u,
              "parameter flags");
#endif
