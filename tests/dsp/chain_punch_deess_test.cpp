// The PUNCH compressor's AVX-512 run (eight samples at a time around its
// recurrences) against the baseline compilation: runs of every length,
// so that short groups, clip-guard events at every position within a group
// and the guard's recovery from below and at exactly 1 all meet the
// baseline's bits (outputs, states, meters).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "dsp/chain.h"
#include "dsp/simd_dispatch.h"
#include "tests/dsp/chain_fixture.h"

namespace {

constexpr int kRun = qm::Chain::kLimiterRun;

using qmtest::chainAt;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A phrase between -80 and +12 dBFS: long quiet stretches (the knee floor
// skips their dB figures), the knee, deep reduction, and clicks over full
// scale now and then, so the clip guard both clips at random positions and
// recovers all the way back to exactly 1.
void phrase(long i, std::mt19937& rng, double* x) {
    const double swell = std::pow(10.0, (-80.0 + 92.0 * (0.5 + 0.5 * std::sin(i * 2.1e-4))) / 20.0);
    std::uniform_real_distribution<double> click(0.0, 1.0);
    const double spike = click(rng) < 2e-4 ? 4.0 : 1.0;
    x[0] = swell * spike * (0.7 * std::sin(i * 0.043) + 0.2 * std::sin(i * 0.129));
    x[1] = swell * (-0.6 * std::sin(i * 0.031 + 0.3));
}

TEST(ChainPunchDeess, WidePunchRunsOfEveryLengthMatchTheBaseline) {
    if (qm::simd::detectedLevel() < qm::simd::Level::Avx512) GTEST_SKIP() << "no AVX-512 on this processor";
    auto baseline = chainAt(qm::simd::Level::Avx2);
    auto wide = chainAt(qm::simd::Level::Avx512);
    const auto k = baseline->blockCoefs();
    qm::Chain::BlockMax ma, mb;
    std::mt19937 lengths(3), clicks(9);
    std::uniform_int_distribution<int> length(1, kRun);
    double a[kRun][2], b[kRun][2];
    long clipping = 0, settled = 0;  // runs that start below 1 / at exactly 1
    for (long i = 0; i < 6 * 48000;) {
        const int n = length(lengths);
        for (int t = 0; t < n; ++t) {
            phrase(i + t, clicks, a[t]);
            b[t][0] = a[t][0];
            b[t][1] = a[t][1];
        }
        (wide->punchClip < 1.0 ? clipping : settled) += 1;
        baseline->runPunch(&a[0][0], n, k, ma);
        wide->runPunch(&b[0][0], n, k, mb);
        for (int t = 0; t < n; ++t)
            ASSERT_TRUE(sameBits(a[t][0], b[t][0]) && sameBits(a[t][1], b[t][1])) << i + t;
        ASSERT_TRUE(sameBits(baseline->punchEnv, wide->punchEnv) && sameBits(baseline->punchGr, wide->punchGr) &&
                    sameBits(baseline->punchClip, wide->punchClip))
            << i;
        ASSERT_EQ(ma.punch, mb.punch) << i;
        i += n;
    }
    EXPECT_GT(ma.punch, 20.0f);  // deep reduction
    EXPECT_GT(clipping, 100);    // the guard below 1 at the start of many runs...
    EXPECT_GT(settled, 100);     // ...and back at exactly 1 for many others
}

}  // namespace
