// The true-peak lookahead limiter alone: the ceiling, the lookahead, the
// transparent range and the sample clock's wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "dsp/chain.h"
#include "dsp/chain_true_peak.h"
#include "dsp/simd_dispatch.h"
#include "tests/dsp/chain_fixture.h"
#include "tests/support/signal.h"

namespace {

using qmtest::ChainFixture;
using qmtest::SoloStage;

constexpr double kCeiling = 0.9440608762859234;  // -0.5 dBFS
const double kDrive = std::pow(10.0, 6.5 / 20.0);

std::vector<double> loudNoise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = noise(rng) * (1.0 + 3.0 * std::abs(std::sin(i * 0.001)));
    return v;
}

TEST_F(ChainFixture, LimiterNeverPassesTheCeilingInEitherMode) {
    SoloStage solo(7);
    for (bool low : {false, true}) {
        prepare(48000);
        chain->setLowLatency(low);
        const auto in = loudNoise(96000, 3);
        std::vector<double> out;
        for (size_t pos = 0; pos < in.size(); pos += 512) runBlock(in, pos, 512, out);
        EXPECT_LE(qmtest::peakAbs(out), static_cast<double>(static_cast<float>(kCeiling))) << low;
        EXPECT_GT(chain->grLimit, 6.0f);
    }
}

TEST_F(ChainFixture, LimiterIsTransparentBelowItsThresholdAndDelaysByTheLookahead) {
    SoloStage solo(7);
    struct Case { double rate; bool low; int delay; };
    for (const Case c : {Case{48000, false, 80}, Case{44100, false, 74}, Case{48000, true, 1}}) {
        prepare(c.rate);
        chain->setLowLatency(c.low);
        // -8 dBFS at 1 kHz: its true peak stays under the ceiling after the drive.
        const auto in = qmtest::sine(1000.0, c.rate, 4096, std::pow(10.0, -8.0 / 20.0));
        std::vector<double> out;
        runBlock(in, 0, in.size(), out);
        for (size_t i = 0; i < in.size(); ++i) {
            const double expected = i >= static_cast<size_t>(c.delay) ? in[i - c.delay] * kDrive : 0.0;
            ASSERT_NEAR(out[i], static_cast<float>(static_cast<float>(expected)), 1e-6) << c.rate << " " << i;
        }
        EXPECT_EQ(chain->limGain, 1.0);
        EXPECT_EQ(chain->grLimit, 0.0f);
    }
}

TEST_F(ChainFixture, LimiterGainFallsLookaheadSamplesBeforeALonePeak) {
    prepare(48000);
    const auto k = chain->blockCoefs();
    qm::Chain::BlockMax m;
    const double floorLevel = 0.01, peak = 1.0;
    const int at = 1000;
    std::vector<double> gain;
    for (int i = 0; i < 2000; ++i) {
        double x[2] = {i == at ? peak : floorLevel, floorLevel};
        chain->runLimiter(x, k, m);
        if (i >= chain->lookahead) gain.push_back(x[1] / (floorLevel * kDrive));  // right stays quiet
    }
    // Output sample n carries input n - lookahead; gain[n - lookahead] is g(n).
    const int emerge = at;  // index in `gain` of the output that carries the peak
    for (int n = 0; n < emerge - 80; ++n) ASSERT_NEAR(gain[n], 1.0, 1e-12) << n;
    for (int n = emerge - 80; n <= emerge; ++n) EXPECT_LT(gain[n], 0.5) << n;
    // ... and recovers towards 1 with the 4.5 ms release afterwards.
    EXPECT_GT(gain[emerge + 2000 - 1000 - 1 - 80], 0.99);
}

TEST_F(ChainFixture, LimiterOutputGainLiftsAboveTheCeiling) {
    SoloStage solo(7);
    const auto in = loudNoise(9600, 5);
    double peaks[2];
    for (int lifted = 0; lifted < 2; ++lifted) {
        prepare(48000);
        chain->settings.outputDb = lifted ? 3.0 : 0.0;
        chain->reset();
        std::vector<double> out;
        runBlock(in, 0, in.size(), out);
        peaks[lifted] = qmtest::peakAbs(out);
    }
    EXPECT_NEAR(qmtest::toDb(peaks[1] / peaks[0]), 3.0, 1e-4);
    EXPECT_GT(peaks[1], kCeiling * 1.3);
}

