// SRender: one block of the host's render, in place in the host's buffers.
//
// Life cycle: runs on the host's real-time thread, only between Initialize
// and Uninitialize. It takes no lock and allocates nothing for blocks up to
// 4096 frames (the work buffers are sized by Initialize); it pulls the input,
// hands changed parameters, the host tempo and the bypass switch to the
// engine, processes under flush-to-zero and records the peaks for the meters.
#pragma once

#include "platform/audio_unit_types.h"

OSStatus SRender(void* self, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                 UInt32 inOutputBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData);
