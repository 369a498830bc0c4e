// A sound file played through one instance, as a host's transport plays a
// track: the whole file in memory, fed to the instance by this host's input
// callback one render call at a time, with the tempo and beat position of
// the beat-and-tempo host callback; once or in a loop. Used where the editor
// has to show the instance at work (`quelm editor`, `quelm snapshot`).
//
// Life cycle: loadClip on any thread; the ClipPlayer constructor configures,
// sets up and initializes the instance (control thread); render() then runs
// on one thread at a time and allocates nothing. The player must outlive
// every render of its instance (the instance calls back into it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/hosted_unit.h"
#include "host/instance_setup.h"

namespace qh {

// Planar audio of one file: one or two channels.
struct SoundClip {
    int sampleRate = 48000;
    std::vector<std::vector<float>> channels;
    int64_t frames() const { return channels.empty() ? 0 : int64_t(channels[0].size()); }
};

// The whole file (throws HostError, kExitBadInput, when it cannot be read,
// holds no audio or has more than two channels).
SoundClip loadClip(const std::string& path);

// Configures an instance for editing with nothing to play: stereo at
// 48 kHz, the setup applied, initialized (throws HostError).
void startIdle(HostedUnit& unit, const InstanceSetup& setup);

class ClipPlayer {
public:
    // Throws HostError when the instance refuses the clip's format, the
    // callbacks or a step of the setup.
    ClipPlayer(HostedUnit& unit, const SoundClip& clip, const InstanceSetup& setup, double bpm,
               uint32_t blockFrames, bool loop);
    ClipPlayer(const ClipPlayer&) = delete;
    ClipPlayer& operator=(const ClipPlayer&) = delete;

    // Renders the next `frames` (at most the block size) and returns the
    // instance's status. Past the end the input is silence, unless looping.
    OSStatus render(uint32_t frames);

    uint32_t blockFrames() const { return blockFrames_; }
    int64_t framesRendered() const { return rendered_; }
    int sampleRate() const { return clip_.sampleRate; }

private:
    static OSStatus provideInput(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                                 UInt32 frames, AudioBufferList* io);
    static OSStatus beatAndTempo(void* userData, Float64* beat, Float64* tempo);

    HostedUnit& unit_;
    const SoundClip& clip_;
    double bpm_;
    uint32_t blockFrames_;
    bool loop_;
    int64_t rendered_ = 0;  // frames rendered so far: the transport's position
    // The instance's output, one block per channel (the instance may point
    // the buffer list at its own buffers instead).
    std::vector<std::vector<float>> out_;
};

}  // namespace qh
