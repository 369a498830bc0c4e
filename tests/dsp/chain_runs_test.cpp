// The gate, the de-esser and the FX duck over runs of samples: a run of any
// length gives bit for bit what the same samples give one at a time, the
// vector dB figures and gains give what the library's log10 and exp give,
// with the very same gate decisions, and the AVX-512 compilations give the
// AVX2 path's bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "dsp/chain.h"
#include "dsp/simd_dispatch.h"
#include "tests/dsp/chain_fixture.h"

namespace {

// A phrase that swells from -130 dBFS to 0 dBFS and back every 2.6 s, with a
// sibilant component near 5.2 kHz at 48 kHz: it crosses the gate's
// threshold (hold, expander and floor), the duck's knee and the de-esser's.
void phrase(long i, double* x) {
    const double swell = std::pow(10.0, (-130.0 + 130.0 * (0.5 + 0.5 * std::sin(i * 0.5e-4))) / 20.0);
    const double s = std::sin(i * 0.031) + 0.6 * std::sin(i * 0.68) * (0.5 + 0.5 * std::sin(i * 3e-4));
    x[0] = 0.6 * swell * s;
    x[1] = -0.5 * swell * std::sin(i * 0.017 + 0.4);
}

// The gate and the duck well in play.
std::unique_ptr<qm::Chain> chainAt(qm::simd::Level level) {
    qm::ChainSettings settings;
    settings.gateAmt = 0.5;
    settings.duckAmt = 0.8;
    return qmtest::chainAt(level, 48000.0, settings);
}

// Runs the three stages over n pairs in place; duck gains into duck.
void stages(qm::Chain& chain, double* pairs, int n, const qm::Chain::BlockCoefs& k, qm::Chain::BlockMax& m,
            double* duck, bool oneByOne) {
    if (oneByOne) {
        for (int t = 0; t < n; ++t) chain.runGate(pairs + 2 * t, k, m);
        for (int t = 0; t < n; ++t) chain.runDeess(pairs + 2 * t, k, m);
        for (int t = 0; t < n; ++t) duck[t] = chain.runDuck(pairs + 2 * t, k, m);
    } else {
        chain.runGate(pairs, n, k, m);
        chain.runDeess(pairs, n, k, m);
        chain.runDuck(pairs, n, k, m, duck);
    }
}

// The gate and the duck as their laws read, one sample at a time with the
// library's log10 and exp for every figure: what the chain's portable path
// must give bit for bit, however it skips the logarithm.
struct LawModel {
    double gateEnv = 0.0, gateGainDb = 0.0, duckEnv = 0.0, duckGr = 0.0;
    int64_t gateHold = 0;

    static double dB(double v) { return 20.0 * std::log10(v + 1e-20); }
    static double fromDb(double db) { return std::exp(db * (2.302585092994046 / 20.0)); }

    void gate(double* x, const qm::Chain::BlockCoefs& k) {  // the gate on
        const double p = std::max(std::abs(x[0]), std::abs(x[1]));
        const double c = p > gateEnv ? k.gateRise : k.gateFall;
        gateEnv = gateEnv * c + (1.0 - c) * p;
        const double level = dB(gateEnv);
        double d;
        if (level >= k.gateThrDb) {
            gateHold = k.gateHoldLen;
            d = 0.0;
        } else if (gateHold > 0) {
            --gateHold;
            d = gateGainDb;
        } else {
            const double below = k.gateThrDb - level;
            d = std::max(-(below < 2.0 ? below * below / 4.0 : below - 1.0), -48.0);
        }
        if (d > gateGainDb)
            gateGainDb = gateGainDb * k.gateOpen + (1.0 - k.gateOpen) * d;
        else if (d < gateGainDb)
            gateGainDb = std::max(gateGainDb - k.gateCloseDbPerSample, d);
        if (gateGainDb < -0.001) {
            x[0] *= fromDb(gateGainDb);
            x[1] *= fromDb(gateGainDb);
        }
    }

