// Internal: the table of live component instances behind AudioUnit handles.
//
// A handle is not a pointer: it encodes a slot of a fixed table and that
// slot's generation, with a tag in the top 16 bits that no user-space
// pointer has. instanceRecord() therefore checks any handle without a lock
// and without touching memory the handle points at, which keeps
// AudioUnitRender real-time safe and makes foreign or disposed handles fail
// cleanly. Records are created by AudioComponentInstanceNew and freed by
// AudioComponentInstanceDispose (on the host's control thread).
#pragma once

#include "platform/audio_unit_types.h"

namespace qpcore {

struct InstanceRecord {
    AudioComponentPlugInInterface* plugin;  // the factory's result, passed as `self`
    AudioComponent component;
    AudioComponentInstance handle;
    // The plug-in's render handler, asked of its Lookup once when the
    // instance is made (null: none): AudioUnitRender, called hundreds of
    // times a second, then makes one call instead of two.
    AudioComponentMethod render;
};

// The live record of a handle this registry made, else null. Lock-free.
InstanceRecord* instanceRecord(AudioComponentInstance handle);

}  // namespace qpcore
