// Parameter calls: get, set and scheduled events, and the main-thread
// latency notification that follows a change of parameter 15 "Low Latency".
//
// Life cycle: the calls may come from any thread, the render thread included;
// a write is one atomic exchange plus the changed flag, and the next render
// hands all sixteen values to the engine. Only a change of "Low Latency" does
// more: it posts the latency notification to the main queue, which runs later
// on the main thread and finds out through gLive whether its record still lives.
#pragma once

#include "platform/audio_unit_types.h"

struct AUS;

OSStatus SGetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                       AudioUnitElement element, AudioUnitParameterValue* outValue);
// Element and buffer offset are not looked at: a value applies to the whole
// next render block.
OSStatus SSetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                       AudioUnitElement element, AudioUnitParameterValue value, UInt32 bufferOffset);
// Events of another scope or an unknown parameter are skipped; a ramp jumps
// to its end value. Always 0.
OSStatus SSchedule(void* self, const AudioUnitParameterEvent* events, UInt32 count);

// The store shared by set, scheduled events: conform, exchange, flag, and
// the latency notification when "Low Latency" changed. id is 0..15.
void storeParam(AUS& s, AudioUnitParameterID id, float value);

// Stores the sixteen defaults of the parameter table.
void storeDefaults(AUS& s);
