// Soak: sixteen instances of the bundle, each rendering on a thread of its
// own in random block sizes, at several rates and channel layouts, while an
// automation thread writes parameters, schedules events and flips bypass, a
// session thread saves states (through XML, as a host writes its project)
// and restores them into any instance, and the main thread runs the main
// queue and reads every meter snapshot thirty times a second, as editors do.
//
// Throughout: every render succeeds, no output sample is non-finite or above
// the limiter's ceiling at the largest output gain, every meter value is
// finite. Afterwards each instance, reset, renders exactly the same samples
// as a fresh instance given its saved state and the same input: nothing it
// went through (thousands of writes and restores, hours of audio in a long
// run) is lost or left behind.
//
// The length is a setting: QUELM_SOAK_SECONDS (wall-clock seconds, default
// 10). The figures of a run are printed and recorded in the test's XML report.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_toolbox.h"
#include "platform/core_foundation.h"
#include "tests/support/synthetic_voice.h"

namespace {

constexpr int kInstances = 16;
constexpr UInt32 kMaxFrames = 4096;
constexpr AudioUnitPropertyID kMeterSnapshot = 64300;
// The limiter's ceiling (-0.5 dBFS) at the largest output gain (+12 dB),
// with room for float rounding; bypass passes the input, which stays below.
const float kOutputBound = float(std::pow(10.0, (-0.5 + 12.0) / 20.0) * (1.0 + 1e-5));

constexpr OSType fourCC(const char (&c)[5]) {
    return (OSType(UInt8(c[0])) << 24) | (OSType(UInt8(c[1])) << 16) | (OSType(UInt8(c[2])) << 8) | OSType(UInt8(c[3]));
}

double soakSeconds() {
    const char* s = std::getenv("QUELM_SOAK_SECONDS");
    const double v = s ? std::atof(s) : 10.0;
    return v > 0 ? v : 10.0;
}

AudioComponent quelm() {
    setenv("AUDIO_COMPONENT_PATH", QUELM_BUNDLE_FOLDER, 1);
    const AudioComponentDescription d = {fourCC("aufx"), fourCC("Zrqm"), fourCC("Zrau"), 0, 0};
    return AudioComponentFindNext(nullptr, &d);
}

// A looped sung phrase, different for every instance.
struct Voice {
    std::vector<float> left, right;
    size_t position = 0;

    Voice(int seed, double rate) {
        const double base = 55 + seed % 12;
        const auto v = qmtest::syntheticVoice(
            qmtest::melody({{base, 0.4}, {base + 3.3, 0.3}, {base + 7.2, 0.5}, {base - 1.8, 0.4}}), 1.6, rate,
            qmtest::VoiceShape{}.withVibrato(5.5, 30).withPeak(0.45));
        left.assign(v.begin(), v.end());
        right.resize(left.size());
        for (size_t i = 0; i < left.size(); ++i) right[i] = 0.8f * left[(i + 37) % left.size()];
    }
    static OSStatus pull(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                         AudioBufferList* io) {
        auto* v = static_cast<Voice*>(refCon);
        for (UInt32 b = 0; b < io->mNumberBuffers; ++b) {
            const std::vector<float>& src = b == 0 ? v->left : v->right;
            auto* d = static_cast<float*>(io->mBuffers[b].mData);
            for (UInt32 i = 0; i < frames; ++i) d[i] = src[(v->position + i) % src.size()];
        }
        v->position += frames;
        return noErr;
    }
};

struct Tempo {
    std::atomic<double> bpm{120.0};
    static OSStatus get(void* user, Float64* beat, Float64* tempo) {
        *beat = 0.0;
        *tempo = static_cast<Tempo*>(user)->bpm.load(std::memory_order_relaxed);
        return noErr;
    }
};

// One instance with everything a host gives it.
struct Instance {
    AudioUnit unit = nullptr;
    double rate;
    UInt32 inputs, outputs;
    std::unique_ptr<Voice> voice;
    Tempo tempo;
    long long framesRendered = 0;  // by the soak's render thread

