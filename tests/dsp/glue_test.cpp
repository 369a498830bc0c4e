#include "dsp/glue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "dsp/simd_dispatch.h"
#include "tests/support/signal.h"

namespace {

struct Signal {
    std::vector<double> left, right;
};

Signal noise(size_t frames, double amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-amplitude, amplitude);
    Signal s{std::vector<double>(frames), std::vector<double>(frames)};
    for (size_t i = 0; i < frames; ++i) {
        s.left[i] = u(rng);
        s.right[i] = u(rng);
    }
    return s;
}

// Runs `in` through the glue sample by sample.
Signal render(hsg::Glue& g, const Signal& in) {
    Signal out{std::vector<double>(in.left.size()), std::vector<double>(in.left.size())};
    for (size_t i = 0; i < in.left.size(); ++i) {
        double x[2] = {in.left[i], in.right[i]};
        g.step(x);
        out.left[i] = x[0];
        out.right[i] = x[1];
    }
    return out;
}

// A glue prepared at `rate` with the given switch and amount already in force.
std::unique_ptr<hsg::Glue> makeGlue(double rate, bool on, double amount) {
    auto g = std::make_unique<hsg::Glue>();
    g->enable = on ? 1.0 : 0.0;
    g->amount = amount;
    g->prepare(rate);
    return g;
}

double maxAbsDiff(const std::vector<double>& a, size_t aFrom, const std::vector<double>& b, size_t bFrom,
                  size_t count) {
    double d = 0.0;
    for (size_t i = 0; i < count; ++i) d = std::max(d, std::abs(a[aFrom + i] - b[bFrom + i]));
    return d;
}

constexpr double kRates[] = {44100.0, 48000.0, 96000.0, 192000.0};

TEST(Glue, OffAndAmountZeroAreFortySampleDelaysAtEveryRate) {
    const Signal in = noise(6000, 0.9, 1);
    for (const double rate : kRates) {
        SCOPED_TRACE(rate);
        // Off: the input exactly 40 samples late, silence before.
        auto off = makeGlue(rate, false, 0.7);
        const Signal o = render(*off, in);
        for (size_t i = 0; i < 40; ++i) ASSERT_EQ(o.left[i], 0.0);
        for (size_t i = 40; i < in.left.size(); ++i) {
            ASSERT_EQ(o.left[i], in.left[i - 40]) << i;
            ASSERT_EQ(o.right[i], in.right[i - 40]) << i;
        }

        // On at amount 0: the bands sum back to the input, with no gain
        // reduction shown.
        auto zero = makeGlue(rate, true, 0.0);
        const Signal z = render(*zero, in);
        EXPECT_LT(maxAbsDiff(z.left, 40, in.left, 0, 5960), 1e-12);
        EXPECT_LT(maxAbsDiff(z.right, 40, in.right, 0, 5960), 1e-12);
        for (const float gr : zero->grDb) EXPECT_EQ(gr, 0.0f);

        // On, with the amount brought down to 0 and settled.
        auto settled = makeGlue(rate, true, 0.6);
        render(*settled, noise(static_cast<size_t>(0.02 * rate), 0.9, 2));
        settled->amount = 0.0;
        render(*settled, noise(static_cast<size_t>(rate), 0.9, 3));
        settled->grDb[0] = settled->grDb[1] = settled->grDb[2] = 0.0f;
        const Signal s = render(*settled, in);
        EXPECT_LT(maxAbsDiff(s.left, 40, in.left, 0, 5960), 1e-12);
        for (const float gr : settled->grDb) EXPECT_EQ(gr, 0.0f);
    }
}

// Switched off, through process in blocks of every length from 1 to 150
// (runs that wrap the delay ring anywhere, or not at all), with every kernel
// level: still exactly the input 40 samples late.
TEST(Glue, OffIsAFortySampleDelayInBlocksOfAnyLength) {
    std::vector<qm::simd::Level> levels = {qm::simd::Level::Portable};
    if (qm::simd::detectedLevel() >= qm::simd::Level::Avx2) levels.push_back(qm::simd::Level::Avx2);
    if (qm::simd::detectedLevel() >= qm::simd::Level::Avx512) levels.push_back(qm::simd::Level::Avx512);
    const Signal in = noise(12000, 0.9, 4);
    for (const qm::simd::Level level : levels) {
        SCOPED_TRACE(qm::simd::levelName(level));
        qm::simd::capLevel(level);
        auto off = makeGlue(48000.0, false, 0.7);
        qm::simd::capLevel(qm::simd::Level::Avx512);
        std::vector<double> pairs;
        size_t i = 0;
        for (int length = 1; i < in.left.size(); length = length % 150 + 1) {
            const size_t n = std::min<size_t>(static_cast<size_t>(length), in.left.size() - i);
            pairs.resize(2 * n);
            for (size_t j = 0; j < n; ++j) {
                pairs[2 * j] = in.left[i + j];
                pairs[2 * j + 1] = in.right[i + j];
            }
            off->process(pairs.data(), static_cast<int>(n));
            for (size_t j = 0; j < n; ++j) {
                const size_t at = i + j;
                ASSERT_EQ(pairs[2 * j], at < 40 ? 0.0 : in.left[at - 40]) << at;
                ASSERT_EQ(pairs[2 * j + 1], at < 40 ? 0.0 : in.right[at - 40]) << at;
            }
            i += n;
        }
    }
}

