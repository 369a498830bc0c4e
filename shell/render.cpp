#include "shell/render.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/audio_toolbox.h"
#include "platform/fpu_guard.h"
#include "shell/aus.h"

namespace {

// The host's tempo is used only within this range, bpm.
constexpr double kMinTempo = 40.0;
constexpr double kMaxTempo = 240.0;

#if defined(__SSE2__)
// The largest of four lanes that are all finite or infinite and >= +0 (the
// peaks below never hold a NaN or a -0): the same value as the scalar
// a > peak ? a : peak from 0 over them, without a branch per lane.
inline float largestLane(__m128 v) {
    v = _mm_max_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_max_ss(v, _mm_shuffle_ps(v, v, 1)));
}
#endif

// "Largest since the last read": a plain compare and store; the meter read may
// lose one block's peak when it lands in between, which is accepted.
void raisePeak(std::atomic<float>& slot, float peak) {
    if (peak > slot.load(std::memory_order_relaxed)) slot.store(peak, std::memory_order_relaxed);
}

void callNotifications(const CallbackList<RenderNotify>::Walk& notes, AudioUnitRenderActionFlags flags,
                       const AudioTimeStamp* ts, UInt32 frames, AudioBufferList* io) {
    for (const RenderNotify& n : notes) {
        AudioUnitRenderActionFlags fresh = flags;  // each procedure gets its own copy
        n.proc(n.refCon, &fresh, ts, 0, frames, io);
    }
}

// Steps 3 and 4: describe the input buffers and pull the input into them.
OSStatus pullInput(AUS& s, const AudioTimeStamp* ts, UInt32 frames) {
    TwoBufferList& in = s.inputList;
    in.mNumberBuffers = s.inputChannels;
    float* const storage[2] = {s.inputLeft.data(), s.inputRight.data()};
    for (int i = 0; i < 2; ++i) {
        in.mBuffers[i].mNumberChannels = 1;
        in.mBuffers[i].mDataByteSize = frames * sizeof(float);
        in.mBuffers[i].mData = storage[i];
    }
    auto* list = reinterpret_cast<AudioBufferList*>(&in);
    AudioUnitRenderActionFlags pullFlags = 0;
    OSStatus status;
    if (s.connectionSource)
        status = AudioUnitRender(s.connectionSource, &pullFlags, ts, s.connectionOutput, frames, list);
    else if (s.inputCallback.inputProc)
        status = s.inputCallback.inputProc(s.inputCallback.inputProcRefCon, &pullFlags, ts, 0, frames, list);
    else
        return kAudioUnitErr_NoConnection;
    if (status != noErr) return status;
    // The upstream may hand buffers of its own; a null one cannot be read.
    for (UInt32 i = 0; i < s.inputChannels; ++i)
        if (!in.mBuffers[i].mData) return kAudio_ParamError;
    return noErr;
}

// The data pointer of an output buffer, or the instance's own storage when
// the host gave none (written back into the list); its size becomes `bytes`.
float* outputChannel(AudioBuffer& b, std::vector<float>& own, UInt32 bytes) {
    if (!b.mData) b.mData = own.data();
    b.mDataByteSize = bytes;
    return static_cast<float*>(b.mData);
}

// Whether [a, a + bytes) and [b, b + bytes) share a byte.
bool overlap(const void* a, const void* b, UInt32 bytes) {
    const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    return x < y + bytes && y < x + bytes;
}

// Steps 6 and 7 for one channel, in one pass where it can be: the input
// into the channel's buffer, and the largest absolute sample of the result.
// Non-finite samples from upstream become silence here, as they do at the
// chain's input: the bypass's dry signal and the input meters then hear what
// the chain hears, and no NaN or infinity reaches the host's output. A float
// with every exponent bit set is an infinity or a NaN; eight are tested at a
// time where SSE2 is there. Buffers that overlap in part are first copied
// overlap-safe, then treated in place.
float takeInput(float* dst, const float* src, UInt32 frames) {
    if (dst != src && overlap(dst, src, frames * sizeof(float))) {
        std::memmove(dst, src, frames * sizeof(float));
        src = dst;
    }
    float peak = 0.0f;
    UInt32 i = 0;
#if defined(__SSE2__)
    if (frames >= 8) {
        const __m128i exponent = _mm_set1_epi32(0x7f800000);
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        __m128 p0 = _mm_setzero_ps(), p1 = _mm_setzero_ps();
        for (; i + 8 <= frames; i += 8) {
            __m128 v0 = _mm_loadu_ps(src + i), v1 = _mm_loadu_ps(src + i + 4);
            const __m128i b0 = _mm_and_si128(_mm_castps_si128(v0), exponent);
            const __m128i b1 = _mm_and_si128(_mm_castps_si128(v1), exponent);
            v0 = _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(b0, exponent)), v0);
            v1 = _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(b1, exponent)), v1);
            _mm_storeu_ps(dst + i, v0);
            _mm_storeu_ps(dst + i + 4, v1);
            p0 = _mm_max_ps(_mm_and_ps(v0, magnitude), p0);
            p1 = _mm_max_ps(_mm_and_ps(v1, magnitude), p1);
        }
        peak = largestLane(_mm_max_ps(p0, p1));
    }
