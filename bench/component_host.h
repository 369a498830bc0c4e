// A minimal host for the component benchmarks: it registers Quelm.component
// from the build tree and opens instances through the platform's public
// AudioToolbox calls only, as a music host does.
//
// BenchUnit owns one instance (disposed with it). open() sets stereo formats
// at the rate, the frame limit, the input callback and the parameters of a
// setup, then initializes; render() is one host render of the given frames.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "platform/audio_toolbox.h"
#include "platform/core_foundation.h"
#include "tests/support/synthetic_voice.h"

namespace qbench {

constexpr OSType fourCC(const char (&c)[5]) {
    return (OSType(UInt8(c[0])) << 24) | (OSType(UInt8(c[1])) << 16) | (OSType(UInt8(c[2])) << 8) | OSType(UInt8(c[3]));
}

inline const AudioComponentDescription kQuelm = {fourCC("aufx"), fourCC("Zrqm"), fourCC("Zrau"), 0, 0};

// Registered once per process; null when the bundle is missing.
inline AudioComponent quelmComponent() {
    static const bool registered = qpAudioComponentRegisterBundle(QUELM_BUNDLE) == noErr;
    return registered ? AudioComponentFindNext(nullptr, &kQuelm) : nullptr;
}

// The parameter settings the benchmarks compare (ids of the parameter table).
enum class Setup { Defaults, GlueOn100, LowLatency };

inline const char* setupName(Setup s) {
    switch (s) {
        case Setup::Defaults: return "defaults";
        case Setup::GlueOn100: return "glue100";
        case Setup::LowLatency: return "lowlatency";
    }
    return "?";
}

// About two seconds of a sung phrase with vibrato at the given rate, looped
// by the input callback; the right channel is the left at 0.9 so the stereo
// path does not see two equal channels. The loop is a whole number of
// 4096-frame blocks, so renders of any block size up to 4096 can cover it
// exactly: every measurement then hears the same phrase.
struct LoopedVoice {
    std::vector<float> samples;
    std::size_t position = 0;

    static std::size_t loopFrames(double rate) {
        const auto blocks = static_cast<std::size_t>(2.0 * rate / 4096.0 + 0.999);
        return blocks * 4096;
    }

    // The voice is synthesised once per rate and process (at 192 kHz that
    // takes about a second).
    explicit LoopedVoice(double rate) {
        static std::map<double, std::vector<float>> voices;
        std::vector<float>& v = voices[rate];
        if (v.empty()) {
            const std::size_t frames = loopFrames(rate);
            const auto sung = qmtest::syntheticVoice(
                qmtest::melody({{64.2, 0.5}, {67.1, 0.4}, {69.3, 0.6}, {71.8, 0.5}}), double(frames) / rate, rate,
                qmtest::VoiceShape{}.withVibrato(5.5, 25).withPeak(0.5).withFade(0.0));
            v.assign(sung.begin(), sung.end());
            v.resize(frames, 0.0f);
        }
        samples = v;
    }

    // dst[k] = gain * src[k], four at a time where SSE2 is there (the same
    // single products as the scalar tail).
    static void scaledCopy(const float* src, float gain, float* dst, std::size_t n) {
        std::size_t k = 0;
#if defined(__SSE2__)
        const __m128 g = _mm_set1_ps(gain);
        for (; k + 4 <= n; k += 4) _mm_storeu_ps(dst + k, _mm_mul_ps(g, _mm_loadu_ps(src + k)));
#endif
        for (; k < n; ++k) dst[k] = gain * src[k];
    }

