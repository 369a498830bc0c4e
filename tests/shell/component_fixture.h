// A small host for the component tests: it finds Quelm.component in the build
// tree through the component search path, opens instances and drives them
// only through the platform's public AudioToolbox calls, as any host would.
//
// Host owns one instance (disposed with it), an input source played through
// the render callback, and output buffers in the host's own memory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/audio_toolbox.h"
#include "platform/core_foundation.h"
#include "platform/dispatch.h"

namespace qmhost {

constexpr OSType fourCC(const char (&c)[5]) {
    return (OSType(UInt8(c[0])) << 24) | (OSType(UInt8(c[1])) << 16) | (OSType(UInt8(c[2])) << 8) | OSType(UInt8(c[3]));
}

inline const AudioComponentDescription kQuelm = {fourCC("aufx"), fourCC("Zrqm"), fourCC("Zrau"), 0, 0};
constexpr AudioUnitPropertyID kMeterSnapshot = 64300;

// The build tree's folder goes first on the search path before the
// registry's first (lazy) scan, so the bundle under test is the one found.
inline const bool kSearchPathSet = [] {
    setenv("AUDIO_COMPONENT_PATH", QUELM_BUNDLE_FOLDER, 1);
    return true;
}();

inline AudioComponent quelmComponent() { return AudioComponentFindNext(nullptr, &kQuelm); }

// The meter snapshot as the editor reads it: eighteen floats.
struct Meters {
    float slot[18];
};

// A buffer list with room for two buffers, as hosts allocate them.
struct HostBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[2];
    AudioBufferList* get() { return reinterpret_cast<AudioBufferList*>(this); }
};

struct Stereo {
    std::vector<float> left, right;
};

// Plays its channels into whatever buffers the unit pulls; silence after
// the end. `status` other than noErr makes the pull fail.
struct InputSource {
    std::vector<float> left, right;
    size_t position = 0;
    int calls = 0;
    OSStatus status = noErr;

    static OSStatus pull(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                         AudioBufferList* io) {
        auto* in = static_cast<InputSource*>(refCon);
        ++in->calls;
        if (in->status != noErr) return in->status;
        AudioBuffer* buffers = io->mBuffers;
        for (UInt32 b = 0; b < io->mNumberBuffers; ++b) {
            const std::vector<float>& src = b == 0 || in->right.empty() ? in->left : in->right;
            auto* dst = static_cast<float*>(buffers[b].mData);
            for (UInt32 i = 0; i < frames; ++i) dst[i] = in->position + i < src.size() ? src[in->position + i] : 0.0f;
        }
        in->position += frames;
        return noErr;
    }
};

inline std::string text(CFStringRef s) {
    const char* p = s ? CFStringGetCStringPtr(s, kCFStringEncodingUTF8) : nullptr;
    return p ? p : "<null>";
}

// Records property-listener calls: which property, on which thread.
struct PropertyCalls {
    std::vector<AudioUnitPropertyID> ids;
    static void proc(void* userData, AudioUnit, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement) {
        static_cast<PropertyCalls*>(userData)->ids.push_back(id);
    }
    int count(AudioUnitPropertyID id) const {
        int n = 0;
        for (auto i : ids) n += i == id;
        return n;
    }
};

// Runs the main run loop (posted work, listener deliveries) for `seconds`.
inline void runMainLoop(double seconds = 0.02) {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false);
}

