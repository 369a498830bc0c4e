// The whole plug-in as a host runs it: Quelm.component from the build tree,
// default parameters, 48 kHz stereo, 512-frame renders through
// AudioUnitRender pulling a sung voice from the host's input callback.
// Figures: ns per stereo sample ("ns/sample") and the real-time factor
// ("xRT", seconds of audio rendered per second of CPU).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <vector>

#include "platform/audio_toolbox.h"
#include "platform/core_foundation.h"
#include "tests/support/synthetic_voice.h"

namespace {

constexpr double kRate = 48000.0;
constexpr UInt32 kBlock = 512;

constexpr OSType fourCC(const char (&c)[5]) {
    return (OSType(UInt8(c[0])) << 24) | (OSType(UInt8(c[1])) << 16) | (OSType(UInt8(c[2])) << 8) | OSType(UInt8(c[3]));
}

// Two seconds of a sung phrase with vibrato, looped by the input callback.
struct Voice {
    std::vector<float> samples;
    size_t position = 0;
    static OSStatus pull(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                         AudioBufferList* io) {
        auto* v = static_cast<Voice*>(refCon);
        AudioBuffer* buffers = io->mBuffers;
        for (UInt32 b = 0; b < io->mNumberBuffers; ++b) {
            auto* d = static_cast<float*>(buffers[b].mData);
            for (UInt32 i = 0; i < frames; ++i) d[i] = v->samples[(v->position + i) % v->samples.size()];
        }
        v->position += frames;
        return noErr;
    }
};

void renderDefaults(benchmark::State& state) {
    if (qpAudioComponentRegisterBundle(QUELM_BUNDLE) != noErr) {
        state.SkipWithError("Quelm.component not found in the build tree");
        return;
    }
    const AudioComponentDescription desc = {fourCC("aufx"), fourCC("Zrqm"), fourCC("Zrau"), 0, 0};
    AudioUnit unit = nullptr;
    if (AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &desc), &unit) != noErr) {
        state.SkipWithError("no instance");
        return;
    }
    Voice voice;
    const auto v = qmtest::syntheticVoice(qmtest::melody({{64.2, 0.5}, {67.1, 0.4}, {69.3, 0.6}, {71.8, 0.5}}), 2.0,
                                          kRate, qmtest::VoiceShape{}.withVibrato(5.5, 25).withPeak(0.5).withFade(0.0));
    voice.samples.assign(v.begin(), v.end());
    const AURenderCallbackStruct cb = {&Voice::pull, &voice};
    AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb);
    if (AudioUnitInitialize(unit) != noErr) {
        state.SkipWithError("Initialize failed");
        return;
    }

    std::vector<float> left(kBlock), right(kBlock);
    struct {
        UInt32 count;
        AudioBuffer buffers[2];
    } list;
    AudioTimeStamp ts{};
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    for (auto _ : state) {
        list = {2, {{1, kBlock * 4, left.data()}, {1, kBlock * 4, right.data()}}};
        AudioUnitRenderActionFlags flags = 0;
        const OSStatus status =
            AudioUnitRender(unit, &flags, &ts, 0, kBlock, reinterpret_cast<AudioBufferList*>(&list));
        if (status != noErr) {
            state.SkipWithError("render failed");
            break;
        }
        ts.mSampleTime += kBlock;
        benchmark::DoNotOptimize(left.data());
    }
    const double samples = double(state.iterations()) * kBlock;
    state.counters["ns/sample"] = benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["xRT"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
    AudioComponentInstanceDispose(unit);
}
BENCHMARK(renderDefaults)->Name("AudioUnitRender/defaults/48kHz/512")->Unit(benchmark::kMicrosecond);

}  // namespace