// The true-peak estimate four samples at a time with fused multiply-adds,
// against the one-sample-at-a-time sums: loud material limited hard comes
// out the same to within a few units in the last place, gain and meter too.
TEST(ChainLimiter, VectorTruePeakMatchesTheReferenceSums) {
    if (qm::simd::detectedLevel() < qm::simd::Level::Avx2) GTEST_SKIP() << "no AVX2 on this processor";
    auto reference = qmtest::chainAt(qm::simd::Level::Portable);
    auto vector = qmtest::chainAt(qm::simd::Level::Avx512);

    const auto in = loudNoise(48000, 13);
    const auto k = reference->blockCoefs();
    qm::Chain::BlockMax ma, mb;
    double a[61][2], b[61][2];  // an odd run length: the vector kernel's tail too
    double worst = 0.0, worstGain = 0.0;
    for (size_t pos = 0; pos + 61 <= in.size(); pos += 61) {
        for (size_t t = 0; t < 61; ++t) {
            a[t][0] = b[t][0] = 0.3 * in[pos + t];
            a[t][1] = b[t][1] = -0.2 * in[pos + t];
        }
        reference->runLimiter(&a[0][0], 61, k, ma);
        vector->runLimiter(&b[0][0], 61, k, mb);
        for (size_t t = 0; t < 61; ++t)
            for (int c = 0; c < 2; ++c) worst = std::max(worst, std::abs(a[t][c] - b[t][c]));
        worstGain = std::max(worstGain, std::abs(reference->limGain - vector->limGain));
    }
    EXPECT_GT(ma.limit, 6.0f);
    EXPECT_LT(worst, 1e-13 * kCeiling) << worst;
    EXPECT_LT(worstGain, 1e-13) << worstGain;
    EXPECT_FLOAT_EQ(ma.limit, mb.limit);
}

// Runs of any length give bit for bit what the same pairs give one at a
// time: output, gain, meter and the sliding minimum's clock, with the
// full lookahead and in low-latency mode (where runs outlast the window),
// on material that limits hard, rests at unity and recovers in between.
TEST(ChainLimiter, RunsOfAnyLengthMatchSampleBySample) {
    for (bool low : {false, true}) {
        auto single = std::make_unique<qm::Chain>();
        auto runs = std::make_unique<qm::Chain>();
        for (auto* c : {single.get(), runs.get()}) {
            c->prepare(48000);
            c->setLowLatency(low);
        }
        const auto k = single->blockCoefs();
        qm::Chain::BlockMax ma, mb;
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> length(1, qm::Chain::kLimiterRun);
        std::normal_distribution<double> noise(0.0, 1.0);
        double a[qm::Chain::kLimiterRun][2], b[qm::Chain::kLimiterRun][2];
        long i = 0;
        while (i < 2 * 48000) {
            const int n = length(rng);
            for (int t = 0; t < n; ++t, ++i) {
                // Loud bursts with gaps of near silence, then a quiet stretch.
                const double level = (i / 3000) % 3 == 0 ? 0.6 : (i / 3000) % 3 == 1 ? 0.02 : 0.25;
                a[t][0] = b[t][0] = level * noise(rng);
                a[t][1] = b[t][1] = -0.7 * a[t][0] + 0.1 * level * noise(rng);
            }
            for (int t = 0; t < n; ++t) single->runLimiter(a[t], k, ma);
            runs->runLimiter(&b[0][0], n, k, mb);
            for (int t = 0; t < n; ++t) {
                ASSERT_EQ(a[t][0], b[t][0]) << low << " " << i - n + t;
                ASSERT_EQ(a[t][1], b[t][1]) << low << " " << i - n + t;
            }
            ASSERT_EQ(single->limGain, runs->limGain) << low << " " << i;
        }
        EXPECT_EQ(ma.limit, mb.limit) << low;
        EXPECT_GT(ma.limit, 3.0f) << low;
        EXPECT_EQ(single->minClock, runs->minClock) << low;
    }
}

// The limiter as it is defined, one sample at a time with nothing kept
// between samples but the raw history: the driven pair, its true peak from
// the interpolation sums in tap order, the target gain, the smallest target
// of the last minWindow samples searched in full, the gain's step towards
// it, and the pair lookahead samples old times the gain, clamped.
struct ReferenceLimiter {
    const qm::Chain& chain;
    qm::Chain::BlockCoefs k;
    std::vector<double> left, right, targets;  // driven pairs and targets since the start
    double g = 1.0, lowest = 1.0;

