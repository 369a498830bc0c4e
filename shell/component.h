// The component entry: the exported factory, the selector table and the
// instance lifecycle (Open, Close, Initialize, Uninitialize, Reset).
//
// Life cycle: the host calls QuelmFactory, then Open through the returned
// interface, asks Lookup for the handlers it needs, and finally Close. The
// lifecycle calls come from the host's control thread while it does not
// render. Initialize is the call that allocates the engine's buffers; a failed
// allocation leaves the instance uninitialized and returns kAudio_MemFullError.
#pragma once

#include "platform/audio_unit_types.h"

#define QUELM_EXPORT __attribute__((visibility("default")))

// A four-character code: the first character in the most significant byte.
constexpr OSType fourCharCode(const char (&c)[5]) {
    return (OSType(UInt8(c[0])) << 24) | (OSType(UInt8(c[1])) << 16) | (OSType(UInt8(c[2])) << 8) | OSType(UInt8(c[3]));
}

// The component's registration, also written into and checked in saved states.
inline constexpr OSType kComponentType = fourCharCode("aufx");
inline constexpr OSType kComponentSubType = fourCharCode("Zrqm");
inline constexpr OSType kComponentManufacturer = fourCharCode("Zrau");
static_assert(kComponentType == kAudioUnitType_Effect);

extern "C" {
// One new, unopened instance per call; the description is not looked at.
// Null when the record cannot be allocated.
QUELM_EXPORT AudioComponentPlugInInterface* QuelmFactory(const AudioComponentDescription* inDesc);
}

// The handler of an Audio Unit selector (1..18), or null when unsupported.
AudioComponentMethod SLookup(SInt16 selector);

OSStatus SOpen(void* self, AudioComponentInstance instance);
OSStatus SClose(void* self);
OSStatus SInitialize(void* self);
OSStatus SUninitialize(void* self);
OSStatus SReset(void* self, AudioUnitScope scope, AudioUnitElement element);