#endif
    for (; i < frames; ++i) {
        const float v = std::isfinite(src[i]) ? src[i] : 0.0f;
        dst[i] = v;
        const float a = std::fabs(v);
        if (a > peak) peak = a;
    }
    return peak;
}

}  // namespace

OSStatus SRender(void* self, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* ts, UInt32 bus,
                 UInt32 frames, AudioBufferList* io) {
    AUS& s = aus(self);
    if (!s.initialized.load(std::memory_order_relaxed)) return kAudioUnitErr_Uninitialized;
    if (frames > s.maxFrames) return kAudioUnitErr_TooManyFramesToProcess;
    if (bus != 0) return kAudioUnitErr_InvalidElement;
    if (!io || io->mNumberBuffers != s.outputChannels) return kAudio_ParamError;

    const AudioUnitRenderActionFlags callerFlags = ioActionFlags ? *ioActionFlags : 0;
    const CallbackList<RenderNotify>::Walk notes(s.renderNotify);  // one version for pre and post
    callNotifications(notes, callerFlags | kAudioUnitRenderAction_PreRender, ts, frames, io);

    AudioUnitRenderActionFlags postFlags = kAudioUnitRenderAction_PostRender | kAudioUnitRenderAction_PostRenderError;
    OSStatus status = pullInput(s, ts, frames);
    if (status == noErr) {
        const UInt32 bytes = frames * sizeof(float);
        AudioBuffer* out = io->mBuffers;
        float* left = outputChannel(out[0], s.outputLeft, bytes);
        float* right = s.outputChannels == 2 ? outputChannel(out[1], s.outputRight, bytes) : s.scratchRight.data();

        // Right first: when the upstream rendered into the host's left buffer,
        // a mono input still reaches the right channel before left is touched.
        const AudioBuffer* in = s.inputList.mBuffers;
        const float peakRight = takeInput(right, static_cast<const float*>(in[s.inputChannels == 2 ? 1 : 0].mData), frames);
        const float peakLeft = takeInput(left, static_cast<const float*>(in[0].mData), frames);
        raisePeak(s.peaks[0], peakLeft);
        raisePeak(s.peaks[1], peakRight);

        Engine& engine = *s.engine;
        // A plain load first: most renders find nothing changed and skip the
        // exchange's locked instruction; a write landing after the load is
        // picked up by the next render, as one landing after the exchange is.
        if (s.changed.load(std::memory_order_relaxed) != 0 && s.changed.exchange(0, std::memory_order_acq_rel) != 0) {
            float p[kParamCount];
            for (int32_t i = 0; i < kParamCount; ++i) p[i] = s.params[i].load(std::memory_order_relaxed);
            engine.set(p);
        }
        if (s.hostCallbacks.beatAndTempoProc) {
            Float64 beat = 0.0, tempo = 120.0;
            if (s.hostCallbacks.beatAndTempoProc(s.hostCallbacks.hostUserData, &beat, &tempo) == noErr &&
                tempo >= kMinTempo && tempo <= kMaxTempo)
                engine.setTempo(tempo);
        }
        engine.bypass = s.bypass.load(std::memory_order_relaxed);

        try {
            // Decaying filter and reverb tails stay out of denormal arithmetic.
            qp::FpuGuard flushToZero;
            float* const channels[2] = {left, right};
            engine.process(channels, static_cast<int32_t>(frames));
        } catch (const std::bad_alloc&) {
            status = kAudio_MemFullError;  // only a block above 4096 frames allocates
        }
        if (status == noErr) {
            // The engine found the output peaks as it wrote the block.
            raisePeak(s.peaks[2], engine.outputPeak[0]);
            raisePeak(s.peaks[3], engine.outputPeak[1]);
            postFlags = kAudioUnitRenderAction_PostRender;
        }
    }
    s.lastRenderError.store(status, std::memory_order_relaxed);
    callNotifications(notes, callerFlags | postFlags, ts, frames, io);
    return status;
}