    void step(double* x) {
        left.push_back(x[0] * k.limDrive);
        right.push_back(x[1] * k.limDrive);
        const size_t now = left.size() - 1;
        double peak = 0.0;
        for (const auto* ch : {&left, &right}) {
            const auto at = [&](size_t age) { return age <= now ? (*ch)[now - age] : 0.0; };
            double p = std::abs(at(0));
            for (int f = 0; f < 3; ++f) {
                double y = chain.tpTaps[f][0] * at(0);
                for (size_t j = 1; j < 16; ++j) y += chain.tpTaps[f][j] * at(j);
                p = std::max(p, std::abs(y));
            }
            peak = std::max(peak, p);
        }
        const double over = peak * 1.006;
        targets.push_back(over > k.limCeil ? k.limCeil / over : 1.0);
        const size_t window = static_cast<size_t>(chain.minWindow);
        const size_t first = now + 1 >= window ? now + 1 - window : 0;
        const double m = *std::min_element(targets.begin() + static_cast<long>(first), targets.end());
        g = g > m ? g * k.limAttack + (1.0 - k.limAttack) * m : g * k.limRelease + (1.0 - k.limRelease) * m;
        const double applied = std::min(m, g);
        lowest = std::min(lowest, applied);
        const auto delay = static_cast<size_t>(chain.lookahead);
        const double l = now >= delay ? left[now - delay] : 0.0, r = now >= delay ? right[now - delay] : 0.0;
        x[0] = std::clamp(l * applied, -k.limCeil, k.limCeil);
        x[1] = std::clamp(r * applied, -k.limCeil, k.limCeil);
    }
};

// The limiter's runs on the portable kernels against that definition, bit
// for bit: output, gain and meter, with the full lookahead (every run shorter
// than the window) and in low-latency mode (runs outlast it), on loud bursts
// that limit hard, gaps that rest at unity and stretches that recover.
TEST(ChainLimiter, RunsMatchTheLimiterAsDefined) {
    for (bool low : {false, true}) {
        auto chain = qmtest::chainAt(qm::simd::Level::Portable);
        chain->setLowLatency(low);
        ReferenceLimiter reference{*chain, chain->blockCoefs(), {}, {}, {}, 1.0, 1.0};
        const auto k = reference.k;
        qm::Chain::BlockMax m;
        std::mt19937 rng(23);
        std::uniform_int_distribution<int> length(1, qm::Chain::kLimiterRun);
        std::normal_distribution<double> noise(0.0, 1.0);
        double a[qm::Chain::kLimiterRun][2], b[qm::Chain::kLimiterRun][2];
        long i = 0;
        while (i < 24000) {
            const int n = length(rng);
            for (int t = 0; t < n; ++t, ++i) {
                const double level = (i / 1500) % 4 == 0 ? 0.7 : (i / 1500) % 4 == 2 ? 0.2 : 0.001;
                a[t][0] = b[t][0] = level * noise(rng);
                a[t][1] = b[t][1] = level * noise(rng);
            }
            chain->runLimiter(&a[0][0], n, k, m);
            for (int t = 0; t < n; ++t) {
                reference.step(b[t]);
                ASSERT_EQ(a[t][0], b[t][0]) << low << " " << i - n + t;
                ASSERT_EQ(a[t][1], b[t][1]) << low << " " << i - n + t;
            }
            ASSERT_EQ(chain->limGain, reference.g) << low << " " << i;
        }
        EXPECT_EQ(m.limit, static_cast<float>(-20.0 * std::log10(std::max(reference.lowest, 1e-6)))) << low;
        EXPECT_GT(m.limit, 6.0f) << low;
    }
}

// The AVX-512 true-peak kernel does the AVX2 kernel's fused operations lane
// for lane, and the limiter's AVX-512 compilation the baseline one's
// operations: a chain on each gives the same output, gain and meter bit for
// bit, at every run length from 1 to 64 in turn (the kernels' tails, runs
// shorter and longer than the two-target window), with the full lookahead
// and in low-latency mode, on loud noise, a loud tone whose releases fill
// the sliding minimum's ring, and near silence.
TEST(ChainLimiter, WideTruePeakMatchesTheAvx2KernelExactly) {
    if (qm::simd::detectedLevel() < qm::simd::Level::Avx512) GTEST_SKIP() << "no AVX-512 on this processor";
    for (bool low : {false, true}) {
        auto narrow = qmtest::chainAt(qm::simd::Level::Avx2);
        auto wide = qmtest::chainAt(qm::simd::Level::Avx512);
        narrow->setLowLatency(low);
        wide->setLowLatency(low);
        const auto in = loudNoise(24000, 17);
        const auto k = narrow->blockCoefs();
        qm::Chain::BlockMax ma, mb;
        double a[qm::Chain::kLimiterRun][2], b[qm::Chain::kLimiterRun][2];
        for (size_t pos = 0, n = 1; pos + n <= in.size(); pos += n, n = n % qm::Chain::kLimiterRun + 1) {
            for (size_t t = 0; t < n; ++t) {
                // Stretches of 2000 samples: loud noise, a loud slow tone
                // (its falling halves fill the ring with rising targets),
                // near silence.
                const size_t i = pos + t;
                const size_t stretch = i / 2000 % 3;
                const double tone = 1.2 * std::sin(2.0 * M_PI * 60.0 * static_cast<double>(i) / 48000.0);
                const double l = in[i], r = in[in.size() - 1 - i];
                a[t][0] = b[t][0] = stretch == 0 ? 0.3 * l : stretch == 1 ? tone + 0.003 * l : 0.001 * l;
                a[t][1] = b[t][1] = stretch == 0 ? 0.25 * r : stretch == 1 ? 0.8 * tone + 0.003 * r : 0.001 * r;
            }
            narrow->runLimiter(&a[0][0], static_cast<int>(n), k, ma);
            wide->runLimiter(&b[0][0], static_cast<int>(n), k, mb);
            for (size_t t = 0; t < n; ++t) {
                ASSERT_EQ(a[t][0], b[t][0]) << low << " " << pos + t;
                ASSERT_EQ(a[t][1], b[t][1]) << low << " " << pos + t;
            }
            ASSERT_EQ(narrow->limGain, wide->limGain) << low << " " << pos;
        }
        EXPECT_EQ(ma.limit, mb.limit) << low;
        EXPECT_GT(ma.limit, 6.0f) << low;
    }
}

