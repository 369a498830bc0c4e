// The PUNCH compressor, the tone EQ and the de-esser over runs of samples:
// runs of any length give bit for bit what the same samples give one at a
// time, and the vector kernels the processor selects give bit for bit what
// the portable code gives (the section cascades) or stay within the level
// conversions' last-place rounding (the dB figures and gains).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "dsp/chain.h"
#include "dsp/simd_dispatch.h"

namespace {

constexpr int kRun = qm::Chain::kLimiterRun;

std::unique_ptr<qm::Chain> chainAt(qm::simd::Level level) {
    auto chain = std::make_unique<qm::Chain>();
    qm::simd::capLevel(level);
    chain->prepare(48000);
    qm::simd::capLevel(qm::simd::Level::Avx512);  // no cap
    return chain;
}

// A voice-like phrase that swells from -90 dBFS to +6 dBFS (into the clip
// guard) with a sibilant burst near 5 kHz every 0.4 s, different in the two
// channels.
void phrase(long i, double* x) {
    const double swell = std::pow(10.0, (-90.0 + 96.0 * (0.5 + 0.5 * std::sin(i * 1.3e-4))) / 20.0);
    const double hiss = (i / 4800) % 4 == 0 ? 0.4 * std::sin(i * 0.677) : 0.0;
    x[0] = swell * (0.7 * std::sin(i * 0.043) + 0.2 * std::sin(i * 0.129) + hiss);
    x[1] = swell * (-0.6 * std::sin(i * 0.031 + 0.3) + hiss);
}

// PUNCH, tone EQ and de-esser in signal order over n pairs, as runs or one
// sample at a time.
void stages(qm::Chain& chain, double* pairs, int n, const qm::Chain::BlockCoefs& k, qm::Chain::BlockMax& m,
            bool oneByOne) {
    if (oneByOne) {
        for (int t = 0; t < n; ++t) chain.runPunch(pairs + 2 * t, k, m);
        for (int t = 0; t < n; ++t) chain.runToneEq(pairs + 2 * t);
        for (int t = 0; t < n; ++t) chain.runDeess(pairs + 2 * t, k, m);
    } else {
        chain.runPunch(pairs, n, k, m);
        chain.runToneEq(pairs, n);
        chain.runDeess(pairs, n, k, m);
    }
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every state the three stages carry, compared bit for bit.
void expectSameState(const qm::Chain& a, const qm::Chain& b, long at) {
    ASSERT_TRUE(sameBits(a.punchEnv, b.punchEnv) && sameBits(a.punchGr, b.punchGr) &&
                sameBits(a.punchClip, b.punchClip))
        << at;
    ASSERT_TRUE(sameBits(a.deessEnv, b.deessEnv) && sameBits(a.deessGr, b.deessGr)) << at;
    ASSERT_TRUE(sameBits(a.energyHp, b.energyHp) && sameBits(a.energyShelf, b.energyShelf)) << at;
    for (int s = 0; s < 4; ++s)
        for (int c = 0; c < 2; ++c)
            ASSERT_TRUE(sameBits(a.toneEq[s].z1[c], b.toneEq[s].z1[c]) &&
                        sameBits(a.toneEq[s].z2[c], b.toneEq[s].z2[c]))
                << at << " section " << s;
}

// Random run lengths against one sample at a time, at the processor's
// level and on the portable path: outputs, states, energies and meters.
TEST(ChainStageRuns, RunsOfAnyLengthMatchSampleBySample) {
    for (const auto level : {qm::simd::Level::Portable, qm::simd::Level::Avx512}) {
        auto single = chainAt(level);
        auto runs = chainAt(level);
        const auto k = single->blockCoefs();
        qm::Chain::BlockMax ma, mb;
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> length(1, kRun);
        double a[kRun][2], b[kRun][2];
        float mostPunch = 0.0f, mostDeess = 0.0f;
        for (long i = 0; i < 4 * 48000;) {
            const int n = length(rng);
            for (int t = 0; t < n; ++t) {
                phrase(i + t, a[t]);
                b[t][0] = a[t][0];
                b[t][1] = a[t][1];
            }
            stages(*single, &a[0][0], n, k, ma, true);
            stages(*runs, &b[0][0], n, k, mb, false);
            for (int t = 0; t < n; ++t)
                ASSERT_TRUE(sameBits(a[t][0], b[t][0]) && sameBits(a[t][1], b[t][1])) << i + t;
            expectSameState(*single, *runs, i);
            ASSERT_EQ(ma.punch, mb.punch) << i;
            ASSERT_EQ(ma.deess, mb.deess) << i;
            mostPunch = std::max(mostPunch, ma.punch);
            mostDeess = std::max(mostDeess, ma.deess);
            i += n;
        }
        // The phrase reaches deep reduction in both stages.
        EXPECT_GT(mostPunch, 20.0f);
        EXPECT_GT(mostDeess, 6.0f);
    }
}

// The tone EQ's AVX-512 wavefront against the portable sections: runs of
// every length from 1 to the longest, bit for bit, outputs, energies and
// filter states.
TEST(ChainStageRuns, VectorToneEqMatchesThePortableSectionsBitForBit) {
    if (qm::simd::detectedLevel() < qm::simd::Level::Avx512) GTEST_SKIP() << "no AVX-512 on this processor";
    auto portable = chainAt(qm::simd::Level::Portable);
    auto vector = chainAt(qm::simd::Level::Avx512);
    ASSERT_EQ(portable->levels.toneEq, nullptr);
    ASSERT_NE(vector->levels.toneEq, nullptr);
    double a[kRun][2], b[kRun][2];
    long i = 0;
    for (int round = 0; round < 40; ++round)
        for (int n = 1; n <= kRun; ++n) {
            for (int t = 0; t < n; ++t) {
                phrase(i + t, a[t]);
                b[t][0] = a[t][0];
                b[t][1] = a[t][1];
            }
            portable->runToneEq(&a[0][0], n);
            vector->runToneEq(&b[0][0], n);
            for (int t = 0; t < n; ++t)
                ASSERT_TRUE(sameBits(a[t][0], b[t][0]) && sameBits(a[t][1], b[t][1])) << i + t;
            expectSameState(*portable, *vector, i);
            i += n;
        }
}

}  // namespace

// The eight-wide level conversions against the four-wide ones, bit for bit:
// levels from silence to +20 dBFS, dB figures from the floor to +40, every
// tail length of a chunk.
TEST(ChainStageRuns, EightWideLevelConversionsGiveTheFourWideBits) {
    if (qm::simd::detectedLevel() < qm::simd::Level::Avx512) GTEST_SKIP() << "no AVX-512 on this processor";
    const qm::ChainLevelKernels four = qm::chainLevelKernels(qm::simd::Level::Avx2);
    const qm::ChainLevelKernels eight = qm::chainLevelKernels(qm::simd::Level::Avx512);
    ASSERT_NE(four.levelsDb, eight.levelsDb);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> exponent(-24.0, 1.0), db(-420.0, 40.0);
    double v[kRun], d[kRun], a[kRun], b[kRun];
    for (int round = 0; round < 200; ++round) {
        const int n = 1 + round % kRun;
        for (int i = 0; i < n; ++i) {
            v[i] = i == 0 && round % 7 == 0 ? 0.0 : std::pow(10.0, exponent(rng));
            d[i] = db(rng);
        }
        four.levelsDb(v, a, n);
        eight.levelsDb(v, b, n);
        for (int i = 0; i < n; ++i) ASSERT_TRUE(sameBits(a[i], b[i])) << v[i];
        four.gainsFromDb(d, a, n);
        eight.gainsFromDb(d, b, n);
        for (int i = 0; i < n; ++i) ASSERT_TRUE(sameBits(a[i], b[i])) << d[i];
    }
}

// The compressor's and the de-esser's runs compiled with AVX-512 encodings
// (and the tone EQ's wavefront between them) against the baseline
// compilation, both with the same dB figures and gains (which the AVX2 and
// AVX-512 conversions give alike): outputs, states and meters bit for bit
// over a phrase through the knees, deep reduction and the clip guard.
TEST(ChainStageRuns, WideRunsMatchTheBaselineBitForBit) {
    if (qm::simd::detectedLevel() < qm::simd::Level::Avx512) GTEST_SKIP() << "no AVX-512 on this processor";
    auto baseline = chainAt(qm::simd::Level::Avx2);
    auto wide = chainAt(qm::simd::Level::Avx512);
    const auto k = baseline->blockCoefs();
    qm::Chain::BlockMax ma, mb;
    double a[kRun][2], b[kRun][2];
    for (long i = 0; i < 4 * 48000; i += kRun) {
        for (int t = 0; t < kRun; ++t) {
            phrase(i + t, a[t]);
            b[t][0] = a[t][0];
            b[t][1] = a[t][1];
        }
        stages(*baseline, &a[0][0], kRun, k, ma, false);
        stages(*wide, &b[0][0], kRun, k, mb, false);
        for (int t = 0; t < kRun; ++t)
            ASSERT_TRUE(sameBits(a[t][0], b[t][0]) && sameBits(a[t][1], b[t][1])) << i + t;
        expectSameState(*baseline, *wide, i);
        ASSERT_EQ(ma.punch, mb.punch) << i;
        ASSERT_EQ(ma.deess, mb.deess) << i;
    }
    EXPECT_GT(ma.punch, 20.0f);
    EXPECT_GT(ma.deess, 6.0f);
}