TEST(Glue, AmountMovesThroughTheTableRows) {
    const hsg::GlueRow r4 = hsg::glueRow(0.5);
    const hsg::GlueRow r56 = hsg::glueRow(0.56);
    const hsg::GlueRow r8 = hsg::glueRow(1.0);
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(r4.mix[b], hsg::kChMixT[4][b]);
        EXPECT_EQ(r4.dT[b], hsg::kChDT[4][b]);
        EXPECT_EQ(r4.K[b], hsg::kChK[4][b]);
        EXPECT_NEAR(r56.mix[b], hsg::kChMixT[4][b] + 0.48 * (hsg::kChMixT[5][b] - hsg::kChMixT[4][b]), 1e-12);
        EXPECT_NEAR(r56.dT[b], hsg::kChDT[4][b] + 0.48 * (hsg::kChDT[5][b] - hsg::kChDT[4][b]), 1e-12);
        EXPECT_NEAR(r56.K[b], hsg::kChK[4][b] + 0.48 * (hsg::kChK[5][b] - hsg::kChK[4][b]), 1e-12);
        EXPECT_EQ(r8.mix[b], hsg::kChMixT[8][b]);
        EXPECT_EQ(r8.K[b], hsg::kChK[8][b]);
    }
}

TEST(Glue, WorkedBandGains) {
    struct Case {
        int band;
        double amount, envDb;
        double reductionDb, factor, pre, post;
    };
    for (const Case c : {Case{1, 1.0, -10.0, 6.906, 0.8938, 0.9192, 0.9723},
                         Case{0, 0.5, -6.0, 1.7367, 1.1822, 1.1822, 1.0}}) {
        SCOPED_TRACE(c.band);
        const hsg::GlueRow row = hsg::glueRow(c.amount);
        const double r = hsg::glueReductionDb(c.band, std::pow(10.0, c.envDb / 20.0), row.dT[c.band]);
        EXPECT_NEAR(r, c.reductionDb, 0.001);
        const double gb = hsg::glueBandFactor(c.band, r, row.mix[c.band]);
        EXPECT_NEAR(gb, c.factor, 0.0001);
        double pre = 0.0, post = 0.0;
        hsg::glueSplitFactor(c.band, gb, pre, post);
        EXPECT_NEAR(pre, c.pre, 0.0001);
        EXPECT_NEAR(post, c.post, 0.0001);
        EXPECT_NEAR(pre * post, gb, 1e-15);
    }
    // Below the knee nothing is reduced; far above it the slope holds.
    EXPECT_EQ(hsg::glueReductionDb(2, 0.001, 0.0), 0.0);
    EXPECT_NEAR(hsg::glueReductionDb(2, 1.0, 0.0), 0.8942 * (-3.0103 + 13.85), 1e-9);

    // At full amount a deep mid or high band reduction drives the factor
    // through zero; its split must still multiply back to it and stay finite.
    const double deep = hsg::glueBandFactor(1, hsg::glueReductionDb(1, 30.0, 0.0), hsg::kChMixT[8][1]);
    EXPECT_LT(deep, 0.0);
    for (const double gb : {deep, -1e-300, 0.0, -0.0948}) {
        for (const int band : {1, 2}) {
            double pre = 1.0, post = 1.0;
            hsg::glueSplitFactor(band, gb, pre, post);
            EXPECT_TRUE(std::isfinite(pre) && std::isfinite(post)) << gb;
            EXPECT_NEAR(pre * post, gb, 1e-15) << gb;
        }
    }
}