    double duck(const double* x, const qm::Chain::BlockCoefs& k) {  // the duck on
        const double p = std::max(std::abs(x[0]), std::abs(x[1]));
        duckEnv = duckEnv < p ? p : k.duckFall * duckEnv + (1.0 - k.duckFall) * p;
        const double rel = dB(duckEnv) + 24.0;
        double target = rel < -5.0 ? 0.0 : rel < 5.0 ? k.duckSlope * (rel + 5.0) * (rel + 5.0) / 20.0 : k.duckSlope * rel;
        target = std::max(target, k.duckFloor);
        const double c = duckGr > target ? k.duckAttack : k.duckRelease;
        duckGr = duckGr * c + (1.0 - c) * target;
        return duckGr < -0.01 ? fromDb(duckGr) : 1.0;
    }
};

TEST(ChainRuns, PortableGateAndDuckFollowTheirLawsExactly) {
    auto chain = chainAt(qm::simd::Level::Portable);
    const auto k = chain->blockCoefs();
    qm::Chain::BlockMax m;
    LawModel law;
    double x[64][2], y[64][2], duck[64];
    long floorRuns = 0;  // runs that ended with the gate at its -48 dB floor
    for (long i = 0; i < 6 * 48000; i += 64) {
        for (int t = 0; t < 64; ++t) {
            phrase(i + t, x[t]);
            y[t][0] = x[t][0];
            y[t][1] = x[t][1];
            law.gate(y[t], k);
        }
        chain->runGate(&x[0][0], 64, k, m);
        chain->runDuck(&x[0][0], 64, k, m, duck);
        for (int t = 0; t < 64; ++t) {
            ASSERT_EQ(duck[t], law.duck(y[t], k)) << i + t;
            ASSERT_EQ(x[t][0], y[t][0]) << i + t;
            ASSERT_EQ(x[t][1], y[t][1]) << i + t;
        }
        ASSERT_EQ(chain->gateHold, law.gateHold) << i;
        floorRuns += chain->gateGainDb == -48.0;
    }
    EXPECT_GT(floorRuns, 100);
}

TEST(ChainRuns, RunsOfAnyLengthMatchSampleBySample) {
    auto single = chainAt(qm::simd::Level::Avx512);
    auto runs = chainAt(qm::simd::Level::Avx512);
    qm::Chain::BlockMax ma, mb;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> length(1, qm::Chain::kLimiterRun);
    double a[qm::Chain::kLimiterRun][2], b[qm::Chain::kLimiterRun][2];
    double duckA[qm::Chain::kLimiterRun], duckB[qm::Chain::kLimiterRun];
    long i = 0;
    while (i < 6 * 48000) {
        // The gate is switched off for a while in the middle, while closed.
        const bool gateOff = i > 90000 && i < 96000;
        single->settings.gateAmt = runs->settings.gateAmt = gateOff ? 0.0 : 0.5;
        const auto k = single->blockCoefs();
        const int n = length(rng);
        for (int t = 0; t < n; ++t) {
            phrase(i + t, a[t]);
            b[t][0] = a[t][0];
            b[t][1] = a[t][1];
        }
        stages(*single, &a[0][0], n, k, ma, duckA, true);
        stages(*runs, &b[0][0], n, k, mb, duckB, false);
        for (int t = 0; t < n; ++t) {
            ASSERT_EQ(a[t][0], b[t][0]) << i + t;
            ASSERT_EQ(a[t][1], b[t][1]) << i + t;
            ASSERT_EQ(duckA[t], duckB[t]) << i + t;
        }
        ASSERT_EQ(single->gateHold, runs->gateHold) << i;
        ASSERT_EQ(single->gateGainDb, runs->gateGainDb) << i;
        ASSERT_EQ(single->deessGr, runs->deessGr) << i;
        ASSERT_EQ(single->duckGr, runs->duckGr) << i;
        i += n;
    }
    // Every stage worked: the gate closed to its floor, the de-esser and
    // the duck reduced.
    EXPECT_GT(ma.gate, 47.0f);
    EXPECT_GT(ma.deess, 3.0f);
    EXPECT_GT(ma.duck, 10.0f);
    EXPECT_EQ(ma.gate, mb.gate);
    EXPECT_EQ(ma.deess, mb.deess);
    EXPECT_EQ(ma.duck, mb.duck);
}

TEST(ChainRuns, VectorLevelsMatchTheLibraryWithTheSameGateDecisions) {
    if (qm::simd::detectedLevel() < qm::simd::Level::Avx2) GTEST_SKIP() << "no AVX2 on this processor";
    auto library = chainAt(qm::simd::Level::Portable);
    auto vector = chainAt(qm::simd::Level::Avx2);
    const auto k = library->blockCoefs();
    qm::Chain::BlockMax ma, mb;
    constexpr int kRun = 61;  // an odd length: the vector kernels' tails too
    double a[kRun][2], b[kRun][2], duckA[kRun], duckB[kRun];
    double worst = 0.0, worstDuck = 0.0, worstDb = 0.0;
    long open = 0, expanding = 0;  // runs that ended open, and closing past the hold
    for (long i = 0; i < 6 * 48000; i += kRun) {
        for (int t = 0; t < kRun; ++t) {
            phrase(i + t, a[t]);
            b[t][0] = a[t][0];
            b[t][1] = a[t][1];
        }
        stages(*library, &a[0][0], kRun, k, ma, duckA, false);
        stages(*vector, &b[0][0], kRun, k, mb, duckB, false);
        ASSERT_EQ(library->gateHold, vector->gateHold) << i;  // the same decisions
        open += library->gateHold == k.gateHoldLen;
        expanding += library->gateHold == 0 && library->gateGainDb < -1.0;
        for (int t = 0; t < kRun; ++t) {
            const double peak = std::max({std::abs(a[t][0]), std::abs(a[t][1]), 1e-300});
            worst = std::max(worst, std::max(std::abs(a[t][0] - b[t][0]), std::abs(a[t][1] - b[t][1])) / peak);
            worstDuck = std::max(worstDuck, std::abs(duckA[t] - duckB[t]));
        }
        worstDb = std::max({worstDb, std::abs(library->gateGainDb - vector->gateGainDb),
                            std::abs(library->deessGr - vector->deessGr), std::abs(library->duckGr - vector->duckGr)});
    }
    EXPECT_GT(open, 100);
    EXPECT_GT(expanding, 100);
    EXPECT_GT(ma.gate, 47.0f);
    EXPECT_GT(ma.deess, 3.0f);
    EXPECT_GT(ma.duck, 10.0f);
    EXPECT_LT(worst, 1e-13) << worst;  // relative to each sample's own level
    EXPECT_LT(worstDuck, 1e-14) << worstDuck;
    EXPECT_LT(worstDb, 1e-12) << worstDb;
}

// The duck's AVX-512 compilation does the baseline code's operations, and
// the AVX-512 conversions the AVX2 ones' lane for lane: the gate, de-esser
// and duck at each level give the same samples, gains and states bit for
// bit.
TEST(ChainRuns, WideCompilationsMatchTheAvx2PathExactly) {
    if (qm::simd::detectedLevel() < qm::simd::Level::Avx512) GTEST_SKIP() << "no AVX-512 on this processor";
    auto narrow = chainAt(qm::simd::Level::Avx2);
    auto wide = chainAt(qm::simd::Level::Avx512);
    const auto k = narrow->blockCoefs();
    qm::Chain::BlockMax ma, mb;
    constexpr int kRun = 37;  // an odd length: the vector kernels' tails too
    double a[kRun][2], b[kRun][2], duckA[kRun], duckB[kRun];
    for (long i = 0; i < 6 * 48000; i += kRun) {
        for (int t = 0; t < kRun; ++t) {
            phrase(i + t, a[t]);
            b[t][0] = a[t][0];
            b[t][1] = a[t][1];
        }
        stages(*narrow, &a[0][0], kRun, k, ma, duckA, false);
        stages(*wide, &b[0][0], kRun, k, mb, duckB, false);
        for (int t = 0; t < kRun; ++t) {
            ASSERT_EQ(a[t][0], b[t][0]) << i + t;
            ASSERT_EQ(a[t][1], b[t][1]) << i + t;
            ASSERT_EQ(duckA[t], duckB[t]) << i + t;
        }
        ASSERT_EQ(narrow->gateGainDb, wide->gateGainDb) << i;
        ASSERT_EQ(narrow->deessGr, wide->deessGr) << i;
        ASSERT_EQ(narrow->duckGr, wide->duckGr) << i;
    }
    EXPECT_GT(ma.duck, 10.0f);
    EXPECT_EQ(ma.gate, mb.gate);
    EXPECT_EQ(ma.deess, mb.deess);
    EXPECT_EQ(ma.duck, mb.duck);
}

}  // namespace

