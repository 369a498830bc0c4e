/*
 * Answers property queries from a constant table. The id picks a row, the row's scope set is
 * tested, a few ids get a further check of the element, and only then are size and writability
 * handed out. The parameter list is answered ahead of the table because its size depends on the
 * scope. No state is kept. The get side compares the host's buffer with the size given here and
 * the set side does so for its fixed-size values, so a row must agree with the type copied there.
 */
#include "shell/property_info.h"

#include "shell/meter_snapshot.h"
#include "shell/param_table.h"

namespace {

// Which scopes a property accepts.
enum class Scopes { Any, Global, Input, InputOrOutput };

// A new property needs a row here and a case in getValue, and a writable one also a case in
// setValue. In rows open to any scope wrongScope is a filler, as the scope test cannot fail.
struct Row {
    AudioUnitPropertyID id;
    Scopes scopes;
    OSStatus wrongScope;  // the status of a request in another scope
    UInt32 size;          // bytes
    bool writable;
};

// The properties whose element is not looked at. ParameterList,
// ParameterInfo, StreamFormat and ParameterValueStrings check more below.
constexpr Row kRows[] = {
    {kAudioUnitProperty_ClassInfo, Scopes::Global, kAudioUnitErr_InvalidScope, sizeof(CFPropertyListRef), true},
    {kAudioUnitProperty_MakeConnection, Scopes::Input, kAudioUnitErr_InvalidScope, sizeof(AudioUnitConnection), true},
    {kAudioUnitProperty_SampleRate, Scopes::Any, noErr, sizeof(Float64), true},
    {kAudioUnitProperty_ParameterInfo, Scopes::Global, kAudioUnitErr_InvalidScope, sizeof(AudioUnitParameterInfo), false},
    {kAudioUnitProperty_StreamFormat, Scopes::InputOrOutput, kAudioUnitErr_InvalidScope, sizeof(AudioStreamBasicDescription), true},
    {kAudioUnitProperty_ElementCount, Scopes::Any, noErr, sizeof(UInt32), false},
    {kAudioUnitProperty_Latency, Scopes::Global, kAudioUnitErr_InvalidScope, sizeof(Float64), false},
    {kAudioUnitProperty_SupportedNumChannels, Scopes::Global, kAudioUnitErr_InvalidScope, 3 * sizeof(AUChannelInfo), false},
    {kAudioUnitProperty_MaximumFramesPerSlice, Scopes::Global, kAudioUnitErr_InvalidScope, sizeof(UInt32), true},
    {kAudioUnitProperty_ParameterValueStrings, Scopes::Global, kAudioUnitErr_InvalidProperty, sizeof(CFArrayRef), false},
    {kAudioUnitProperty_TailTime, Scopes::Global, kAudioUnitErr_InvalidScope, sizeof(Float64), false},
    {kAudioUnitProperty_BypassEffect, Scopes::Global, kAudioUnitErr_InvalidScope, sizeof(UInt32), true},
    {kAudioUnitProperty_LastRenderError, Scopes::Global, kAudioUnitErr_InvalidScope, sizeof(OSStatus), false},
    {kAudioUnitProperty_SetRenderCallback, Scopes::Input, kAudioUnitErr_InvalidScope, sizeof(AURenderCallbackStruct), true},
    {kAudioUnitProperty_HostCallbacks, Scopes::Global, kAudioUnitErr_InvalidScope, sizeof(HostCallbackInfo), true},
    {kAudioUnitProperty_CocoaUI, Scopes::Global, kAudioUnitErr_InvalidScope, sizeof(AudioUnitCocoaViewInfo), false},
    {kAudioUnitProperty_ParameterStringFromValue, Scopes::Global, kAudioUnitErr_InvalidScope, sizeof(AudioUnitParameterStringFromValue), false},
    {kAudioUnitProperty_PresentPreset, Scopes::Global, kAudioUnitErr_InvalidScope, sizeof(AUPreset), true},
    {kMeterSnapshotProperty, Scopes::Any, noErr, sizeof(MeterSnapshot), false},
};

bool accepts(Scopes scopes, AudioUnitScope scope) {
    switch (scopes) {
        case Scopes::Any: return true;
        case Scopes::Global: return scope == kAudioUnitScope_Global;
        // For the two input sources this rule governs info and get requests; SSetProperty tests
        // their scope itself and takes the global one too.
        case Scopes::Input: return scope == kAudioUnitScope_Input;
        case Scopes::InputOrOutput: return scope == kAudioUnitScope_Input || scope == kAudioUnitScope_Output;
    }
    // Each enumerator returns above; this covers a value outside the enumeration.
    return false;
}

}  // namespace

// On refusal size keeps what the caller put in it. For example, StreamFormat in the output scope
// with element 0 gives 40 bytes, writable; element 1 gives InvalidElement, and the global scope
// InvalidScope.
OSStatus info(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
              bool& writable) {
    writable = false;
    // The parameter list has ids only in the global scope; elsewhere it is
    // empty, which is not an error.
    if (id == kAudioUnitProperty_ParameterList) {
        // Sixteen ids of 4 bytes make 64.
        size = scope == kAudioUnitScope_Global ? kParamCount * sizeof(AudioUnitParameterID) : 0;
        return noErr;
    }
    for (const Row& row : kRows) {
        if (row.id != id) continue;
        // Scope comes before element, so a request wrong in both gets the scope's status.
        if (!accepts(row.scopes, scope)) return row.wrongScope;
        switch (id) {
            case kAudioUnitProperty_ParameterInfo:
                // The element is the parameter id here, and this bound is what allows
                // parameterInfo to index the table without a check.
                if (element >= static_cast<AudioUnitElement>(kParamCount)) return kAudioUnitErr_InvalidParameter;
                break;
            case kAudioUnitProperty_StreamFormat:
                if (element != 0) return kAudioUnitErr_InvalidElement;
                break;
            // The range test must stand first: it keeps the second test from reading past the end
            // of the table.
            case kAudioUnitProperty_ParameterValueStrings:
                // Only the switches and lists have value names.
                if (element >= static_cast<AudioUnitElement>(kParamCount) || kParams[element].valueNameCount == 0)
                    return kAudioUnitErr_InvalidProperty;
                break;
            default: break;
        }
        size = row.size;
        writable = row.writable;
        return noErr;
    }
    return kAudioUnitErr_InvalidProperty;
}
