// Fuzz target: rendering. The input picks the stream formats, the sample
// rate and the frame limit (anything the component accepts), then a run of
// blocks of 0..maxFrames frames (now and then one too many) with parameter
// writes, scheduled events, bypass, host tempo, saves and restores, resets
// and re-initialisations in between. The audio is silence, full-scale noise,
// a sine, raw float bits from the input, or noise strewn with NaN, infinite,
// huge and denormal samples.
//
// After every block: the status is the documented one, no output sample is
// non-finite, no output sample lies above the limiter's ceiling times the
// output gain (the largest gain the 10 ms smoothing may still be leaving,
// and, once bypass was on, the loudest finite input, which bypass passes
// through), and the meter snapshot is finite and in its ranges, with input
// peaks equal to the block's loudest input sample.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <numbers>
#include <vector>

#include "tests/fuzz/fuzz_host.h"

namespace {

using namespace qmfuzz;

// The limiter's ceiling, -0.5 dBFS, as a linear peak.
const double kCeiling = std::pow(10.0, -0.5 / 20.0);
// Float rounding of the limiter's output and of the gain, relative.
constexpr double kRounding = 1e-5;
// How long a change of output gain may still show: 25 time constants of the
// 10 ms smoothing leave e^-25 of the old gain.
constexpr double kGainSettleSeconds = 0.25;
// An input renders at most this much audio, in at most this many blocks, so
// that one input stays quick (the instance's Initialize alone takes some
// 15 ms at 48 kHz under the sanitizers, rendering some 10 us a frame).
constexpr size_t kMaxFramesPerInput = 8192;
constexpr int kMaxBlocks = 32;

constexpr UInt32 kLargestFrameLimit = 8192;

struct Audio {
    std::vector<float> left, right;
};

// The upstream: plays `block` into the unit's buffers, or hands its own
// buffers over, or fails with `status`.
struct Source {
    Audio block;
    bool ownBuffers = false;
    OSStatus status = noErr;
    static OSStatus pull(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                         AudioBufferList* io) {
        auto* s = static_cast<Source*>(refCon);
        if (s->status != noErr) return s->status;
        for (UInt32 b = 0; b < io->mNumberBuffers; ++b) {
            float* src = b == 0 ? s->block.left.data() : s->block.right.data();
            AudioBuffer& buffer = io->mBuffers[b];
            if (frames == 0) continue;
            if (s->ownBuffers) buffer.mData = src;
            else std::memcpy(buffer.mData, src, frames * sizeof(float));
        }
        return noErr;
    }
};

struct Tempo {
    Float64 bpm = 120.0;
    OSStatus status = noErr;
    static OSStatus beatAndTempo(void* user, Float64* beat, Float64* tempo) {
        auto* t = static_cast<Tempo*>(user);
        if (beat) *beat = 0.0;
        if (tempo) *tempo = t->bpm;
        return t->status;
    }
};

// The largest output gain the smoothing may still be applying: every gain
// asked for within the settling time, and the one in force before them.
class GainBound {
public:
    void at(double seconds, double gain) {
        if (changes_.empty() || changes_.back().gain != gain) changes_.push_back({seconds, gain});
        while (changes_.size() > 1 && changes_[1].seconds < seconds - kGainSettleSeconds) changes_.pop_front();
    }
    double largest() const {
        double g = 0.0;
        for (const Change& c : changes_) g = std::max(g, c.gain);
        return g;
    }

private:
    struct Change {
        double seconds, gain;
    };
    std::deque<Change> changes_;
};

uint32_t xorshift(uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

float noise(uint32_t& x) { return float(int32_t(xorshift(x))) / 2147483648.0f; }

// One block of input audio of the kind the input asks for.
void makeInput(FuzzBytes& in, UInt32 frames, double rate, Audio& a) {
    a.left.assign(frames, 0.0f);
    a.right.assign(frames, 0.0f);
    uint32_t seed = in.u32() | 1u;
    switch (in.below(6)) {
        case 0: break;  // silence
        case 1:         // full-scale noise
            for (UInt32 i = 0; i < frames; ++i) {
                a.left[i] = noise(seed);
                a.right[i] = noise(seed);
            }
            break;
        case 2: {  // a sine of any frequency at up to full scale
            const double hz = in.u16(), amp = in.below(1001) / 1000.0;
            for (UInt32 i = 0; i < frames; ++i)
                a.left[i] = a.right[i] = float(amp * std::sin(2.0 * std::numbers::pi * hz * i / rate));
            break;
        }
        case 3:  // the input's own bytes as float samples
            in.take(a.left.data(), frames * sizeof(float));
            in.take(a.right.data(), frames * sizeof(float));
            break;
        case 4: {  // noise at any level, NaN and infinity included
            const float level = in.f32();
            for (UInt32 i = 0; i < frames; ++i) {
                a.left[i] = level * noise(seed);
                a.right[i] = level * noise(seed);
            }
            break;
        }
        default: {  // noise strewn with special values
            for (UInt32 i = 0; i < frames; ++i) {
                a.left[i] = 0.5f * noise(seed);
                a.right[i] = 0.5f * noise(seed);
            }
            for (uint32_t k = in.below(9); k > 0 && frames > 0; --k) {
                const float special = in.f32();
                (in.flag() ? a.left : a.right)[in.below(frames)] = special;
            }
            break;
        }
    }
}

float finitePeak(const std::vector<float>& x) {
    float peak = 0.0f;
    for (float v : x)
        if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
    return peak;
}

class RenderRun {
public:
    explicit RenderRun(FuzzBytes& in) : in_(in) {}

    void run() {
        configure();
        int blocks = 0;
        while (!in_.empty() && blocks < kMaxBlocks && framesDone_ < kMaxFramesPerInput) {
            switch (in_.below(12)) {
                case 0: writeParameter(); break;
                case 1: scheduleEvents(); break;
                case 2: setBypass(); break;
                case 3: saveAndRestore(); break;
                case 4: QMFUZZ_CHECK(AudioUnitReset(unit_.get(), kAudioUnitScope_Global, 0) == noErr, 0); break;
                case 5:
                    readCheckedMeters(unit_, since_);
                    since_ = Since::Read;
                    break;
                case 6:
                    tempo_.bpm = in_.f64();
                    tempo_.status = in_.flag() ? noErr : -1;
                    break;
                case 7: reinitialize(); break;
                default:
                    renderBlock();
                    ++blocks;
                    break;
            }
        }
        runMainQueue();
    }

private:
    // Formats, rate, frame limit, host callbacks and input, then Initialize.
    void configure() {
        // Mostly the common rates (a high rate's Initialize is slow), now and
        // then any rate or a value around the accepted range.
        const uint32_t rateKind = in_.below(8);
        const double rate = rateKind < 5   ? in_.pick<double>({44100.0, 48000.0, 96000.0})
                            : rateKind < 7 ? 8000.0 + in_.below(200001)
                                           : in_.f64();
        const bool rateOk = rate >= 8000.0 && rate <= 768000.0;
        const UInt32 inputs = 1 + in_.below(2), outputs = 1 + in_.below(2);
        const OSStatus inStatus = unit_.setFormat(kAudioUnitScope_Input, inputs, rate);
        const OSStatus outStatus = unit_.setFormat(kAudioUnitScope_Output, outputs, rate);
        QMFUZZ_CHECK(inStatus == (rateOk ? noErr : kAudioUnitErr_FormatNotSupported), inStatus);
        QMFUZZ_CHECK(outStatus == inStatus, outStatus);
        rate_ = rateOk ? rate : 48000.0;
        inputs_ = rateOk ? inputs : 2;
        outputs_ = rateOk ? outputs : 2;
        maxFrames_ = 1 + in_.below(kLargestFrameLimit);
        QMFUZZ_CHECK(unit_.setMaxFrames(maxFrames_) == noErr, maxFrames_);

        const AURenderCallbackStruct input = {&Source::pull, &source_};
        QMFUZZ_CHECK(unit_.set(kAudioUnitProperty_SetRenderCallback, input, kAudioUnitScope_Input) == noErr, 0);
        if (in_.flag()) {
            HostCallbackInfo host{};
            host.hostUserData = &tempo_;
            host.beatAndTempoProc = &Tempo::beatAndTempo;
            QMFUZZ_CHECK(unit_.set(kAudioUnitProperty_HostCallbacks, host) == noErr, 0);
        }
        OSStatus status = AudioUnitInitialize(unit_.get());
        if (inputs_ > outputs_) {
            // Stereo in, mono out is refused; the host then asks for stereo out.
            QMFUZZ_CHECK(status == kAudioUnitErr_FormatNotSupported, status);
            QMFUZZ_CHECK(unit_.setFormat(kAudioUnitScope_Output, 2, rate_) == noErr, 0);
            outputs_ = 2;
            status = AudioUnitInitialize(unit_.get());
        }
        QMFUZZ_CHECK(status == noErr, status);
    }

    void writeParameter() {
        const AudioUnitParameterID id = in_.below(18);
        const OSStatus status = AudioUnitSetParameter(unit_.get(), id, kAudioUnitScope_Global, 0, in_.f32(), in_.u32());
        QMFUZZ_CHECK(status == (id < 16 ? noErr : kAudioUnitErr_InvalidParameter), status);
    }

    void scheduleEvents() {
        AudioUnitParameterEvent events[4];
        const UInt32 count = 1 + in_.below(4);
        for (UInt32 i = 0; i < count; ++i) {
            AudioUnitParameterEvent& e = events[i];
            e.scope = in_.below(4);
            e.element = in_.u8();
            e.parameter = in_.below(18);
            e.eventType = in_.pick<AUParameterEventType>({kParameterEvent_Immediate, kParameterEvent_Ramped, 7});
            e.eventValues.ramp = {int32_t(in_.u16()), in_.u16(), in_.f32(), in_.f32()};
        }
        QMFUZZ_CHECK(AudioUnitScheduleParameters(unit_.get(), events, count) == noErr, count);
    }

    void setBypass() {
        const UInt32 on = in_.pick<UInt32>({0, 1, 0xFFFFFFFFu});
        QMFUZZ_CHECK(unit_.set(kAudioUnitProperty_BypassEffect, on) == noErr, on);
        bypassEverOn_ = bypassEverOn_ || on != 0;
    }

    void saveAndRestore() {
        CFPropertyListRef state = unit_.copyState();
        const OSStatus status = unit_.restore(state);
        CFRelease(state);
        QMFUZZ_CHECK(status == noErr, status);
    }

    void reinitialize() {
        QMFUZZ_CHECK(AudioUnitUninitialize(unit_.get()) == noErr, 0);
        QMFUZZ_CHECK(AudioUnitInitialize(unit_.get()) == noErr, 0);
    }

    void renderBlock() {
        // Mostly short blocks, the full range too, and now and then one frame
        // more than the limit: refused, nothing written.
        const UInt32 frames = in_.flag() ? in_.below(std::min<UInt32>(maxFrames_, 256) + 1) : in_.below(maxFrames_ + 2);
        makeInput(in_, frames, rate_, source_.block);
        source_.ownBuffers = in_.flag();
        source_.status = in_.below(16) == 0 ? -1 : noErr;
        const bool hostGivesNoBuffers = in_.below(4) == 0;

        Audio out;
        out.left.assign(frames, 12345.0f);
        out.right.assign(frames, 12345.0f);
        struct {
            UInt32 count;
            AudioBuffer buffers[2];
        } list = {outputs_, {{1, frames * 4, hostGivesNoBuffers ? nullptr : out.left.data()},
                             {1, frames * 4, hostGivesNoBuffers ? nullptr : out.right.data()}}};
        AudioTimeStamp ts{};
        ts.mSampleTime = double(framesDone_);
        ts.mFlags = kAudioTimeStampSampleTimeValid;

        gain_.at(seconds(), std::pow(10.0, double(unit_.param(9)) / 20.0));
        const OSStatus status =
            AudioUnitRender(unit_.get(), nullptr, &ts, 0, frames, reinterpret_cast<AudioBufferList*>(&list));
        if (frames > maxFrames_) {
            QMFUZZ_CHECK(status == kAudioUnitErr_TooManyFramesToProcess, status);
            return;
        }
        if (source_.status != noErr) {
            // A failed pull is reported and leaves the host's buffers as they were.
            QMFUZZ_CHECK(status == source_.status, status);
            for (UInt32 i = 0; i < frames; ++i) QMFUZZ_CHECK(out.left[i] == 12345.0f && out.right[i] == 12345.0f, i);
            return;
        }
        QMFUZZ_CHECK(status == noErr, status);
        framesDone_ += frames;

        const float inLeft = finitePeak(source_.block.left);
        const float inRight = finitePeak(inputs_ == 2 ? source_.block.right : source_.block.left);
        loudestInput_ = std::max({loudestInput_, inLeft, inRight});
        double bound = kCeiling * gain_.largest();
        if (bypassEverOn_) bound = std::max(bound, double(loudestInput_));
        bound = bound * (1.0 + kRounding) + 1e-30;

        for (UInt32 c = 0; c < outputs_; ++c) {
            const auto* y = static_cast<const float*>(list.buffers[c].mData);
            QMFUZZ_CHECK(y != nullptr, c);
            for (UInt32 i = 0; i < frames; ++i) {
                QMFUZZ_CHECK(std::isfinite(y[i]), i);
                QMFUZZ_CHECK(std::fabs(y[i]) <= bound, i);
            }
        }
        const Meters m = readCheckedMeters(unit_, Since::Render);
        since_ = Since::Read;
        QMFUZZ_CHECK(m.slot[0] == inLeft, 0);
        QMFUZZ_CHECK(m.slot[1] == inRight, 1);
        QMFUZZ_CHECK(m.slot[2] <= bound && m.slot[3] <= bound, 2);
    }

    double seconds() const { return double(framesDone_) / rate_; }

    FuzzBytes& in_;
    FuzzUnit unit_;
    Source source_;
    Tempo tempo_;
    GainBound gain_;
    double rate_ = 48000.0;
    UInt32 inputs_ = 2, outputs_ = 2, maxFrames_ = 1156;
    size_t framesDone_ = 0;
    Since since_ = Since::Open;   // what happened since the last meter read
    bool bypassEverOn_ = false;
    float loudestInput_ = 0.0f;   // the loudest finite input sample so far
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    RenderRun(in).run();
    return 0;
}
