// The gate and the FX duck over runs where they stand still: the gate held
// or closed at its floor, the duck settled by its floor, drifting back with
// the duck off, or switched back on. A run of any length gives bit for bit what
// the same pairs give one at a time, and the resting states are exact.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "dsp/chain.h"

namespace {

// A phrase of steady loud tone (the duck at its floor, the gate open),
// then near silence (the gate holds, then closes to its floor, the duck
// returns to unity), again and again; the duck is switched off for the
// second half of every other phrase.
struct Phrase {
    double level;
    double duckAmt;
};

Phrase phraseAt(long i) {
    const long cycle = i % 96000;
    const bool loud = cycle < 30000;
    const bool duckOff = (i / 96000) % 2 == 1 && cycle >= 48000;
    return {loud ? 0.7 : 1e-6, duckOff ? 0.0 : 0.6};
}

TEST(ChainGateDuck, StillRunsMatchSampleBySample) {
    auto single = std::make_unique<qm::Chain>();
    auto runs = std::make_unique<qm::Chain>();
    for (auto* c : {single.get(), runs.get()}) {
        c->settings.gateAmt = 0.5;
        c->prepare(48000);
    }
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> length(1, qm::Chain::kLimiterRun);
    double a[qm::Chain::kLimiterRun][2], b[qm::Chain::kLimiterRun][2];
    double duckA[qm::Chain::kLimiterRun], duckB[qm::Chain::kLimiterRun];
    long i = 0, floorRuns = 0, settledRuns = 0, unityRuns = 0;
    while (i < 4 * 96000) {
        const Phrase p = phraseAt(i);
        single->settings.duckAmt = runs->settings.duckAmt = p.duckAmt;
        const auto k = single->blockCoefs();
        // A run never spans a change of setting: the coefficients are per block.
        int n = length(rng);
        while (n > 1 && phraseAt(i + n - 1).duckAmt != p.duckAmt) --n;
        qm::Chain::BlockMax ma, mb;
        const double grBefore = runs->duckGr;
        for (int t = 0; t < n; ++t) {
            const double s = phraseAt(i + t).level * std::sin(0.05 * static_cast<double>(i + t));
            a[t][0] = b[t][0] = s;
            a[t][1] = b[t][1] = -0.8 * s;
        }
        for (int t = 0; t < n; ++t) single->runGate(a[t], k, ma);
        for (int t = 0; t < n; ++t) duckA[t] = single->runDuck(a[t], k, ma);
        runs->runGate(&b[0][0], n, k, mb);
        runs->runDuck(&b[0][0], n, k, mb, duckB);
        for (int t = 0; t < n; ++t) {
            ASSERT_EQ(a[t][0], b[t][0]) << i + t;
            ASSERT_EQ(a[t][1], b[t][1]) << i + t;
            ASSERT_EQ(duckA[t], duckB[t]) << i + t;
        }
        ASSERT_EQ(ma.gate, mb.gate) << i;
        ASSERT_EQ(ma.duck, mb.duck) << i;
        ASSERT_EQ(single->gateGainDb, runs->gateGainDb) << i;
        ASSERT_EQ(single->gateHold, runs->gateHold) << i;
        ASSERT_EQ(single->duckGr, runs->duckGr) << i;
        floorRuns += runs->gateGainDb == -48.0;
        settledRuns += k.duckOn && n > 1 && runs->duckGr == grBefore && grBefore < k.duckFloor * 0.99;
        unityRuns += k.duckOn && duckB[n - 1] == 1.0 && runs->duckGr < 0.0;
        i += n;
    }
    // Every still state was reached: the gate closed at its floor, the duck
    // settled by its floor with its gain standing still over whole runs, and
    // gave exactly unity while its gain was still drifting back.
    EXPECT_GT(floorRuns, 100);
    EXPECT_GT(settledRuns, 100);
    EXPECT_GT(unityRuns, 100);
}

}  // namespace
