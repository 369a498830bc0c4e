// `info`: for every property the plug-in answers, whether a scope and
// element are acceptable, how many bytes the value takes and whether the
// host may set it. The property handlers ask it first.
//
// Life cycle: a pure function of its arguments, safe on any thread.
#pragma once

#include "platform/audio_unit_types.h"

// Writes writable = false first, then size and writable for an acceptable
// request; returns the status of the checks (the property's own code for a
// wrong scope or element, kAudioUnitErr_InvalidProperty for unknown ids).
OSStatus info(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
              bool& writable);
