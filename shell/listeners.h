// Property listeners and render notifications of one instance, and `fire`,
// which calls the listeners of one property.
//
// Life cycle: the add and remove handlers run on the host's control threads
// and allocate (a new version of the list); `fire` runs on control threads
// and the main thread, never on the render, and allocates nothing. A listener
// may add or remove listeners from inside its call: the walk in progress
// keeps the version it started with. After Close no listener is called.
#pragma once

#include "platform/audio_unit_types.h"

struct AUS;

OSStatus SAddListener(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                      void* userData);
// Removes every listener of that property with that procedure.
OSStatus SRemoveListener(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc);
// Removes every listener matching property, procedure and user data.
OSStatus SRemoveListenerUD(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                           void* userData);

OSStatus SAddNotify(void* self, AURenderCallback proc, void* refCon);
OSStatus SRemoveNotify(void* self, AURenderCallback proc, void* refCon);

// Calls, in the order they were added, the listeners of property `id` with
// (user data, instance handle, id, global scope, element 0).
void fire(AUS& s, AudioUnitPropertyID id);
