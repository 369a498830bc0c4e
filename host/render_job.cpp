/*
 * Pulls a sound file through a hosted audio unit block by block and writes the result to a new
 * file, collecting levels, meter readings and timing on the way. renderFile() wraps render() and
 * turns its exceptions into report fields. In render() the unit is configured, initialized and
 * asked for its latency before the output is opened. Each pass of the loop fills the shared
 * CallbackContext first, because the unit pulls input and tempo from it through the callbacks;
 * OutputWindow then decides which frames are kept and when the loop ends.
 */
#include "host/render_job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <utility>

#include "host/atomic_file.h"
#include "host/host_error.h"
#include "host/hosted_unit.h"
#include "host/interrupt.h"
#include "host/loudness_meter.h"
#include "host/sound_file.h"
#include "host/status_text.h"

namespace qh {

namespace {

constexpr double kQuietLinear = 3.1622776601683795e-5;  // -90 dBFS
constexpr double kQuietSeconds = 0.1;

// A buffer list with room for two buffers (the platform type declares one).
struct TwoBufferList {
    AudioBufferList list;
    AudioBuffer second;
};
static_assert(offsetof(TwoBufferList, second) == offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer),
              "the second buffer follows the first");

// What the render callbacks read; filled by the loop before every render.
struct CallbackContext {
    std::vector<std::vector<float>> input;  // per channel, one block of the file (zeros past its end)
    double bpm = 120;
    double beat = 0;  // position of the current block in beats
};

OSStatus provideInput(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                      AudioBufferList* io) {
    auto* ctx = static_cast<CallbackContext*>(refCon);
    if (!io) return kAudio_ParamError;
    for (UInt32 b = 0; b < io->mNumberBuffers; ++b) {
        auto* dst = static_cast<float*>(io->mBuffers[b].mData);
        if (!dst) return kAudio_ParamError;
        // A unit that asks for more buffers than there are channels gets the last channel again:
        // with mono input, buffers 0 and 1 both read channel 0. The context must hold at least one
        // channel, since size() - 1 would wrap on an empty list.
        const std::vector<float>& src = ctx->input[std::min<std::size_t>(b, ctx->input.size() - 1)];
        const UInt32 n = std::min<UInt32>(frames, UInt32(src.size()));
        std::copy_n(src.data(), n, dst);
        // A request longer than the stored block is padded with silence: 600 frames against a
        // block of 512 give 512 samples and 88 zeros.
        std::fill(dst + n, dst + frames, 0.0f);
        io->mBuffers[b].mDataByteSize = frames * sizeof(float);
    }
    return noErr;
}

OSStatus beatAndTempo(void* userData, Float64* beat, Float64* tempo) {
    const auto* ctx = static_cast<const CallbackContext*>(userData);
    if (beat) *beat = ctx->beat;
    if (tempo) *tempo = ctx->bpm;
    return noErr;
}

// The largest value of every stage and the sung-pitch deviations, over the blocks.
struct MeterTally {
    std::array<double, kStageLabels.size()> largest{};
    std::vector<float> cents;  // |meterCents| of voiced blocks
    int keyCode = 0;
    double keyProgress = 0;

    void add(const MeterSnapshot& m) {
        // Values land in `largest` by position, so this list needs at least as many entries as
        // kStageLabels.
        const float stages[] = {m.grPunch, m.grDeess,   m.grLimit,   m.grGate,    m.grDuck,
                                m.grGlueLow, m.grGlueMid, m.grGlueHigh, m.air};
        // Non-finite readings are skipped, since a single infinite value would stay the largest
        // for the rest of the file.
        for (std::size_t i = 0; i < largest.size(); ++i)
            if (std::isfinite(stages[i])) largest[i] = std::max(largest[i], double(stages[i]));
        if (m.meterNote >= 0 && std::isfinite(m.meterCents)) cents.push_back(std::fabs(m.meterCents));
        // Key and progress are overwritten, not maximised: the last finite reading wins.
        if (std::isfinite(m.suggestedKey)) keyCode = int(std::lround(m.suggestedKey));
        if (std::isfinite(m.keyProgress)) keyProgress = m.keyProgress;
    }

    // Finds the middle value without a full sort; NaN when no block was voiced. For an even count
    // the lower half ends up before `mid`, so its maximum is the other middle value: 4, 1, 3, 2
    // gives 3 at `mid`, 2 below it and a median of 2.5. This reorders `cents` but keeps its size.
    double medianCents() {
        if (cents.empty()) return NAN;
        const auto mid = cents.begin() + std::ptrdiff_t(cents.size() / 2);
        std::nth_element(cents.begin(), mid, cents.end());
        double m = *mid;
        if (cents.size() % 2 == 0) m = (m + *std::max_element(cents.begin(), mid)) / 2;
        return m;
    }
};

// Which rendered frames become output: none of the first `offset` (the
// trimmed latency), then every frame until the tail ends, which is at the
// first frame past the input's end where the output has been below -90 dBFS
// for quietFrames, or after maxTail frames of tail.
struct OutputWindow {
    int64_t offset, inputFrames, quietFrames, maxTail;
    int64_t quietRun = 0;  // consecutive output frames below -90 dBFS
    bool done = false;

