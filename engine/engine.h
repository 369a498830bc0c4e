// Engine: the processing object of one plug-in instance, between the shell
// and the vocal chain.
//
// Life cycle: constructed by Open (always on the heap: the chain is large);
// `prepare` and `reset` run on the host's control thread while it does not
// render (prepare is the only call that allocates); `set`, `setTempo` and
// `process` run on the render thread and never allocate for blocks up to 4096
// frames. `meters` are read and cleared from any thread; `latencyFor` may be
// called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/chain.h"

class Engine {
public:
    static constexpr int kMeterSlots = 14;
    static constexpr int kParamCount = 16;
    static constexpr int kMaxFrames = 4096;

    Engine();

    void prepare(double sampleRate);  // may throw std::bad_alloc
    void set(const float* params);    // the sixteen values, id order
    void setTempo(double bpm);
    void reset();
    void process(float* const* channels, int32_t frames);

    // Reported latency in samples for the mode that parameter 15 "Low
    // Latency" asks for (the pitch corrector's delay, the limiter lookahead
    // and the glue's alignment delay), before the next render applies it.
    int32_t latencyFor(const std::atomic<float>* params) const;

    // The host's bypass switch, as last handed over by the render.
    bool bypass = false;

    // The largest absolute output sample of each channel in the last block
    // `process` wrote (NaN samples passed over; 0 for an empty block).
    float outputPeak[2] = {0.0f, 0.0f};

    // Meter slots, raised or stored by process and exchanged with 0 by the
    // meter snapshot. Slot i is snapshot slot i + 4:
    //  0 PUNCH, 1 DE-ESS, 2 LIMIT gain reduction (dB, raise)
    //  3 target note (MIDI, -1 none), 4 cents off, 5 shift (semitones) (store)
    //  6 FX DUCK, 7 GATE, 8..10 GLUE low/mid/high, 11 AIR (dB, raise)
    // 12 suggested key code, 13 key-detection progress (store)
    std::atomic<float> meters[kMeterSlots];

    qm::Chain chain;
    qm::ChainSettings pending;
    // The dry input, kept for the time-aligned bypass: a ring of the floats
    // as they came in per channel (a power of two long, `write` the index of
    // the most recent pair). Floats, not doubles: the bypass hands them back
    // unchanged, and half the bytes are written per sample.
    struct DryRing {
        std::vector<float> left, right;
        int32_t mask = 0;
        int32_t write = 0;
        int32_t size() const { return mask + 1; }
    } dryLine;
    std::vector<float> dryLeft;      // this block's dry input, delayed by the latency
    std::vector<float> dryRight;
    double bypassMix = 0.0;          // 0 processed .. 1 dry
    double bypassStep = 0.002;       // per sample: 10 ms
    double hostBpm = 120.0;

    // The key suggestion for the histogram it was last worked out from
    // (compared bit for bit): the histogram moves only on the corrector's
    // analyses (every 2 ms), so most blocks reuse the answer.
    struct KeyCache {
        bool valid = false;  // false: nothing worked out yet
        double hist[12] = {};
        double seconds = 0.0;
        int code = 0;
        float progress = 0.0f;
    } keyCache;

    // The energy ratio below which the "AIR" figure cannot exceed the slot
    // value it was worked out for (NaN slot: nothing worked out yet). A pure
    // cache of 10^(slot / 10).
    // The slot value of the limiter meter last raised by this engine, and
    // the limiter gain at and above which a block's figure cannot exceed it
    // (NaN slot: none yet). A pure cache.
    struct LimitFloor {
        float slot = std::numeric_limits<float>::quiet_NaN();
        double gain = 1.0;
    } limitFloor;
    struct AirFloor {
        float slot = std::numeric_limits<float>::quiet_NaN();
        double ratio = 0.0;
    } airFloor;

private:
    void applySettings();
    void raiseAir(double energyHp, double energyShelf);
    int32_t dryDelay() const;
    void pushDry(const float* left, const float* right, size_t n, bool read);
};