namespace {

// The glue trim over a run, through a fade-in of the glue, a sweep of its
// amount and a settled stretch (off, settled and moving runs, of even and
// odd lengths): the same as one sample at a time and as the compensation
// table's interpolation read with the library's exp.
TEST(ChainRuns, GlueTrimOverARunMatchesItsTable) {
    auto runs = chainAt(qm::simd::Level::Portable);
    auto single = chainAt(qm::simd::Level::Portable);
    constexpr double gt[5] = {0.0, -0.73, -1.14, -1.8, -2.44};
    double on[64], amount[64], a[64][2], b[64][2];
    for (int chunk = 0; chunk < 40; ++chunk) {
        const int n = chunk % 3 == 2 ? 37 : 64;
        for (int j = 0; j < n; ++j) {
            const int i = 64 * chunk + j;
            on[j] = i < 64 ? 0.0 : std::min(1.0, (i - 64) / 900.0);  // off, fading in, settled
            amount[j] = i < 1500 ? i / 1500.0 : 0.85;
            a[j][0] = b[j][0] = 0.3;
            a[j][1] = b[j][1] = -0.2;
        }
        runs->runGlueTrim(&a[0][0], n, on, amount);
        for (int j = 0; j < n; ++j) {
            single->runGlueTrim(b[j], on[j], amount[j]);
            ASSERT_EQ(a[j][0], b[j][0]) << chunk << " " << j;
            ASSERT_EQ(a[j][1], b[j][1]) << chunk << " " << j;
            const double t = 4.0 * amount[j];
            const int k = std::min(static_cast<int>(t), 3);
            const double db = on[j] > 1e-6 ? on[j] * (gt[k] + (t - k) * (gt[k + 1] - gt[k])) : 0.0;
            ASSERT_EQ(a[j][0], on[j] > 1e-6 ? 0.3 * std::exp(db * (2.302585092994046 / 20.0)) : 0.3);
        }
    }
}

}  // namespace
