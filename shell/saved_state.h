// The saved state: the class-info dictionary a host keeps in its project
// (and an .aupreset file holds as XML), with the sixteen parameter values as a
// big-endian list under "data".
//
// Life cycle: both run on control threads, never on the render; they may
// run while the instance renders, since they touch only the atomic
// parameters, the changed flag and the preset name (under its mutex).
// copyState allocates the dictionary the caller owns.
#pragma once

#include "platform/core_foundation.h"

struct AUS;

// A new dictionary with "type", "subtype", "manufacturer", "version", "name"
// and "data" (one global group of sixteen id/value entries: 140 bytes).
// Null when it cannot be allocated.
CFMutableDictionaryRef copyState(AUS& s);

// The restore: refuses (kAudioUnitErr_InvalidPropertyValue, nothing changed)
// anything but a dictionary of this component; otherwise resets every
// parameter to its default, applies the usable entries of "data", takes
// "name", tells the host's parameter listeners that every parameter changed
// and calls the PresentPreset listeners.
OSStatus restoreState(AUS& s, CFPropertyListRef state);
