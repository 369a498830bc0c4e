// The property handlers: info, get and set, each asking `info` first.
//
// Life cycle: control threads and the editor's main thread call them while
// the render runs elsewhere. Formats, the frame limit, callbacks and the
// connection change only while the host does not render (formats and the
// frame limit only while uninitialized); the meter snapshot and the bypass
// switch are the properties meant to cross threads while rendering. Objects a
// get returns (dictionaries, arrays, strings, URLs) belong to the caller.
#pragma once

#include "platform/audio_unit_types.h"

OSStatus SGetPropertyInfo(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                          UInt32* outDataSize, Boolean* outWritable);
// A null data pointer asks for the size; a size below the property's is
// refused with kAudioUnitErr_InvalidPropertyValue and left unchanged.
OSStatus SGetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                      void* outData, UInt32* ioDataSize);
OSStatus SSetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                      const void* inData, UInt32 inDataSize);
