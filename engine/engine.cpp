#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/key_detect.h"

namespace {

// The glue's fixed alignment delay, part of every latency.
constexpr int32_t kGlueDelay = hsg::Glue::kDelay;

void raise(std::atomic<float>& slot, float v) {
    if (v > slot.load(std::memory_order_relaxed)) slot.store(v, std::memory_order_relaxed);
}

void store(std::atomic<float>& slot, float v) { slot.store(v, std::memory_order_relaxed); }

// A block's peak so far raised to |v|; a NaN fails the comparison and is
// passed over.
void raisePeak(float& peak, float v) {
    const float a = std::fabs(v);
    if (a > peak) peak = a;
}

// Whether n doubles are the same bit for bit: the words' differences folded
// together, with no branch per value. The key suggestion is a function of the
// bits it reads, so equal bits give the same answer.
bool sameBits(const double* a, const double* b, size_t n) {
    uint64_t diff = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        diff |= x ^ y;
    }
    return diff == 0;
}

int32_t roundedIndex(float v, int32_t hi) {
    return std::clamp(static_cast<int32_t>(std::lroundf(v)), int32_t{0}, hi);
}

}  // namespace

Engine::Engine() {
    for (auto& m : meters) m.store(0.0f, std::memory_order_relaxed);
    meters[3].store(-1.0f, std::memory_order_relaxed);
}

void Engine::prepare(double sampleRate) {
    chain.prepare(sampleRate);
    // The longest dry delay of the normal mode, with 32 samples to spare.
    const int32_t normalDelay = chain.pitch.baseDelayFor(false) + chain.fullLookahead();
    size_t ring = 1;  // the smallest power of two that holds the delay and 72 more
    while (ring < static_cast<size_t>(normalDelay) + 72) ring <<= 1;
    dryLine.left.assign(ring, 0.0f);
    dryLine.right.assign(ring, 0.0f);
    dryLine.mask = static_cast<int32_t>(ring - 1);
    dryLine.write = 0;
    dryLeft.reserve(kMaxFrames);
    dryRight.reserve(kMaxFrames);
    bypassMix = 0.0;
    bypassStep = 1.0 / (0.01 * sampleRate);
}

void Engine::reset() {
    chain.reset();
    std::fill(dryLine.left.begin(), dryLine.left.end(), 0.0f);
    std::fill(dryLine.right.begin(), dryLine.right.end(), 0.0f);
    dryLine.write = 0;
    bypassMix = bypass ? 1.0 : 0.0;  // no crossfade after a reset
}

void Engine::set(const float* p) {
    pending.tuneOn = p[0] >= 0.5f;
    pending.key = roundedIndex(p[1], 11);
    pending.scale = roundedIndex(p[2], 2);
    pending.inputDb = static_cast<double>(p[3]) + 3.0;  // a fixed 3 dB on top of "Input"
    pending.reverbOn = p[4] >= 0.5f;
    pending.reverbAmt = static_cast<double>(p[5]) / 100.0;
    pending.delayOn = p[6] >= 0.5f;
    pending.delayAmt = static_cast<double>(p[7]) / 100.0;
    pending.delaySync = roundedIndex(p[8], 2);
    pending.outputDb = static_cast<double>(p[9]);
    pending.duckAmt = static_cast<double>(p[10]) / 100.0;
    pending.gateAmt = static_cast<double>(p[11]) / 100.0;
    pending.glueOn = p[12] >= 0.5f;
    pending.glueAmt = static_cast<double>(p[13]) / 100.0;
    pending.tuneSpeedMs = static_cast<double>(p[14]);
    pending.bpm = hostBpm;

    chain.setLowLatency(p[15] >= 0.5f);
    applySettings();
}

void Engine::setTempo(double bpm) {
    hostBpm = bpm;
    pending.bpm = bpm;
    applySettings();
}

void Engine::applySettings() {
    chain.settings = pending;
    chain.pitch.setSpeed(pending.tuneSpeedMs);
    chain.glue.enable = pending.glueOn ? 1.0 : 0.0;
    chain.glue.amount = pending.glueAmt;
}

// The block's input into the dry line, in pieces that the ring holds
// whole: a piece of up to size - D pairs is written, then (when wanted) read
// D back, which is what a push and a read per pair give. Each piece is
// copied in the stretches between the ring's wraps.
void Engine::pushDry(const float* left, const float* right, size_t n, bool read) {
    DryRing& line = dryLine;
    const auto size = static_cast<size_t>(line.size());
    const auto d = static_cast<size_t>(dryDelay());
    const size_t piece = size - d;
    for (size_t done = 0; done < n;) {
        const size_t m = std::min(n - done, piece);
        const size_t first = static_cast<size_t>(line.write + 1) & (size - 1);  // this piece's first pair
        for (size_t j = 0, at = first; j < m; at = 0) {
            const size_t stretch = std::min(m - j, size - at);
            std::memcpy(line.left.data() + at, left + done + j, stretch * sizeof(float));
            std::memcpy(line.right.data() + at, right + done + j, stretch * sizeof(float));
            j += stretch;
        }
        line.write = static_cast<int32_t>((first + m - 1) & (size - 1));
        if (read) {
            for (size_t j = 0, at = (first + size - d) & (size - 1); j < m; at = 0) {
                const size_t stretch = std::min(m - j, size - at);
                std::memcpy(dryLeft.data() + done + j, line.left.data() + at, stretch * sizeof(float));
                std::memcpy(dryRight.data() + done + j, line.right.data() + at, stretch * sizeof(float));
                j += stretch;
            }
        }
        done += m;
    }
}