    static OSStatus pull(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                         AudioBufferList* io) {
        auto* voice = static_cast<LoopedVoice*>(refCon);
        const std::size_t n = voice->samples.size();
        AudioBuffer* buffers = io->mBuffers;
        const float* loop = voice->samples.data();
        for (UInt32 b = 0; b < io->mNumberBuffers; ++b) {
            auto* d = static_cast<float*>(buffers[b].mData);
            const float gain = b == 0 ? 1.0f : 0.9f;
            // The block in the stretches between the loop's wraps, as a host
            // copies its track: contiguous spans the compiler vectorises.
            std::size_t at = voice->position;
            for (std::size_t i = 0; i < frames;) {
                const std::size_t span = std::min<std::size_t>(frames - i, n - at);
                scaledCopy(loop + at, gain, d + i, span);
                i += span;
                at = at + span == n ? 0 : at + span;
            }
        }
        voice->position = (voice->position + frames) % n;
        return noErr;
    }
};

class BenchUnit {
public:
    // The host's buffers are allocated here, before the instance exists.
    explicit BenchUnit(UInt32 maxFrames = 4096) : left_(maxFrames), right_(maxFrames) {}
    ~BenchUnit() { dispose(); }
    BenchUnit(const BenchUnit&) = delete;
    BenchUnit& operator=(const BenchUnit&) = delete;

    void dispose() {
        if (unit_) AudioComponentInstanceDispose(unit_);
        unit_ = nullptr;
    }

    // Opens the instance without initializing it; false when there is none.
    bool create() {
        AudioComponent c = quelmComponent();
        return c && AudioComponentInstanceNew(c, &unit_) == noErr;
    }

    // Formats, frame limit (at most the constructor's), input, parameters of
    // `setup`, then Initialize.
    // Returns the first failing status (noErr when initialized).
    OSStatus initialize(double rate, UInt32 maxFrames, Setup setup, LoopedVoice* voice) {
        AudioStreamBasicDescription f{};
        f.mSampleRate = rate;
        f.mFormatID = kAudioFormatLinearPCM;
        f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
        f.mBytesPerPacket = 4;
        f.mFramesPerPacket = 1;
        f.mBytesPerFrame = 4;
        f.mChannelsPerFrame = 2;
        f.mBitsPerChannel = 32;
        OSStatus s = AudioUnitSetProperty(unit_, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f);
        if (s == noErr)
            s = AudioUnitSetProperty(unit_, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f);
        if (s == noErr)
            s = AudioUnitSetProperty(unit_, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                                     &maxFrames, sizeof maxFrames);
        if (s == noErr && voice) {
            const AURenderCallbackStruct cb = {&LoopedVoice::pull, voice};
            s = AudioUnitSetProperty(unit_, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb,
                                     sizeof cb);
        }
        // 12 "Glue On", 13 "Glue" (percent), 15 "Low Latency".
        if (s == noErr && setup == Setup::GlueOn100) s = setParam(12, 1.0f);
        if (s == noErr && setup == Setup::GlueOn100) s = setParam(13, 100.0f);
        if (s == noErr && setup == Setup::LowLatency) s = setParam(15, 1.0f);
        if (s == noErr) s = AudioUnitInitialize(unit_);
        return s;
    }

    OSStatus setParam(AudioUnitParameterID id, float value) {
        return AudioUnitSetParameter(unit_, id, kAudioUnitScope_Global, 0, value, 0);
    }

    // One render of `frames` (at most the constructor's maxFrames) into the
    // host's own two buffers.
    OSStatus render(UInt32 frames) {
        struct {
            UInt32 count;
            AudioBuffer buffers[2];
        } list = {2, {{1, frames * 4, left_.data()}, {1, frames * 4, right_.data()}}};
        AudioTimeStamp ts{};
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        ts.mSampleTime = sampleTime_;
        sampleTime_ += frames;
        AudioUnitRenderActionFlags flags = 0;
        return AudioUnitRender(unit_, &flags, &ts, 0, frames, reinterpret_cast<AudioBufferList*>(&list));
    }

    const float* left() const { return left_.data(); }
    AudioUnit get() const { return unit_; }

private:
    AudioUnit unit_ = nullptr;
    Float64 sampleTime_ = 0;
    std::vector<float> left_, right_;  // the host's output buffers, maxFrames floats each
};

}  // namespace qbench