// Level change in dB from input to output over the settled part, allowing
// for the stage's delay.
double gainDb(const std::vector<double>& in, const std::vector<double>& out) {
    const size_t from = in.size() / 2;
    return qmtest::toDb(qmtest::rms(out, from + 40, out.size()) / qmtest::rms(in, from, in.size() - 40));
}

TEST(Glue, DetectionIsStereoLinked) {
    const double rate = 48000.0;
    const auto loud = qmtest::sine(1000.0, rate, 24000, 0.25);
    const auto quiet = qmtest::sine(1000.0, rate, 24000, 0.0025);
    const std::vector<double> silence(loud.size(), 0.0);

    auto both = makeGlue(rate, true, 0.5);
    const Signal linked = render(*both, Signal{loud, quiet});
    auto alone = makeGlue(rate, true, 0.5);
    const Signal unlinked = render(*alone, Signal{silence, quiet});
    // The quiet channel follows the loud one's gain, not its own.
    EXPECT_NEAR(gainDb(quiet, linked.right), gainDb(loud, linked.left), 0.5);
    EXPECT_GT(gainDb(quiet, unlinked.right) - gainDb(quiet, linked.right), 2.0);

    // A silent channel stays silent: nothing crosses over.
    auto oneSided = makeGlue(rate, true, 0.5);
    const Signal one = render(*oneSided, Signal{loud, silence});
    for (const double v : one.right) ASSERT_EQ(v, 0.0);

    // Swapping the inputs swaps the outputs, bit for bit.
    const Signal in = noise(8000, 0.8, 4);
    auto a = makeGlue(rate, true, 0.9);
    auto b = makeGlue(rate, true, 0.9);
    const Signal ab = render(*a, in);
    const Signal ba = render(*b, Signal{in.right, in.left});
    EXPECT_EQ(ab.left, ba.right);
    EXPECT_EQ(ab.right, ba.left);
}

double maxStep(const std::vector<double>& y, size_t from, size_t to) {
    double m = 0.0;
    for (size_t i = from + 1; i < to; ++i) m = std::max(m, std::abs(y[i] - y[i - 1]));
    return m;
}

TEST(Glue, SwitchingOnAndOffIsClickFreeAndOffIsAgainAPureDelay) {
    const double rate = 48000.0;
    // Each switch lands where the delayed tone is far from a zero crossing,
    // so a hard cut would show as a jump of about the tone's amplitude.
    const size_t on = 14467, off = 28867, end = 43200;
    const auto tone = qmtest::sine(440.0, rate, end, 0.6);
    auto g = makeGlue(rate, false, 1.0);
    std::vector<double> out;
    for (size_t i = 0; i < tone.size(); ++i) {
        if (i == on) g->enable = 1.0;
        if (i == off) g->enable = 0.0;
        double x[2] = {tone[i], tone[i]};
        g->step(x);
        out.push_back(x[0]);
    }
    // The dry tone's largest step is about 0.035; a click would be ~0.5.
    const double bound = 2.5 * maxStep(out, on - 4800, on);
    EXPECT_LT(maxStep(out, on, on + 2400), bound) << "switching on";
    EXPECT_LT(maxStep(out, off, off + 2400), bound) << "switching off";
    // The fade-out is over within 0.3 s: the input exactly 40 samples late.
    for (size_t i = end - 2000; i < end; ++i) ASSERT_EQ(out[i], tone[i - 40]) << i;
}

// Reads each band's gain reduction sample by sample.
std::vector<std::vector<float>> reductionTrace(hsg::Glue& g, const std::vector<double>& mono) {
    std::vector<std::vector<float>> r(3, std::vector<float>(mono.size()));
    for (size_t i = 0; i < mono.size(); ++i) {
        double x[2] = {mono[i], mono[i]};
        g.step(x);
        for (int b = 0; b < 3; ++b) {
            r[b][i] = g.grDb[b];
            g.grDb[b] = 0.0f;
        }
    }
    return r;
}

