// The shell under concurrent use, as a busy session would give it: one
// thread renders ten seconds of audio in random block sizes while others set
// parameters, schedule events, save and restore the state, change listeners
// and render notifications, toggle bypass and read the meter snapshot at
// 30 Hz. Nothing crashes, every meter value stays a number, and nothing is
// lost: after the last writes and one more render, the engine works with
// exactly the values written last. Also run under ThreadSanitizer.
//
// The factory is registered in-process from the shell's static library, so
// the test can look at what the engine was handed; every call still goes
// through the platform's AudioUnit calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "platform/audio_toolbox.h"
#include "platform/core_foundation.h"
#include "shell/aus.h"
#include "shell/component.h"

namespace {

// Plain, not atomic: it is written while the instance is being created on the test's thread,
// before the other threads start.
AUS* gRecord = nullptr;  // the record the factory made last

// Passes the call straight to QuelmFactory and keeps the pointer it returns. The cast holds only
// while the plug-in interface sits at the very start of the AUS record.
AudioComponentPlugInInterface* recordingFactory(const AudioComponentDescription* desc) {
    AudioComponentPlugInInterface* plugin = QuelmFactory(desc);
    gRecord = reinterpret_cast<AUS*>(plugin);
    return plugin;
}

// Serves as the slice limit given to the unit, the largest random block and the length of the
// render buffers. The three must agree, or a block could overrun the buffers or be refused.
constexpr UInt32 kMaxFrames = 4096;
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer runs the chain some forty times slower: the same traffic
// over a shorter stretch of audio keeps the run short.
constexpr size_t kAudioFrames = 48000 * 5 / 2;
#else
// Counted in frames rendered, not in elapsed time: blocks average about 2048 frames, so 480000
// frames take roughly 234 renders, run back to back.
constexpr size_t kAudioFrames = 10 * 48000;
#endif

// Needs no lock once the threads run, because pull is reached through AudioUnitRender and a single
// thread calls that.
struct Input {
    std::vector<float> voice;  // a second of a vibrato tone, looped
    size_t position = 0;
    static OSStatus pull(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                         AudioBufferList* io) {
        auto* in = static_cast<Input*>(refCon);
        AudioBuffer* buffers = io->mBuffers;
        // Every buffer gets the same samples. The position moves on only after this loop, so the
        // channels stay identical; it is never wrapped itself, only the index taken from it is.
        for (UInt32 b = 0; b < io->mNumberBuffers; ++b) {
            auto* d = static_cast<float*>(buffers[b].mData);
            for (UInt32 i = 0; i < frames; ++i) d[i] = in->voice[(in->position + i) % in->voice.size()];
        }
        in->position += frames;
        return noErr;
    }
};

// Relaxed order is enough, since only the total matters and it is read after the threads are
// joined.
std::atomic<long> gNotifications{0};
OSStatus countNotify(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*) {
    gNotifications.fetch_add(1, std::memory_order_relaxed);
    return noErr;
}
void ignoreProperty(void*, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {}

void pause() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

// What Engine::set makes of a parameter set, field by field.
void expectEngineUses(const Engine& e, const float* p) {
    // Reads the engine's fields without synchronisation, so call it only when no thread renders or
    // writes. Exact comparison works because a float converts to double without loss and the
    // arithmetic is the same on both sides: an input of 3.25 must give 6.25, an amount of 6 must
    // give 0.06.
    const qm::ChainSettings& s = e.pending;
    EXPECT_EQ(s.tuneOn, p[0] >= 0.5f);
    EXPECT_EQ(s.key, std::lround(p[1]));
    EXPECT_EQ(s.scale, std::lround(p[2]));
    EXPECT_EQ(s.inputDb, double(p[3]) + 3.0);
    EXPECT_EQ(s.reverbOn, p[4] >= 0.5f);
    EXPECT_EQ(s.reverbAmt, double(p[5]) / 100.0);
    EXPECT_EQ(s.delayOn, p[6] >= 0.5f);
    EXPECT_EQ(s.delayAmt, double(p[7]) / 100.0);
    EXPECT_EQ(s.delaySync, std::lround(p[8]));
    EXPECT_EQ(s.outputDb, double(p[9]));
    EXPECT_EQ(s.duckAmt, double(p[10]) / 100.0);
    EXPECT_EQ(s.gateAmt, double(p[11]) / 100.0);
    EXPECT_EQ(s.glueOn, p[12] >= 0.5f);
    EXPECT_EQ(s.glueAmt, double(p[13]) / 100.0);
    EXPECT_EQ(s.tuneSpeedMs, double(p[14]));
    EXPECT_EQ(e.chain.lowLatency, p[15] >= 0.5f);
}

TEST(Concurrency, RenderingWhileEverythingElseChangesLosesNoWrite) {
    const AudioComponentDescription desc = {kComponentType, kComponentSubType, kComponentManufacturer, 0, 0};
    AudioComponent component = AudioComponentRegister(&desc, CFSTR("QUELM in-process"), 1, recordingFactory);
    ASSERT_NE(component, nullptr);
    AudioUnit unit = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(component, &unit), noErr);
    AUS* record = gRecord;
    ASSERT_NE(record, nullptr);

    Input input;
    // The carrier is 220 Hz and the inner sine turns about 5.3 times a second, swinging the pitch
    // by some 11 Hz either way.
    for (int i = 0; i < 48000; ++i)
        input.voice.push_back(0.3f * float(std::sin(2 * 3.14159265 * 220 * i / 48000.0 + 2 * std::sin(i * 0.0007))));
    // The unit keeps a pointer to `input`, which therefore has to live until the instance is
    // disposed of.
    const AURenderCallbackStruct cb = {&Input::pull, &input};
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb), noErr);
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &kMaxFrames,
                                   sizeof kMaxFrames), noErr);
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);

    // These flags order the ending: audioDone stops the random traffic, stateStopped lets the two
    // writers make their last writes, two finished writers let the renderer do its closing block,
    // and rendererDone stops the meter reader.
    std::atomic<bool> audioDone{false}, stateStopped{false}, rendererDone{false};
    std::atomic<int> writersFinished{0};
    // Needs no atomics: the two writers fill separate elements, and the test reads them after
    // joining both.
    float last[16];  // each writer's final values for the ids it owns (0..7 set, 8..15 scheduled)
    std::atomic<long> renders{0}, snapshots{0};

    std::thread renderer([&] {
        std::mt19937 rng(1);
        std::uniform_int_distribution<UInt32> size(1, kMaxFrames);
        std::vector<float> left(kMaxFrames), right(kMaxFrames);
        size_t done = 0;
        AudioTimeStamp ts{};
        auto renderOnce = [&](UInt32 n) {
            // AudioBufferList declares room for one buffer, so this struct lays out the same
            // header followed by two. Sizes are in bytes: 512 frames make 2048 per channel.
            struct {
                UInt32 count;
                AudioBuffer b[2];
            } list = {2, {{1, n * 4, left.data()}, {1, n * 4, right.data()}}};
            EXPECT_EQ(AudioUnitRender(unit, nullptr, &ts, 0, n, reinterpret_cast<AudioBufferList*>(&list)), noErr);
            ts.mSampleTime += n;
            done += n;
            renders.fetch_add(1, std::memory_order_relaxed);
        };
        while (done < kAudioFrames) renderOnce(size(rng));
        // Rendering goes on after this, so that the last writes too arrive while blocks are being
        // rendered.
        audioDone = true;
        while (writersFinished.load() < 2) renderOnce(size(rng));
        // A block already under way could have missed the last write; this one starts after both
        // writers have finished.
        renderOnce(64);  // the render after the last writes
        rendererDone = true;
    });

    std::thread setter([&] {
        std::mt19937 rng(2);
        // Reaches beyond the range of many parameters on purpose, so writes get clamped and
        // rounded as well.
        std::uniform_real_distribution<float> value(-20, 120);
        while (!audioDone) {
            EXPECT_EQ(AudioUnitSetParameter(unit, rng() % 8, kAudioUnitScope_Global, 0, value(rng), 0), noErr);
            pause();
        }
        while (!stateStopped) pause();
        // Waiting for the state thread comes first, because a restore would put older values over
        // these. The value is read back rather than remembered, since the unit may store another
        // one: a "Key" of 57.3 is kept as 11.
        for (UInt32 id = 0; id < 8; ++id) {
            EXPECT_EQ(AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, value(rng), 0), noErr);
            EXPECT_EQ(AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &last[id]), noErr);
        }
        writersFinished.fetch_add(1);
    });

    std::thread scheduler([&] {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> value(-20, 120);
        auto event = [&](UInt32 id, AudioUnitScope scope) {
            AudioUnitParameterEvent e{};
            e.scope = scope;
            e.parameter = id;
            e.eventType = rng() % 2 ? kParameterEvent_Immediate : kParameterEvent_Ramped;
            if (e.eventType == kParameterEvent_Immediate) e.eventValues.immediate.value = value(rng);
            else e.eventValues.ramp = {0, 256, value(rng), value(rng)};
            return e;
        };
        while (!audioDone) {
            // Only the first event addresses a global parameter from this thread's half; the
            // others use the output scope and an id past the 16 parameters. The batch must still
            // be accepted as a whole.
            const AudioUnitParameterEvent batch[3] = {event(8 + rng() % 8, kAudioUnitScope_Global),
                                                      event(rng() % 16, kAudioUnitScope_Output), event(17, 0)};
            EXPECT_EQ(AudioUnitScheduleParameters(unit, batch, 3), noErr);
            pause();
        }
        while (!stateStopped) pause();
        for (UInt32 id = 8; id < 16; ++id) {
            // May be a ramp, so the read-back below also spares the test from assuming which value
            // a ramp leaves behind.
            const AudioUnitParameterEvent e = event(id, kAudioUnitScope_Global);
            EXPECT_EQ(AudioUnitScheduleParameters(unit, &e, 1), noErr);
            EXPECT_EQ(AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &last[id]), noErr);
        }
        writersFinished.fetch_add(1);
    });

    std::thread state([&] {
        int i = 0;
        while (!audioDone) {
            CFPropertyListRef saved = nullptr;
            UInt32 size = sizeof saved;
            EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &saved, &size), noErr);
            // Every fifth pass also renames the preset between save and restore.
            if (++i % 5 == 0) {
                const AUPreset named{-1, CFSTR("Chorus")};
                EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &named,
                                               sizeof named), noErr);
            }
            // Gives the writers time to change values, so that the restore really overwrites newer
            // ones.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &saved, sizeof saved), noErr);
            // The caller owns the saved state and releases it once the restore has returned.
            CFRelease(saved);
        }
        // Set only after the last restore has returned, so nothing can overwrite what the writers
        // store next.
        stateStopped = true;
    });

    std::thread lists([&] {
        int i = 0;
        while (!audioDone) {
            // The address of `i` is only a tag that the callbacks ignore. Removal has to pass the
            // same function and tag, and happens in every pass before `i` goes out of scope.
            EXPECT_EQ(AudioUnitAddRenderNotify(unit, &countNotify, &i), noErr);
            EXPECT_EQ(AudioUnitAddPropertyListener(unit, kAudioUnitProperty_BypassEffect, &ignoreProperty, &i), noErr);
            // True on passes 7, 14, 21 and so on, so bypass goes on for one pass and off again.
            const UInt32 bypass = ++i % 7 == 0;
            EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &bypass, 4), noErr);
            pause();
            EXPECT_EQ(AudioUnitRemoveRenderNotify(unit, &countNotify, &i), noErr);
            EXPECT_EQ(AudioUnitRemovePropertyListener(unit, kAudioUnitProperty_BypassEffect, &ignoreProperty), noErr);
        }
    });

    std::thread meters([&] {
        while (!rendererDone) {
            float m[18];
            UInt32 size = sizeof m;
            EXPECT_EQ(AudioUnitGetProperty(unit, 64300, kAudioUnitScope_Global, 0, m, &size), noErr);
            for (float v : m) EXPECT_FALSE(std::isnan(v));
            snapshots.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    });

    // Pointers, because threads cannot be copied into the list. Joining also makes everything the
    // threads wrote visible to the plain reads below.
    for (std::thread* t : {&renderer, &setter, &scheduler, &state, &lists, &meters}) t->join();
    // Guards against a run that passes because the notifications or the meter reads never
    // happened.
    EXPECT_GT(gNotifications.load(), 0);
    EXPECT_GT(snapshots.load(), 0);
    std::printf("%ld renders, %ld render notifications, %ld meter reads\n", renders.load(), gNotifications.load(),
                snapshots.load());

    // First the values the unit reports, then those its engine holds: a write could reach one and
    // not the other.
    for (UInt32 id = 0; id < 16; ++id) {
        float v = -1;
        EXPECT_EQ(AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &v), noErr);
        EXPECT_EQ(v, last[id]) << "parameter " << id;
    }
    expectEngineUses(*record->engine, last);

    // With zero seconds the loop handles what is already queued and returns without waiting.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);  // the latency notifications
    EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
}

}  // namespace