    // The block's output frames [first, last); `start` is its first rendered frame.
    std::pair<std::size_t, std::size_t> take(int64_t start, const float* const* planes, std::size_t channels,
                                             std::size_t frames) {
        // With an offset of 700 and blocks of 512, the first block clamps to 512 and yields
        // nothing; the second starts at 512 and gives 188, whose output index 512 + 188 - 700 is
        // 0.
        const auto first = std::size_t(std::clamp<int64_t>(offset - start, 0, int64_t(frames)));
        std::size_t last = first;
        for (std::size_t j = first; j < frames; ++j) {
            const int64_t index = start + int64_t(j) - offset;
            // At 48000 Hz quietFrames is 4800. If the input has 48000 frames and the output is
            // quiet from index 50000 on, the run reaches 4800 after index 54799 and the window
            // closes at 54800. Silence before inputFrames never ends the output.
            if (index >= inputFrames && (quietRun >= quietFrames || index >= inputFrames + maxTail)) {
                done = true;
                break;
            }
            float loudest = 0;
            for (std::size_t c = 0; c < channels; ++c) loudest = std::max(loudest, std::fabs(planes[c][j]));
            // The run carries over between calls, so blocks must be passed in order. It also
            // counts quiet frames before the input's end, so output that has already been quiet
            // long enough there gets no tail.
            quietRun = loudest < kQuietLinear ? quietRun + 1 : 0;
            last = j + 1;
        }
        return {first, last};
    }
};

std::string channelWords(int channels) { return channels == 1 ? "mono" : "stereo"; }

void require(OSStatus status, int exitStatus, const std::string& what) {
    if (status != noErr) throw HostError(exitStatus, what + ": " + statusText(status));
}

void render(AudioComponent component, const InstanceSetup& setup, const RenderSettings& settings,
            const std::string& inPath, const std::string& outPath, RenderProgress& progress, FileReport& report) {
    SoundReader reader(inPath, settings.channels);
    const int channels = reader.channels();
    const int rate = reader.sampleRate();
    const int64_t inputFrames = reader.frames();
    if (inputFrames <= 0) throw HostError(kExitBadInput, inPath + ": holds no audio");
    report.sampleRate = rate;
    report.channels = channels;
    report.inputFrames = inputFrames;
    report.bypass = settings.bypass;
    report.compensated = settings.compensate;
    progress.sampleRate = rate;
    progress.framesExpected = inputFrames;

    HostedUnit unit(component);
    require(unit.setStreamFormat(rate, UInt32(channels)), kExitProcessing,
            inPath + ": the component refuses " + channelWords(channels) + " audio at " + std::to_string(rate) + " Hz");
    require(unit.setMaximumFrames(settings.blockFrames), kExitProcessing,
            inPath + ": the component refuses blocks of " + std::to_string(settings.blockFrames) + " frames");

    const std::size_t block = settings.blockFrames;
    CallbackContext ctx;
    ctx.input.assign(std::size_t(channels), std::vector<float>(block, 0.0f));
    ctx.bpm = settings.bpm;
    HostCallbackInfo callbacks{};
    callbacks.hostUserData = &ctx;
    callbacks.beatAndTempoProc = beatAndTempo;
    require(unit.setHostCallbacks(callbacks), kExitProcessing, inPath + ": the component refuses host callbacks");
    require(unit.setInputCallback(provideInput, &ctx), kExitProcessing,
            inPath + ": the component refuses an input callback");
    if (settings.bypass) require(unit.setBypass(true), kExitProcessing, inPath + ": the component refuses bypass");
    setup.apply(unit);
    require(unit.initialize(), kExitProcessing,
            inPath + ": the component cannot initialize at " + std::to_string(rate) + " Hz");

    // Read after initialize(), when rate and settings are in place. Seconds are rounded to whole
    // frames: 0.01 s at 44100 Hz is 441.
    const int latency = int(std::lround(unit.latencySeconds() * rate));
    report.latencySamples = latency;

    // The writer is declared after the file, so when an exception unwinds, the writer closes the
    // temporary file before the AtomicFile is destroyed.
    AtomicFile file(outPath);
    SoundWriter writer(file.tempPath(), reader.format(), rate, channels);
    LoudnessMeter inLevels(channels, rate), outLevels(channels, rate);

    std::vector<std::vector<float>> out(std::size_t(channels), std::vector<float>(block, 0.0f));
    TwoBufferList buffers{};
    buffers.list.mNumberBuffers = UInt32(channels);
    AudioBuffer* bufs = buffers.list.mBuffers;
    std::vector<float*> inPlanes(static_cast<std::size_t>(channels)), outPlanes(static_cast<std::size_t>(channels));
    // The reader fills the very memory provideInput() copies from. These pointers hold only as
    // long as the channel vectors are not resized.
    for (std::size_t c = 0; c < std::size_t(channels); ++c) inPlanes[c] = ctx.input[c].data();

    MeterTally meters;
    MeterSnapshot snapshot{};
    unit.readMeters(snapshot);  // start the snapshot's "since the last read" here
    AudioTimeStamp time{};
    time.mFlags = kAudioTimeStampSampleTimeValid;

    const auto started = std::chrono::steady_clock::now();
    int64_t rendered = 0;  // frames rendered so far
    int64_t written = 0;   // output frames written (the output's own index)
    int64_t inputLeft = inputFrames;
    // Without compensation the offset is 0 and the latency stays in the output. A negative tail
    // limit counts as 0, which ends the output exactly at the input's length.
    OutputWindow window{settings.compensate ? latency : 0, inputFrames, std::llround(kQuietSeconds * rate),
                        std::llround(std::max(0.0, settings.tailSeconds) * rate)};
    while (!window.done) {
        if (interrupted()) throw HostError(kExitInterrupted, inPath + ": interrupted");
        const std::size_t got = inputLeft > 0 ? reader.read(inPlanes.data(), std::min<std::size_t>(block, std::size_t(inputLeft))) : 0;
        // Frames are still owed but none came, so the job fails instead of passing off silence as
        // the rest of the input.
        if (inputLeft > 0 && got == 0) throw HostError(kExitBadInput, inPath + ": the file ends early");
        inputLeft -= int64_t(got);
        // Clears what the previous block left behind; without this the tail would repeat old
        // audio.
        for (auto& ch : ctx.input) std::fill(ch.begin() + std::ptrdiff_t(got), ch.end(), 0.0f);
        if (got) inLevels.add(inPlanes.data(), got);

        // Set anew for each block, so that a pointer replaced during the last render is not handed
        // back to the unit.
        for (std::size_t c = 0; c < std::size_t(channels); ++c)
            bufs[c] = AudioBuffer{1, UInt32(block * sizeof(float)), out[c].data()};
        time.mSampleTime = double(rendered);
        // At 48000 Hz and 120 BPM, 24000 rendered frames are 0.5 s, which is beat 1.
        ctx.beat = double(rendered) / rate * settings.bpm / 60.0;
        require(unit.render(time, UInt32(block), &buffers.list), kExitProcessing,
                inPath + ": rendering failed at " + std::to_string(rendered) + " frames");
        if (unit.readMeters(snapshot)) meters.add(snapshot);

        // The component may have pointed the list at buffers of its own.
        for (std::size_t c = 0; c < std::size_t(channels); ++c) outPlanes[c] = static_cast<float*>(bufs[c].mData);
        const auto [first, last] = window.take(rendered, outPlanes.data(), std::size_t(channels), block);
        for (auto& plane : outPlanes) plane += first;
        if (last > first) {
            writer.write(outPlanes.data(), last - first);
            outLevels.add(outPlanes.data(), last - first);
            written += int64_t(last - first);
            progress.framesDone = written;
        }
        rendered += int64_t(block);
    }
    // This has to come before commit(): it throws on a failed write, and the output is then not
    // committed.
    writer.close();
    file.commit();

    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    report.outputFrames = written;
    // Not negative, because the window never closes before inputFrames output frames.
    report.tailFrames = written - inputFrames;
    report.in = inLevels.levels();
    report.out = outLevels.levels();
    report.largestDb = meters.largest;
    report.keyCode = meters.keyCode;
    report.keyProgress = meters.keyProgress;
    report.voicedBlocks = int64_t(meters.cents.size());
    report.medianCents = meters.medianCents();
    // Seconds of audio rendered, tail and trimmed latency included, per second of wall time:
    // 480000 frames at 48000 Hz in 2 s give 5.
    report.speed = wall > 0 ? double(rendered) / rate / wall : 0;
}

}  // namespace

FileReport renderFile(AudioComponent component, const InstanceSetup& setup, const RenderSettings& settings,
                      const std::string& input, const std::string& output, RenderProgress& progress) {
    FileReport report;
    report.input = input;
    report.output = output;
    progress.running = true;
    try {
        // The report is filled as the job goes, so after a failure it keeps what was learned
        // before it, such as the rate and length.
        render(component, setup, settings, input, output, progress, report);
    } catch (const HostError& e) {
        report.exitStatus = e.exitStatus();
        report.error = e.what();
    } catch (const std::exception& e) {
        report.exitStatus = kExitProcessing;
        report.error = input + ": " + e.what();
    }
    progress.running = false;
    // Set on success and failure alike, and last, so a thread that sees `finished` and then reads
    // `running` finds it false.
    progress.finished = true;
    return report;
}

}  // namespace qh
