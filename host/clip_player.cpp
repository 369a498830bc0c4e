/*
 * Plays a sound file held in memory through a hosted instance. loadClip() reads the channels, the
 * ClipPlayer constructor sets format, callbacks and setup before it initializes the instance, and
 * render() then works by pull: the instance calls back into provideInput() for audio and
 * beatAndTempo() for the transport. Both callbacks read rendered_, which moves on only after the
 * instance returns, so they see the start of the current block. The player holds references to the
 * unit and the clip, so both must outlive it.
 */
#include "host/clip_player.h"

#include <algorithm>
#include <cstddef>

#include "host/host_error.h"
#include "host/sound_file.h"
#include "host/status_text.h"

namespace qh {

namespace {

constexpr int kIdleSampleRate = 48000;
constexpr UInt32 kIdleChannels = 2;

// A buffer list with room for two buffers (the platform type declares one).
struct TwoBufferList {
    // mBuffers is declared with one element; indexing it with 1 has to land on `second`, which the
    // assertion below holds in place.
    AudioBufferList list;
    AudioBuffer second;
};
static_assert(offsetof(TwoBufferList, second) == offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer),
              "the second buffer follows the first");

void require(OSStatus status, const std::string& what) {
    if (status != noErr) throw HostError(kExitProcessing, what + ": " + statusText(status));
}

}  // namespace

SoundClip loadClip(const std::string& path) {
    SoundReader reader(path, {});
    if (reader.frames() <= 0) throw HostError(kExitBadInput, path + ": holds no audio");
    SoundClip clip;
    clip.sampleRate = reader.sampleRate();
    clip.channels.assign(std::size_t(reader.channels()), std::vector<float>(std::size_t(reader.frames())));
    std::vector<float*> planes;
    for (auto& c : clip.channels) planes.push_back(c.data());
    // The reader may deliver fewer frames than it announced. The channels are cut to what arrived,
    // so frames() counts real audio and a loop does not play a tail of zeros.
    const std::size_t done = reader.read(planes.data(), std::size_t(reader.frames()));
    if (done == 0) throw HostError(kExitBadInput, path + ": holds no audio");
    for (auto& c : clip.channels) c.resize(done);
    return clip;
}

void startIdle(HostedUnit& unit, const InstanceSetup& setup) {
    require(unit.setStreamFormat(kIdleSampleRate, kIdleChannels), "the component refuses stereo audio at 48000 Hz");
    setup.apply(unit);
    require(unit.initialize(), "the component cannot initialize at 48000 Hz");
}

// A block size of 0 becomes 1. A looping player needs a clip of at least one frame, since
// provideInput() takes the position modulo its length; loadClip() throws rather than return an
// empty one.
ClipPlayer::ClipPlayer(HostedUnit& unit, const SoundClip& clip, const InstanceSetup& setup, double bpm,
                       uint32_t blockFrames, bool loop)
    : unit_(unit), clip_(clip), bpm_(bpm), blockFrames_(std::max<uint32_t>(1, blockFrames)), loop_(loop) {
    const std::string rate = std::to_string(clip.sampleRate) + " Hz";
    const auto channels = UInt32(clip.channels.size());
    require(unit.setStreamFormat(clip.sampleRate, channels),
            "the component refuses " + std::string(channels == 1 ? "mono" : "stereo") + " audio at " + rate);
    require(unit.setMaximumFrames(blockFrames_),
            "the component refuses blocks of " + std::to_string(blockFrames_) + " frames");
    HostCallbackInfo callbacks{};
    callbacks.hostUserData = this;
    callbacks.beatAndTempoProc = &ClipPlayer::beatAndTempo;
    require(unit.setHostCallbacks(callbacks), "the component refuses host callbacks");
    require(unit.setInputCallback(&ClipPlayer::provideInput, this), "the component refuses an input callback");
    setup.apply(unit);
    require(unit.initialize(), "the component cannot initialize at " + rate);
    // Sized once for the largest block, so render() only has to point at this memory.
    out_.assign(channels, std::vector<float>(blockFrames_, 0.0f));
}

OSStatus ClipPlayer::render(uint32_t frames) {
    frames = std::min(frames, blockFrames_);
    // Rebuilt for each call, because the instance may have swapped the data pointers for its own
    // during the last one.
    TwoBufferList buffers{};
    buffers.list.mNumberBuffers = UInt32(out_.size());
    for (std::size_t c = 0; c < out_.size(); ++c)
        buffers.list.mBuffers[c] = AudioBuffer{1, UInt32(frames * sizeof(float)), out_[c].data()};
    AudioTimeStamp time{};
    time.mFlags = kAudioTimeStampSampleTimeValid;
    time.mSampleTime = double(rendered_);
    const OSStatus status = unit_.render(time, frames, &buffers.list);
    // Counts the clamped number, and counts it even when the render failed: a request for 600
    // frames with 512-frame blocks advances the transport by 512.
    rendered_ += frames;
    return status;
}

OSStatus ClipPlayer::provideInput(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                                  UInt32 frames, AudioBufferList* io) {
    const auto* self = static_cast<const ClipPlayer*>(refCon);
    if (!io) return kAudio_ParamError;
    const SoundClip& clip = self->clip_;
    const int64_t length = clip.frames();
    for (UInt32 b = 0; b < io->mNumberBuffers; ++b) {
        auto* dst = static_cast<float*>(io->mBuffers[b].mData);
        if (!dst) return kAudio_ParamError;
        // A buffer beyond the clip's last channel repeats that channel, so a mono clip fills both
        // sides of a stereo request.
        const std::vector<float>& src = clip.channels[std::min<std::size_t>(b, clip.channels.size() - 1)];
        // The clip from the transport's position: wrapped round when looping,
        // silence after its end otherwise.
        int64_t at = self->rendered_;
        UInt32 done = 0;
        while (done < frames) {
            // With a 1000-frame clip and 512-frame blocks, the second block starts at 512, copies
            // 488 frames, wraps to 0 and copies 24 more; the third starts at 1024, which wraps to
            // 24.
            if (self->loop_) at %= length;
            if (at >= length) {
                std::fill(dst + done, dst + frames, 0.0f);
                break;
            }
            const auto n = UInt32(std::min<int64_t>(frames - done, length - at));
            std::copy_n(src.data() + at, n, dst + done);
            done += n;
            at += n;
        }
        io->mBuffers[b].mDataByteSize = frames * sizeof(float);
    }
    return noErr;
}

OSStatus ClipPlayer::beatAndTempo(void* userData, Float64* beat, Float64* tempo) {
    const auto* self = static_cast<const ClipPlayer*>(userData);
    // Frames to seconds to beats: 48000 frames at 48000 Hz and 120 bpm give 1 s, or 2 beats. The
    // beat keeps growing when the clip loops.
    if (beat) *beat = double(self->rendered_) / self->clip_.sampleRate * self->bpm_ / 60.0;
    if (tempo) *tempo = self->bpm_;
    return noErr;
}

}  // namespace qh