    // Configured and, unless `state` is given (restored first, as a host
    // reopening a session does), initialised.
    Instance(int seed, double sampleRate, UInt32 in, UInt32 out, CFPropertyListRef state = nullptr)
        : rate(sampleRate), inputs(in), outputs(out) {
        voice = std::make_unique<Voice>(seed, rate);
        EXPECT_EQ(AudioComponentInstanceNew(quelm(), &unit), noErr);
        for (auto [scope, channels] : {std::pair{kAudioUnitScope_Input, in}, std::pair{kAudioUnitScope_Output, out}}) {
            AudioStreamBasicDescription f{rate, kAudioFormatLinearPCM,
                                          kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked |
                                              kAudioFormatFlagIsNonInterleaved,
                                          4, 1, 4, channels, 32, 0};
            EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &f, sizeof f), noErr);
        }
        EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                                       &kMaxFrames, sizeof kMaxFrames), noErr);
        const AURenderCallbackStruct cb{&Voice::pull, voice.get()};
        EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb,
                                       sizeof cb), noErr);
        HostCallbackInfo host{};
        host.hostUserData = &tempo;
        host.beatAndTempoProc = &Tempo::get;
        EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0, &host,
                                       sizeof host), noErr);
        if (state) {
            EXPECT_EQ(restore(state), noErr);
        }
        EXPECT_EQ(AudioUnitInitialize(unit), noErr);
    }
    ~Instance() { AudioComponentInstanceDispose(unit); }

    // One block into `left`/`right` (kMaxFrames each); the render's status.
    OSStatus render(UInt32 frames, std::vector<float>& left, std::vector<float>& right, double& sampleTime) {
        struct {
            UInt32 count;
            AudioBuffer b[2];
        } list{outputs, {{1, frames * 4, left.data()}, {1, frames * 4, right.data()}}};
        AudioTimeStamp ts{};
        ts.mSampleTime = sampleTime;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        sampleTime += frames;
        return AudioUnitRender(unit, nullptr, &ts, 0, frames, reinterpret_cast<AudioBufferList*>(&list));
    }

    CFPropertyListRef copyState() {
        CFPropertyListRef state = nullptr;
        UInt32 size = sizeof state;
        EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, &size),
                  noErr);
        return state;
    }
    OSStatus restore(CFPropertyListRef state) {
        return AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state,
                                    sizeof state);
    }
};

