// The engine: latency, the time-aligned bypass and its crossfade, the
// low-latency switch and the meter slots.
#include "engine/engine.h"
#include "shell/param_table.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "tests/support/signal.h"

namespace {

// The sixteen parameter defaults of a new instance, id order.
std::array<float, 16> defaults() {
    std::array<float, 16> p{};
    for (size_t i = 0; i < p.size(); ++i) p[i] = kParams[i].defaultValue;
    return p;
}

// Drives one engine for a test. `params` is the test's own copy: a change to it reaches the engine
// only through `engine->set`, while `latency()` reads it directly.
struct Rig {
    explicit Rig(double rate, bool lowLatency = false) : engine(std::make_unique<Engine>()) {
        params = defaults();
        // Index 15 is the low-latency switch, carried as a float, so the constructor argument
        // replaces whatever default the table gives.
        params[15] = lowLatency ? 1.0f : 0.0f;
        // The order matters: the rate comes first, then the parameters, and the reset last, so
        // that rendering starts from silence with these settings already in force.
        engine->prepare(rate);
        engine->set(params.data());
        engine->reset();
    }
    // Renders mono `in` (both channels) in blocks; returns the left output.
    std::vector<float> render(const std::vector<float>& in, size_t block = 512) {
        // `process` works in place, so each block is copied into scratch buffers and read back
        // from them. The last block may be short: 8192 samples in blocks of 300 end with one of
        // 92. Engine state carries over from one call to the next.
        std::vector<float> out;
        std::vector<float> l, r;
        for (size_t pos = 0; pos < in.size(); pos += block) {
            const size_t n = std::min(block, in.size() - pos);
            l.assign(in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + n));
            r = l;
            float* ch[2] = {l.data(), r.data()};
            engine->process(ch, static_cast<int32_t>(n));
            out.insert(out.end(), l.begin(), l.end());
        }
        return out;
    }
    int32_t latency() {
        // `latencyFor` takes atomics, so the parameters are copied into a temporary set. The
        // answer follows `params` even when the engine has not been given them yet.
        std::atomic<float> atomics[16];
        for (int i = 0; i < 16; ++i) atomics[i].store(params[static_cast<size_t>(i)]);
        return engine->latencyFor(atomics);
    }
    std::unique_ptr<Engine> engine;
    std::array<float, 16> params{};
};

std::vector<float> noise(size_t n, float amp, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amp, amp);
    std::vector<float> v(n);
    for (float& s : v) s = u(rng);
    return v;
}

TEST(Engine, LatencyFollowsTheLowLatencyParameterAtEveryRate) {
    struct Case { double rate; int normal, low; };
    // Latencies are in samples: 568 at 48000 is about 11.8 ms, and 291 about 6.1 ms.
    for (const Case c : {Case{44100, 526, 270}, Case{48000, 568, 291}, Case{96000, 1096, 540},
                         Case{192000, 2152, 1039}}) {
        Rig rig(c.rate);
        EXPECT_EQ(rig.latency(), c.normal) << c.rate;
        rig.params[15] = 1.0f;  // written, not yet rendered: the host learns it now
        EXPECT_EQ(rig.latency(), c.low) << c.rate;
    }
}

TEST(Engine, SettledBypassIsTheInputDelayedByTheLatency) {
    // Blocks of 4096 are longer than the dry line holds beyond the delay.
    for (bool low : {false, true}) {
        for (double rate : {44100.0, 48000.0}) {
            for (int block : {300, 4096}) {
                Rig rig(rate, low);
                rig.engine->bypass = true;
                rig.engine->reset();  // a reset while bypassed starts dry, with no ramp
                const auto in = noise(8192, 0.5f, 1);
                const auto out = rig.render(in, block);
                const auto d = static_cast<size_t>(rig.latency());
                // The comparison is exact, so settled bypass may not alter a sample even by
                // rounding. The first `d` outputs are the silence left by the reset; at 48000
                // without low latency, output 568 is the first to equal `in[0]`.
                for (size_t i = 0; i < in.size(); ++i)
                    ASSERT_EQ(out[i], i >= d ? in[i - d] : 0.0f)
                        << "rate " << rate << " low " << low << " block " << block << " i " << i;
            }
        }
    }
}

TEST(Engine, ImpulseThroughTheWholeChainPeaksAtTheLatency) {
    for (bool low : {false, true}) {
        Rig rig(48000, low);
        std::vector<float> in(4096, 0.0f);
        in[100] = 0.05f;
        const auto out = rig.render(in);
        size_t at = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (std::abs(out[i]) > std::abs(out[at])) at = i;
        EXPECT_EQ(static_cast<int>(at) - 100, rig.latency()) << low;
    }
}

