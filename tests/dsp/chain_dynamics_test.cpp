// The gate, the PUNCH compressor, the de-esser and the FX duck, each driven
// alone with steady levels: static curves and timings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/chain.h"
#include "dsp/simd_dispatch.h"
#include "tests/dsp/chain_fixture.h"
#include "tests/support/signal.h"

namespace {

using qmtest::ChainFixture;

double level(double db) { return std::pow(10.0, db / 20.0); }

TEST_F(ChainFixture, CompressorStaticCurveMakeUpAndClipGuard) {
    prepare(48000);
    auto settle = [&](double amplitude, int samples) {
        const auto k = chain->blockCoefs();
        qm::Chain::BlockMax m;
        double x[2] = {0, 0};
        for (int i = 0; i < samples; ++i) {
            x[0] = amplitude;
            x[1] = -amplitude * 0.5;  // the louder channel drives the detector
            chain->runPunch(x, k, m);
        }
        return x[0] / amplitude;
    };
    chain->reset();
    settle(level(qm::Chain::hcThr), 48000);
    EXPECT_NEAR(chain->punchGr, -0.198, 0.001);
    chain->reset();
    settle(level(qm::Chain::hcThr + 10.0), 48000);
    EXPECT_NEAR(chain->punchGr, -6.323, 0.001);

    // Quiet: no reduction, 16.68 dB louder.
    chain->reset();
    EXPECT_NEAR(qmtest::toDb(settle(level(-80.0), 4800)), 16.68, 0.01);

    // A peak that would pass full scale comes out at exactly 1.0.
    chain->reset();
    settle(level(-80.0), 4800);
    const auto k = chain->blockCoefs();
    qm::Chain::BlockMax m;
    double x[2] = {0.5, 0.1};
    chain->runPunch(x, k, m);
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(m.punch, static_cast<float>(-chain->punchGr));
}

// The compressor's dB figures and make-up gains, four at a time with the
// vector log10 and exp, against the library's one by one: a phrase that
// swings from silence through the knee into heavy reduction and the clip
// guard comes out the same to within a few units in the last place.
TEST(ChainDynamics, CompressorWithVectorLevelsMatchesTheLibraryPath) {
    if (qm::simd::detectedLevel() < qm::simd::Level::Avx2) GTEST_SKIP() << "no AVX2 on this processor";
    auto library = qmtest::chainAt(qm::simd::Level::Portable);
    auto vector = qmtest::chainAt(qm::simd::Level::Avx512);

    const auto k = library->blockCoefs();
    qm::Chain::BlockMax ma, mb;
    double worst = 0.0, peak = 0.0, worstGr = 0.0;
    double a[64][2], b[64][2];
    for (int chunk = 0; chunk < 1500; ++chunk) {
        for (int t = 0; t < 64; ++t) {
            const double i = 64.0 * chunk + t;
            const double swell = std::pow(10.0, (-80.0 + 90.0 * (0.5 + 0.5 * std::sin(i * 2e-4))) / 20.0);
            a[t][0] = b[t][0] = swell * std::sin(i * 0.031);
            a[t][1] = b[t][1] = -0.7 * swell * std::sin(i * 0.017);
        }
        library->runPunch(&a[0][0], 64, k, ma);
        vector->runPunch(&b[0][0], 64, k, mb);
        for (int t = 0; t < 64; ++t)
            for (int c = 0; c < 2; ++c) {
                worst = std::max(worst, std::abs(a[t][c] - b[t][c]));
                peak = std::max(peak, std::abs(a[t][c]));
            }
        worstGr = std::max(worstGr, std::abs(library->punchGr - vector->punchGr));
    }
    EXPECT_GT(ma.punch, 20.0f);          // deep into reduction
    EXPECT_GT(peak, 0.99);               // and into the clip guard
    EXPECT_LT(worst, 1e-14 * peak) << worst;
    EXPECT_LT(worstGr, 1e-12) << worstGr;  // dB
}

TEST_F(ChainFixture, GateThresholdsHoldAndClosingRate) {
    prepare(48000);
    struct Case { double amount, thrDb; };
    for (const Case c : {Case{0.0, -96.0}, Case{0.2, -73.0}, Case{0.5, -53.5}, Case{0.75, -24.2}, Case{1.0, 0.0},
                         Case{1.7, 0.0}, Case{std::nan(""), -96.0}}) {
        chain->settings.gateAmt = c.amount;
        EXPECT_NEAR(chain->blockCoefs().gateThrDb, c.thrDb, 1e-9) << c.amount;
    }

    chain->settings.gateAmt = 0.5;  // threshold -53.5 dBFS
    chain->reset();
    const auto k = chain->blockCoefs();
    qm::Chain::BlockMax m;
    auto run = [&](double amp) {
        double x[2] = {amp, amp};
        chain->runGate(x, k, m);
        return x[0] / amp;
    };
    for (int i = 0; i < 4800; ++i) run(level(-40.0));
    EXPECT_NEAR(chain->gateGainDb, 0.0, 1e-9);

    // Drop to 10 dB under the threshold: the detector falls below it, the
    // gain holds for 165 ms, then closes at 69 dB/s to -9 dB.
    int below = -1, closing = -1, closed = -1;
    for (int i = 0; i < 48000; ++i) {
        run(level(-63.5));
        if (below < 0 && qmtest::toDb(chain->gateEnv) < -53.5) below = i;
        if (closing < 0 && chain->gateGainDb < -0.001) closing = i;
        if (closed < 0 && chain->gateGainDb <= -9.0 + 1e-3) closed = i;
    }
    ASSERT_GE(below, 0);
    EXPECT_EQ(closing - below, 7920);  // 165 ms at 48 kHz
    EXPECT_NEAR((closed - closing) / 48000.0, 9.0 / 69.0, 0.002);
    EXPECT_NEAR(chain->gateGainDb, -9.0, 1e-3);
    EXPECT_NEAR(m.gate, 9.0f, 1e-3f);
    EXPECT_NEAR(qmtest::toDb(run(level(-63.5))), -9.0, 1e-3);

    // Back above the threshold: the gain returns from -9 dB with a 0.5 ms
    // time constant (0.5 ms * ln(9 / 0.001) = 4.55 ms to within 0.001 dB; it
    // starts a little earlier, while the rising detector asks for less).
    int above = -1, opened = -1;
    for (int i = 0; i < 4800 && opened < 0; ++i) {
        run(level(-30.0));
        if (above < 0 && qmtest::toDb(chain->gateEnv) >= -53.5) above = i;
        if (above >= 0 && chain->gateGainDb > -0.001) opened = i;
    }
    EXPECT_NEAR(opened - above, 0.0005 * std::log(9000.0) * 48000.0, 10.0);

    // Switched off while closed: rises with the same motion, then stops.
    for (int i = 0; i < 48000; ++i) run(level(-70.0));
    chain->settings.gateAmt = 0.0;
    const auto off = chain->blockCoefs();
    double x[2] = {level(-70.0), level(-70.0)};
    chain->runGate(x, off, m);
    EXPECT_LT(chain->gateGainDb, -1.0);
    for (int i = 0; i < 2000; ++i) {
        x[0] = x[1] = level(-70.0);
        chain->runGate(x, off, m);
    }
    EXPECT_EQ(chain->gateGainDb, 0.0);
    EXPECT_EQ(x[0], level(-70.0));
}

TEST_F(ChainFixture, DeEsserReducesSibilanceByItsOvershootAndLeavesTheBodyAlone) {
    prepare(48000);
    const auto k = chain->blockCoefs();
    qm::Chain::BlockMax m;
    // A 5173 Hz tone whose detector envelope sits 10 dB over the threshold.
    const auto ess = qmtest::sine(5173.0, 48000, 24000, level(qm::Chain::deThr + 10.0 + 0.6));
    double grSum = 0.0, overSum = 0.0;
    int count = 0;
    for (size_t i = 0; i < ess.size(); ++i) {
        double x[2] = {ess[i], ess[i]};
        chain->runDeess(x, k, m);
        if (i >= 12000) {
            grSum += chain->deessGr;
            overSum += qmtest::toDb(chain->deessEnv) - qm::Chain::deThr;
            ++count;
        }
    }
    // Slope 1: the reduction equals the overshoot past the knee.
    EXPECT_NEAR(grSum / count, -overSum / count, 0.3);
    EXPECT_NEAR(grSum / count, -10.0, 0.5);

    // Under heavy reduction a 500 Hz component changes by less than 0.3 dB.
    chain->reset();
    const auto body = qmtest::sine(500.0, 48000, 24000, 0.1);
    const auto hiss = qmtest::sine(5173.0, 48000, 24000, 0.5);
    std::vector<double> out, in;
    for (size_t i = 0; i < body.size(); ++i) {
        double x[2] = {body[i] + hiss[i], body[i] + hiss[i]};
        chain->runDeess(x, k, m);
        if (i >= 4800) {
            out.push_back(x[0]);
            in.push_back(body[i] + hiss[i]);
        }
    }
    EXPECT_LT(chain->deessGr, -20.0);
    const double change = qmtest::toDb(qmtest::dtftMagnitude(out, 500.0, 48000) / qmtest::dtftMagnitude(in, 500.0, 48000));
    EXPECT_LT(std::abs(change), 0.3);
    EXPECT_GT(m.deess, 20.0f);
}

TEST_F(ChainFixture, DuckStaticCurveFloorAndUnityWhenSilent) {
    prepare(48000);
    struct Case { double amount, levelDb, expectDb; };
    for (const Case c : {Case{1.0, -24.0, -1.4375}, Case{1.0, -14.0, -11.5}, Case{1.0, -8.0, -18.0},
                         Case{1.0, -3.0, -18.0}, Case{0.5, -2.0, -9.0}, Case{1.0, -40.0, 0.0}}) {
        chain->settings.duckAmt = c.amount;
        chain->reset();
        const auto k = chain->blockCoefs();
        qm::Chain::BlockMax m;
        double gain = 1.0;
        for (int i = 0; i < 96000; ++i) {
            const double x[2] = {level(c.levelDb), -0.1 * level(c.levelDb)};
            gain = chain->runDuck(x, k, m);
        }
        EXPECT_NEAR(chain->duckGr, c.expectDb, 1e-6) << c.amount << " @ " << c.levelDb;
        if (c.expectDb < -0.01) { EXPECT_NEAR(qmtest::toDb(gain), c.expectDb, 1e-6); }
    }
    // On, but the voice is silent: the gain is exactly 1 once recovered.
    chain->settings.duckAmt = 1.0;
    const auto k = chain->blockCoefs();
    qm::Chain::BlockMax m;
    const double silence[2] = {0.0, 0.0};
    double gain = 0.0;
    for (int i = 0; i < 4 * 48000; ++i) gain = chain->runDuck(silence, k, m);
    EXPECT_EQ(gain, 1.0);
}

}  // namespace