class Host {
public:
    // An open, unconfigured instance: the component's own defaults.
    Host() {
        AudioComponent c = quelmComponent();
        EXPECT_NE(c, nullptr) << "Quelm.component not found on the search path";
        if (c) {
            EXPECT_EQ(AudioComponentInstanceNew(c, &unit), noErr);
        }
    }
    // Configured as a host does before Initialize: formats, frame limit and
    // the input callback, then Initialize (its status checked).
    Host(UInt32 inChannels, UInt32 outChannels, Float64 rate = 48000.0, UInt32 maxFrames = 1156) : Host() {
        EXPECT_EQ(setFormat(kAudioUnitScope_Input, inChannels, rate), noErr);
        EXPECT_EQ(setFormat(kAudioUnitScope_Output, outChannels, rate), noErr);
        EXPECT_EQ(set(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, maxFrames), noErr);
        EXPECT_EQ(attachInput(), noErr);
        EXPECT_EQ(AudioUnitInitialize(unit), noErr);
    }
    ~Host() {
        if (unit) AudioComponentInstanceDispose(unit);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    static AudioStreamBasicDescription format(UInt32 channels, Float64 rate) {
        AudioStreamBasicDescription f{};
        f.mSampleRate = rate;
        f.mFormatID = kAudioFormatLinearPCM;
        f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
        f.mBytesPerPacket = 4;
        f.mFramesPerPacket = 1;
        f.mBytesPerFrame = 4;
        f.mChannelsPerFrame = channels;
        f.mBitsPerChannel = 32;
        return f;
    }

    OSStatus setFormat(AudioUnitScope scope, UInt32 channels, Float64 rate) {
        return set(kAudioUnitProperty_StreamFormat, scope, format(channels, rate));
    }

    OSStatus attachInput() {
        const AURenderCallbackStruct cb = {&InputSource::pull, &input};
        return set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, cb);
    }

    template <class T>
    OSStatus set(AudioUnitPropertyID id, AudioUnitScope scope, const T& value, AudioUnitElement element = 0) {
        return AudioUnitSetProperty(unit, id, scope, element, &value, sizeof value);
    }
    template <class T>
    OSStatus get(AudioUnitPropertyID id, AudioUnitScope scope, T& value, AudioUnitElement element = 0) {
        UInt32 size = sizeof value;
        return AudioUnitGetProperty(unit, id, scope, element, &value, &size);
    }

    float param(AudioUnitParameterID id) {
        float v = -12345.0f;
        EXPECT_EQ(AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &v), noErr);
        return v;
    }
    OSStatus setParam(AudioUnitParameterID id, float v) {
        return AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, v, 0);
    }

    Meters meters() {
        Meters m{};
        EXPECT_EQ(get(kMeterSnapshot, kAudioUnitScope_Global, m), noErr);
        return m;
    }

    // One render into the host's buffers `out` (resized to frames).
    OSStatus render(UInt32 frames, Stereo& out, UInt32 channels = 2, AudioUnitRenderActionFlags* flags = nullptr) {
        out.left.assign(frames, 0.0f);
        out.right.assign(frames, 0.0f);
        HostBufferList list{};
        list.mNumberBuffers = channels;
        float* data[2] = {out.left.data(), out.right.data()};
        for (int b = 0; b < 2; ++b) list.mBuffers[b] = AudioBuffer{1, frames * 4, data[b]};
        return renderList(frames, list.get(), flags);
    }

    OSStatus renderList(UInt32 frames, AudioBufferList* list, AudioUnitRenderActionFlags* flags = nullptr) {
        AudioTimeStamp ts{};
        ts.mSampleTime = sampleTime;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        sampleTime += frames;
        return AudioUnitRender(unit, flags, &ts, 0, frames, list);
    }

    // Plays `in` (mono when in.right is empty) through the unit in blocks and
    // returns everything rendered, `extra` frames of silence past the end.
    Stereo process(const Stereo& in, UInt32 outChannels = 2, UInt32 block = 512, size_t extra = 0) {
        input.left = in.left;
        input.right = in.right;
        input.position = 0;
        Stereo all, part;
        const size_t total = in.left.size() + extra;
        for (size_t done = 0; done < total;) {
            const auto n = UInt32(std::min<size_t>(block, total - done));
            EXPECT_EQ(render(n, part, outChannels), noErr);
            all.left.insert(all.left.end(), part.left.begin(), part.left.end());
            all.right.insert(all.right.end(), part.right.begin(), part.right.end());
            done += n;
        }
        return all;
    }

    AudioUnit unit = nullptr;
    InputSource input;
    Float64 sampleTime = 0;
};

}  // namespace qmhost