TEST(Engine, BypassCrossfadesLinearlyOver10msBothWays) {
    Rig wet(48000), mixed(48000);
    const auto in = noise(9600, 0.3f, 2);
    // The processed and dry signals of the same input, and the mix of both.
    const auto proc = wet.render(in, 480);
    const auto d = static_cast<size_t>(mixed.latency());
    std::vector<float> out;
    for (size_t pos = 0; pos < in.size(); pos += 480) {
        // Both switch points are multiples of the 480-sample block, so the flag changes exactly at
        // a block start and the ramp can be counted from there.
        mixed.engine->bypass = pos >= 2400 && pos < 5760;
        std::vector<float> l(in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + 480)), r = l;
        float* ch[2] = {l.data(), r.data()};
        mixed.engine->process(ch, 480);
        out.insert(out.end(), l.begin(), l.end());
    }
    // Solves out = proc + m * (dry - proc) for m: 0 is fully processed, 1 fully dry. It divides by
    // the difference of the two signals, so callers must first check that this is not close to
    // zero.
    auto mixAt = [&](size_t i) {
        const double dry = i >= d ? in[i - d] : 0.0;
        return (out[i] - proc[i]) / (dry - proc[i]);
    };
    // The ramp lasts 480 samples, 10 ms at 48000: j = 0 expects 1/480 and j = 479 expects 1. Going
    // on to 600 also checks that the mix then stays put. The way back is measured against an
    // engine that was never bypassed, so the chain has to keep up with the input during bypass.
    for (size_t j = 0; j < 600; j += 7) {
        const double on = std::min((j + 1) / 480.0, 1.0);
        const size_t i = 2400 + j, k = 5760 + j;
        // Where the two signals differ enough to read the mix position from them.
        if (std::abs((i >= d ? in[i - d] : 0.0) - proc[i]) > 0.05) { EXPECT_NEAR(mixAt(i), on, 2e-3) << j; }
        if (std::abs((k >= d ? in[k - d] : 0.0) - proc[k]) > 0.05) { EXPECT_NEAR(mixAt(k), 1.0 - on, 2e-3) << j; }
    }
}

TEST(Engine, InputParameterAddsThreeDecibelsAndTempoReachesTheChain) {
    Rig rig(48000);
    EXPECT_DOUBLE_EQ(rig.engine->chain.settings.inputDb, 3.0);
    const double coefBefore = rig.engine->chain.pitch.coefSpeed;
    rig.engine->setTempo(97.0);
    EXPECT_EQ(rig.engine->chain.settings.bpm, 97.0);
    // With the default parameters, a new tempo must leave the pitch speed coefficient as it was.
    EXPECT_EQ(rig.engine->chain.pitch.coefSpeed, coefBefore);
    rig.params[3] = -6.0f;
    rig.engine->set(rig.params.data());
    EXPECT_DOUBLE_EQ(rig.engine->chain.settings.inputDb, -3.0);
    EXPECT_EQ(rig.engine->chain.settings.bpm, 97.0);  // the host tempo survives a parameter change
}

TEST(Engine, LowLatencySwitchRestartsOnlyWhenTheValueChanges) {
    Rig rig(48000);
    rig.render(noise(4800, 0.3f, 3));
    qm::Chain& c = rig.engine->chain;
    // `minClock` is the sign of a restart: rendering has moved it off zero, so a zero further down
    // means the state was cleared.
    EXPECT_NE(c.minClock, 0);
    rig.params[15] = 1.0f;
    rig.engine->set(rig.params.data());
    EXPECT_TRUE(c.lowLatency);
    EXPECT_EQ(c.lookahead, 1);
    EXPECT_EQ(c.minWindow, 2);
    EXPECT_EQ(c.minClock, 0);
    EXPECT_EQ(c.pitch.baseDelay, 250);
    // Without a render here the clock would still be zero, and a needless restart could not be
    // told from none.
    rig.render(noise(480, 0.3f, 4));
    const int32_t clock = c.minClock;
    rig.engine->set(rig.params.data());  // same value: nothing restarts
    EXPECT_EQ(c.minClock, clock);
    rig.params[15] = 0.0f;
    rig.engine->set(rig.params.data());
    EXPECT_EQ(c.lookahead, 80);
    EXPECT_EQ(c.minClock, 0);
    EXPECT_EQ(rig.latency(), 568);
}

TEST(Engine, MeterSlotsAfterABlock) {
    Rig rig(48000);
    EXPECT_EQ(rig.engine->meters[3].load(), -1.0f);
    float* none[2] = {nullptr, nullptr};
    // An empty block with null channels is valid and still publishes the meters: no key code yet,
    // and a progress just above zero.
    rig.engine->process(none, 0);
    EXPECT_EQ(rig.engine->meters[12].load(), 0.0f);
    EXPECT_FLOAT_EQ(rig.engine->meters[13].load(), 0.0001f);  // a render happened

    // One second of loud noise gives the limiter work: 3 dB of input gain would lift a peak of 0.9
    // to about 1.27.
    rig.render(noise(48000, 0.9f, 5));
    EXPECT_GT(rig.engine->meters[0].load(), 0.0f);   // PUNCH
    EXPECT_GT(rig.engine->meters[2].load(), 0.0f);   // LIMIT
    EXPECT_GT(rig.engine->meters[11].load(), 0.0f);  // AIR: white noise gains from the shelf
}

}  // namespace