// The state as a host keeps it: written to XML and read back.
CFPropertyListRef throughXml(CFPropertyListRef state) {
    CFDataRef xml = CFPropertyListCreateData(nullptr, state, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    CFPropertyListRef back = xml ? CFPropertyListCreateWithData(nullptr, xml, kCFPropertyListImmutable, nullptr, nullptr)
                                 : nullptr;
    if (xml) CFRelease(xml);
    return back;
}

struct Figures {
    std::atomic<long long> renders{0}, writes{0}, events{0}, restores{0}, meterReads{0};
    std::atomic<long long> badRenders{0}, badSamples{0}, badMeters{0};
};

// Renders the same input pattern through an instance: `seconds` of audio in
// blocks of a fixed pseudo-random sequence of sizes.
std::vector<float> renderPattern(Instance& in, double seconds) {
    std::mt19937 sizes(77);
    std::vector<float> left(kMaxFrames), right(kMaxFrames), out;
    double t = 0;
    in.voice->position = 0;
    const auto total = size_t(seconds * in.rate) * in.outputs;
    while (out.size() < total) {
        const UInt32 n = 1 + sizes() % 2048;
        EXPECT_EQ(in.render(n, left, right, t), noErr);
        out.insert(out.end(), left.begin(), left.begin() + n);
        if (in.outputs == 2) out.insert(out.end(), right.begin(), right.begin() + n);
    }
    return out;
}

TEST(Soak, SixteenInstancesUnderLoadLoseNothing) {
    ASSERT_NE(quelm(), nullptr) << "Quelm.component not found in " QUELM_BUNDLE_FOLDER;
    const double rates[] = {44100.0, 48000.0, 48000.0, 96000.0};
    const std::pair<UInt32, UInt32> layouts[] = {{2, 2}, {1, 2}, {2, 2}, {1, 1}};
    std::vector<std::unique_ptr<Instance>> all;
    for (int i = 0; i < kInstances; ++i)
        all.push_back(std::make_unique<Instance>(i, rates[i % 4], layouts[(i / 4) % 4].first, layouts[(i / 4) % 4].second));

    Figures f;
    std::atomic<bool> stop{false};
    const double seconds = soakSeconds();

    std::vector<std::thread> threads;
    for (int i = 0; i < kInstances; ++i)
        threads.emplace_back([&, i] {
            Instance& in = *all[size_t(i)];
            std::mt19937 rng(1000 + unsigned(i));
            std::vector<float> left(kMaxFrames), right(kMaxFrames);
            double t = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                const UInt32 n = 1 + rng() % kMaxFrames;
                if (in.render(n, left, right, t) != noErr) ++f.badRenders;
                for (UInt32 c = 0; c < in.outputs; ++c)
                    for (UInt32 k = 0; k < n; ++k) {
                        const float y = (c ? right : left)[k];
                        if (!std::isfinite(y) || std::fabs(y) > kOutputBound) ++f.badSamples;
                    }
                in.framesRendered += n;
                ++f.renders;
            }
        });

    threads.emplace_back([&] {  // automation
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> value(-20.0f, 120.0f);
        while (!stop.load(std::memory_order_relaxed)) {
            Instance& in = *all[rng() % kInstances];
            const AudioUnitParameterID id = rng() % 16;
            if (rng() % 3) {
                EXPECT_EQ(AudioUnitSetParameter(in.unit, id, kAudioUnitScope_Global, 0, value(rng), 0), noErr);
                ++f.writes;
            } else {
                AudioUnitParameterEvent e{};
                e.parameter = id;
                e.eventType = kParameterEvent_Ramped;
                e.eventValues.ramp = {0, 512, value(rng), value(rng)};
                EXPECT_EQ(AudioUnitScheduleParameters(in.unit, &e, 1), noErr);
                ++f.events;
            }
            if (rng() % 50 == 0) {
                const UInt32 bypass = rng() % 2;
                EXPECT_EQ(AudioUnitSetProperty(in.unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0,
                                               &bypass, sizeof bypass), noErr);
            }
            if (rng() % 100 == 0) in.tempo.bpm.store(60.0 + rng() % 120);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    threads.emplace_back([&] {  // the session: saves and restores
        std::mt19937 rng(11);
        while (!stop.load(std::memory_order_relaxed)) {
            CFPropertyListRef saved = all[rng() % kInstances]->copyState();
            CFPropertyListRef kept = throughXml(saved);
            EXPECT_NE(kept, nullptr);
            if (kept) {
                EXPECT_EQ(all[rng() % kInstances]->restore(kept), noErr);
                CFRelease(kept);
                ++f.restores;
            }
            CFRelease(saved);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    // The main thread: main queue and meters, as the editors' timers would.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0 / 30.0, false);
        for (auto& in : all) {
            float m[18];
            UInt32 size = sizeof m;
            if (AudioUnitGetProperty(in->unit, kMeterSnapshot, kAudioUnitScope_Global, 0, m, &size) != noErr) ++f.badMeters;
            for (float v : m)
                if (!std::isfinite(v)) ++f.badMeters;
            ++f.meterReads;
        }
    }
    stop = true;
    for (auto& t : threads) t.join();
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.0, false);

    double audioSeconds = 0;
    for (auto& in : all) audioSeconds += double(in->framesRendered) / in->rate;
    std::printf("soak: %d instances, %.0f s, %.2f hours of audio in %lld renders, %lld parameter writes, %lld events, "
                "%lld restores, %lld meter reads\n",
                kInstances, seconds, audioSeconds / 3600.0, f.renders.load(), f.writes.load(), f.events.load(),
                f.restores.load(), f.meterReads.load());
    ::testing::Test::RecordProperty("audio_hours", std::to_string(audioSeconds / 3600.0));
    ::testing::Test::RecordProperty("parameter_writes", std::to_string(f.writes + f.events));
    ::testing::Test::RecordProperty("restores", std::to_string(f.restores.load()));
    EXPECT_EQ(f.badRenders.load(), 0);
    EXPECT_EQ(f.badSamples.load(), 0);
    EXPECT_EQ(f.badMeters.load(), 0);
    EXPECT_GT(f.restores.load(), 0);

    // Nothing lost or left behind: each instance, with bypass and the echo
    // off and its last settings applied (one block), then reset, renders
    // exactly what a fresh instance renders that was given its saved state.
    // (The echo is off because a reset keeps its delay time, which a new
    // instance starts at half a second and glides from.) The fresh one also
    // renders a block and is reset, so that neither hands its engine values
    // on the first block of the comparison: the soaked engine plays with what
    // it was handed during the soak.
    std::vector<std::thread> checks;
    std::mutex differencesMu;
    std::string differences;  // instances whose output is not a fresh one's
    for (int i = 0; i < kInstances; ++i)
        checks.emplace_back([&, i] {
            Instance& soaked = *all[size_t(i)];
            const UInt32 off = 0;
            EXPECT_EQ(AudioUnitSetProperty(soaked.unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0,
                                           &off, sizeof off), noErr);
            soaked.tempo.bpm.store(120.0);
            EXPECT_EQ(AudioUnitSetParameter(soaked.unit, 6, kAudioUnitScope_Global, 0, 0.0f, 0), noErr);  // "Delay On"
            std::vector<float> left(kMaxFrames), right(kMaxFrames);
            double t = 0;
            EXPECT_EQ(soaked.render(64, left, right, t), noErr);
            EXPECT_EQ(AudioUnitReset(soaked.unit, kAudioUnitScope_Global, 0), noErr);
            CFPropertyListRef state = soaked.copyState();
            Instance fresh(i, soaked.rate, soaked.inputs, soaked.outputs, state);
            CFRelease(state);
            t = 0;
            EXPECT_EQ(fresh.render(64, left, right, t), noErr);
            EXPECT_EQ(AudioUnitReset(fresh.unit, kAudioUnitScope_Global, 0), noErr);
            const std::vector<float> a = renderPattern(soaked, 0.5), b = renderPattern(fresh, 0.5);
            if (a.size() != b.size() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) != 0) {
                size_t k = 0;
                while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
                std::lock_guard<std::mutex> lock(differencesMu);
                differences += " instance " + std::to_string(i) + " from sample " + std::to_string(k) + ";";
            }
        });
    for (auto& t : checks) t.join();
    EXPECT_EQ(differences, "");
}

}  // namespace