// Each true-peak kernel the processor has, called as the limiter calls it,
// at every run length: the AVX-512 kernel gives the AVX2 kernel's values bit
// for bit, and both the portable sums' within a few units in the last place.
// The buffer holds the kernels' padding of zeros after the run and NaNs
// past it: no estimate of the run may depend on them.
TEST(ChainLimiter, TruePeakKernelsAgreeAtEveryRunLength) {
    auto chain = std::make_unique<qm::Chain>();
    chain->prepare(48000);
    const auto in = loudNoise(2 * (qm::kTruePeakHistory + qm::kTruePeakMaxRun), 29);
    struct Kernel {
        qm::simd::Level level;
        const char* name;
    };
    const Kernel kernels[] = {{qm::simd::Level::Avx2, "AVX2"}, {qm::simd::Level::Avx512, "AVX-512"}};
    for (int n = 1; n <= qm::kTruePeakMaxRun; ++n) {
        std::vector<double> pairs(2 * (qm::kTruePeakHistory + qm::kTruePeakMaxRun + 2 * qm::kTruePeakPad),
                                  std::numeric_limits<double>::quiet_NaN());
        const int padded = qm::kTruePeakHistory + n + qm::kTruePeakPad;
        for (int i = 0; i < 2 * padded; ++i) pairs[i] = i < 2 * (qm::kTruePeakHistory + n) ? 0.4 * in[i] : 0.0;
        std::vector<double> reference(n), narrow(n);
        qm::truePeakKernel(qm::simd::Level::Portable)(chain->tpTaps, pairs.data(), n, reference.data());
        for (const auto& kernel : kernels) {
            if (qm::simd::detectedLevel() < kernel.level) continue;
            std::vector<double> peak(n);
            qm::truePeakKernel(kernel.level)(chain->tpTaps, pairs.data(), n, peak.data());
            for (int t = 0; t < n; ++t) {
                ASSERT_NEAR(peak[t], reference[t], 1e-14 * std::max(1.0, reference[t])) << kernel.name << " " << n << " " << t;
                if (kernel.level == qm::simd::Level::Avx2) narrow[t] = peak[t];
                else ASSERT_EQ(peak[t], narrow[t]) << kernel.name << " " << n << " " << t;
            }
        }
    }
}

// The sample clock wraps after 2^31 samples; an instance that has run that
// long limits exactly as a fresh one.
TEST_F(ChainFixture, LimiterIsUnchangedAcrossTheClockWrap) {
    SoloStage solo(7);
    const auto in = loudNoise(48000, 11);
    std::vector<double> reference, wrapped;
    prepare(48000);
    for (size_t pos = 0; pos < in.size(); pos += 256) runBlock(in, pos, 256, reference);

    prepare(48000);
    chain->minClock = INT32_MAX - 20000;  // wraps a fifth of the way in
    for (size_t pos = 0; pos < in.size(); pos += 256) runBlock(in, pos, 256, wrapped);
    EXPECT_LT(chain->minClock, 0);  // the clock went past 2^31 - 1
    ASSERT_EQ(reference.size(), wrapped.size());
    for (size_t i = 0; i < reference.size(); ++i) ASSERT_EQ(reference[i], wrapped[i]) << i;
}

}  // namespace