// "AIR" = 10 log10(shelf / hp), floored at 0, raised into slot 11. Most
// blocks cannot raise the slot: an energy ratio below 10^(slot / 10) by a
// relative margin of 1e-9 (far beyond the logarithm's rounding) gives a
// figure below the slot, so the logarithm is taken only near or above it.
void Engine::raiseAir(double energyHp, double energyShelf) {
    std::atomic<float>& slot = meters[11];
    if (!(energyHp > 1e-12)) {
        raise(slot, 0.0f);
        return;
    }
    const double ratio = energyShelf / energyHp;
    const float now = slot.load(std::memory_order_relaxed);
    AirFloor& floor = airFloor;
    if (!(now == floor.slot)) {
        floor.slot = now;
        floor.ratio = now >= 0.0f ? std::pow(10.0, static_cast<double>(now) / 10.0) * (1.0 - 1e-9) : 0.0;
    }
    if (ratio < floor.ratio) return;
    raise(slot, static_cast<float>(std::max(0.0, 10.0 * std::log10(ratio))));
}

int32_t Engine::dryDelay() const { return chain.pitch.baseDelay + chain.lookahead + kGlueDelay; }

int32_t Engine::latencyFor(const std::atomic<float>* params) const {
    const bool low = params[15].load(std::memory_order_relaxed) >= 0.5f;
    const int32_t lookahead = low ? 1 : chain.fullLookahead();
    return chain.pitch.baseDelayFor(low) + lookahead + kGlueDelay;
}

void Engine::process(float* const* channels, int32_t frames) {
    float* left = channels[0];
    float* right = channels[1];
    const auto n = static_cast<size_t>(std::max<int32_t>(frames, 0));
    dryLeft.resize(n);
    dryRight.resize(n);

    // Dry path: written before it is read, so the dry signal is exactly D old.
    // The bypass mix is the only reader, so the reads are made only while it
    // is needed; the input always goes in, so the line is full when it is.
    pushDry(left, right, n, bypass || bypassMix > 0.0);

    qm::Chain& c = chain;
    // The limiter meter: gains no lower than the one behind the slot's
    // figure cannot raise it (a relative margin of 1e-9 puts their figures
    // clearly below, far beyond the logarithm's rounding), so the chain
    // measures only gains under it. A slot read and cleared since gives no
    // floor.
    const float limitSlot = meters[2].load(std::memory_order_relaxed);
    c.limitMeterGain = limitSlot == limitFloor.slot ? limitFloor.gain : 1.0;
    c.grPunch = c.grDeess = c.grLimit = c.grDuck = c.grGate = 0.0f;
    c.grGlue[0] = c.grGlue[1] = c.grGlue[2] = 0.0f;
    c.energyHp = c.energyShelf = 0.0;

    // The chain runs whether or not bypass is set, so its state stays warm.
    c.process(channels, static_cast<int>(n));

    // The output peaks: the chain's, found as it wrote the block, unless the
    // bypass mix writes it again.
    outputPeak[0] = c.outPeak[0];
    outputPeak[1] = c.outPeak[1];
    if (bypass || bypassMix > 0.0) {
        float peakLeft = 0.0f, peakRight = 0.0f;
        for (size_t j = 0; j < n; ++j) {
            bypassMix = bypass ? std::min(bypassMix + bypassStep, 1.0) : std::max(bypassMix - bypassStep, 0.0);
            left[j] = static_cast<float>(left[j] * (1.0 - bypassMix) + dryLeft[j] * bypassMix);
            right[j] = static_cast<float>(right[j] * (1.0 - bypassMix) + dryRight[j] * bypassMix);
            raisePeak(peakLeft, left[j]);
            raisePeak(peakRight, right[j]);
        }
        outputPeak[0] = peakLeft;
        outputPeak[1] = peakRight;
    }

    raise(meters[0], c.grPunch);
    raise(meters[1], c.grDeess);
    raise(meters[2], c.grLimit);
    if (c.grLimit > limitSlot) {
        limitFloor.slot = c.grLimit;
        limitFloor.gain = std::min(1.0, c.limitLowestGain * (1.0 + 1e-9));
    }
    store(meters[3], c.meterNote);
    store(meters[4], c.meterCents);
    store(meters[5], c.meterShift);
    raise(meters[6], c.grDuck);
    raise(meters[7], c.grGate);
    raise(meters[8], c.grGlue[0]);
    raise(meters[9], c.grGlue[1]);
    raise(meters[10], c.grGlue[2]);
    raiseAir(c.energyHp, c.energyShelf);

    KeyCache& key = keyCache;
    const double* hist = c.pitch.pitchClassHist;
    if (!key.valid || !sameBits(hist, key.hist, 12) || !sameBits(&c.pitch.voicedSeconds, &key.seconds, 1)) {
        key.valid = true;
        std::copy(hist, hist + 12, key.hist);
        key.seconds = c.pitch.voicedSeconds;
        key.code = qmDetectKey(hist, key.seconds, key.progress);
    }
    store(meters[12], static_cast<float>(key.code));
    store(meters[13], std::max(key.progress, 0.0001f));
}