TEST(Glue, BandDetectorsAttackAndReleaseAtTheirOwnSpeedAtEveryRate) {
    double attackMs48 = 0.0;
    for (const double rate : {48000.0, 44100.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(rate);
        // A loud 5 kHz burst after silence: the high band's reduction builds
        // up within a few milliseconds (0.5 ms attack, 1 ms smoothing).
        const auto n = static_cast<size_t>(0.05 * rate);
        std::vector<double> burst(n, 0.0);
        const auto hiss = qmtest::sine(5000.0, rate, n / 2, 0.5);
        std::copy(hiss.begin(), hiss.end(), burst.begin() + static_cast<long>(n / 2));
        auto g = makeGlue(rate, true, 0.5);
        const auto high = reductionTrace(*g, burst)[2];
        const float settled = high.back();
        ASSERT_GT(settled, 6.0f);
        size_t reach = n / 2;
        while (reach < n && high[reach] < 0.9f * settled) ++reach;
        const double attackMs = 1000.0 * static_cast<double>(reach - n / 2) / rate;
        EXPECT_GT(attackMs, 3.0);
        EXPECT_LT(attackMs, 7.0);
        if (rate == 48000.0) attackMs48 = attackMs;
        EXPECT_NEAR(attackMs, attackMs48, 0.1);

        // After a loud note covering all bands, the low band lets go slowly
        // (8 s release) while the high band (200 ms) has recovered 0.6 s
        // later. A faint noise floor follows the note, as on a recording.
        const auto m = static_cast<size_t>(0.25 * rate);
        Signal note = noise(m + static_cast<size_t>(0.6 * rate), 1e-5, 10);
        const auto bass = qmtest::sine(80.0, rate, m, 0.8);
        const auto top = qmtest::sine(6000.0, rate, m, 0.5);
        for (size_t i = 0; i < m; ++i) note.left[i] = bass[i] + top[i];
        auto h = makeGlue(rate, true, 0.5);
        const auto trace = reductionTrace(*h, note.left);
        const size_t end = m - 1, later = note.left.size() - 1;
        ASSERT_GT(trace[0][end], 1.5f);
        ASSERT_GT(trace[2][end], 5.0f);
        EXPECT_GT(trace[0][later], 0.85f * trace[0][end]);
        EXPECT_EQ(trace[2][later], 0.0f);
    }
}

TEST(Glue, StaysFiniteUnderAParameterSweep) {
    const double rate = 48000.0;
    // Levels up to +32 dBFS reach the mid and high bands' deepest reductions,
    // where their band factor turns negative at full amount.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto g = makeGlue(rate, true, 1.0);
    Signal in = noise(120000, 1.0, 6);
    for (size_t i = 0; i < in.left.size(); ++i) {
        const double level = 40.0 * std::pow(std::sin(static_cast<double>(i) * 3e-4), 2.0);
        in.left[i] *= level;
        in.right[i] *= (i / 20000) % 2 ? 0.0 : level;
    }
    double peak = 0.0;
    for (size_t i = 0; i < in.left.size(); ++i) {
        if (i % 700 == 0) g->amount = unit(rng) < 0.3 ? 1.0 : unit(rng);
        if (i % 9000 == 0) g->enable = unit(rng) < 0.75 ? 1.0 : 0.0;
        double x[2] = {in.left[i], in.right[i]};
        g->step(x);
        ASSERT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1])) << i;
        peak = std::max({peak, std::abs(x[0]), std::abs(x[1])});
        for (const float gr : g->grDb) ASSERT_TRUE(std::isfinite(gr) && gr >= 0.0f) << i;
    }
    EXPECT_LT(peak, 200.0);
}

TEST(Glue, ResetAfterLoudMaterialMatchesAFreshInstance) {
    const Signal in = noise(3000, 0.7, 7);
    auto fresh = makeGlue(48000.0, true, 0.8);
    const Signal expected = render(*fresh, in);
    auto used = makeGlue(48000.0, true, 0.8);
    render(*used, noise(5000, 3.0, 8));
    used->reset();
    const Signal again = render(*used, in);
    EXPECT_EQ(again.left, expected.left);
    EXPECT_EQ(again.right, expected.right);
}

// A block through `process` sounds exactly like the same samples through
// `step`, with every kernel level this processor has: blocks of any length
// (longer than the internal run, shorter than the 40-sample rings), the
// settings still, the stage switched on and off inside a block, the amount
// moving through the table and dwelling where only some saturators run.
// Besides random lengths, the lengths hosts use most (32 and 64 frames, in
// long stretches and mixed with 100 frames and odd ones) and every whole
// number of registers, so that runs of every kernel follow one another;
// stretches of 1 to 6 runs of 32 leave the row kernel's history at every
// point of its cycle for another kernel.
TEST(Glue, ProcessEqualsStepBitForBit) {
    std::vector<qm::simd::Level> levels = {qm::simd::Level::Portable};
    if (qm::simd::detectedLevel() >= qm::simd::Level::Avx2) levels.push_back(qm::simd::Level::Avx2);
    if (qm::simd::detectedLevel() >= qm::simd::Level::Avx512) levels.push_back(qm::simd::Level::Avx512);
    const Signal in = noise(30000, 1.5, 12);
    constexpr int kHostLengths[] = {32, 32, 32, 32, 32, 32, 64, 32, 64, 64, 100, 32, 37, 32, 32, 8,  128,
                                    96, 24, 16, 16, 40, 48, 56, 56, 8,  8,  32,  32, 32, 8,  32, 32, 32,
                                    32, 8,  32, 32, 32, 32, 32, 24, 32, 32, 32,  32, 32, 32, 32, 64};
    // The first blocks all wet or all dry, with every level.
    struct Case {
        double start;
        qm::simd::Level level;
        bool hostLengths;
    };
    std::vector<Case> cases;
    for (const bool hostLengths : {false, true})
        for (const double start : {0.3, 0.0})
            for (const qm::simd::Level level : levels) cases.push_back({start, level, hostLengths});
    for (const auto& [start, level, hostLengths] : cases) {
        SCOPED_TRACE(testing::Message() << qm::simd::levelName(level) << ", starting at amount " << start
                                        << (hostLengths ? ", host block lengths" : ", random lengths"));
        qm::simd::capLevel(level);
        auto a = makeGlue(44100.0, true, start);
        auto b = makeGlue(44100.0, true, start);
        qm::simd::capLevel(qm::simd::Level::Avx512);
        std::mt19937 rng(13);
        std::uniform_int_distribution<int> length(1, 150);
        std::vector<double> pairs, enableAfter, amountAfter;
        size_t i = 0;
        int block = 0;
        while (i < in.left.size()) {
            const int wanted = hostLengths ? kHostLengths[block % std::size(kHostLengths)] : length(rng);
            const size_t n = std::min<size_t>(static_cast<size_t>(wanted), in.left.size() - i);
            // Engine-style changes between blocks; the first 40 blocks keep
            // the settings of prepare, so nothing moves.
            if (block >= 40 && block % 37 == 20) a->enable = b->enable = 0.0;
            if (block >= 40 && block % 37 == 30) a->enable = b->enable = 1.0;
            if (block >= 40 && block % 11 == 0) a->amount = b->amount = std::fmod(0.37 * block, 1.0);
            if (block % 53 == 40) a->amount = b->amount = 0.0;  // drives fall through the skip threshold
            if (block >= 120 && block < 260) a->enable = b->enable = 0.0;  // long enough to settle into the bypass
            ++block;
            pairs.resize(2 * n);
            enableAfter.assign(n, -1.0);
            amountAfter.assign(n, -1.0);
            for (size_t j = 0; j < n; ++j) {
                pairs[2 * j] = in.left[i + j];
                pairs[2 * j + 1] = in.right[i + j];
            }
            a->process(pairs.data(), static_cast<int>(n), enableAfter.data(), amountAfter.data());
            for (size_t j = 0; j < n; ++j) {
                double x[2] = {in.left[i + j], in.right[i + j]};
                b->step(x);
                ASSERT_EQ(pairs[2 * j], x[0]) << "sample " << i + j;
                ASSERT_EQ(pairs[2 * j + 1], x[1]) << "sample " << i + j;
                ASSERT_EQ(enableAfter[j], b->enableSmoothed);
                ASSERT_EQ(amountAfter[j], b->amountSmoothed);
            }
            for (int band = 0; band < 3; ++band) ASSERT_EQ(a->grDb[band], b->grDb[band]) << "block " << block;
            i += n;
        }
        EXPECT_GT(block, 300);
    }
}

// Two instances prepared at the same moment on two threads both see the
// complete shared tables: their results equal a later instance's. Run as a
// process of its own (as ctest does), this is the first preparation.
TEST(Glue, ConcurrentFirstPreparationsSeeCompleteTables) {
    const Signal in = noise(4000, 0.8, 9);
    std::atomic<int> ready{0};
    Signal results[2];
    auto work = [&](int k) {
        auto g = std::make_unique<hsg::Glue>();
        g->enable = 1.0;
        g->amount = 1.0;
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        g->prepare(48000.0);
        results[k] = render(*g, in);
    };
    std::thread t0(work, 0), t1(work, 1);
    t0.join();
    t1.join();
    auto later = makeGlue(48000.0, true, 1.0);
    const Signal expected = render(*later, in);
    EXPECT_EQ(results[0].left, expected.left);
    EXPECT_EQ(results[1].left, expected.left);
    EXPECT_EQ(results[1].right, expected.right);
}

}  // namespace
