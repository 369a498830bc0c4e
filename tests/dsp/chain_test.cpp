// The vocal chain's set-up, tone EQ, smoothing and block meters.
#include "dsp/chain.h"
#include "dsp/simd_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tests/dsp/chain_fixture.h"
#include "tests/support/signal.h"

namespace {

using qmtest::ChainFixture;
using qmtest::SoloStage;

TEST(ChainPrepare, SizesFollowTheRate) {
    struct Case { double rate; int lookahead, line, window, cap; };
    for (const Case c : {Case{48000, 80, 128, 81, 128}, Case{44100, 74, 128, 75, 128},
                         Case{96000, 160, 256, 161, 256}, Case{192000, 320, 512, 321, 512}}) {
        auto chain = std::make_unique<qm::Chain>();
        chain->prepare(c.rate);
        EXPECT_EQ(chain->lookahead, c.lookahead) << c.rate;
        EXPECT_EQ(chain->lookaheadLine.size(), c.line) << c.rate;
        EXPECT_EQ(chain->minWindow, c.window) << c.rate;
        EXPECT_EQ(chain->minCap, c.cap) << c.rate;
    }
    // Prepared in low-latency mode: one sample of lookahead, rings at full size.
    auto low = std::make_unique<qm::Chain>();
    low->lowLatency = true;
    low->prepare(48000);
    EXPECT_EQ(low->lookahead, 1);
    EXPECT_EQ(low->minWindow, 2);
    EXPECT_EQ(low->lookaheadLine.size(), 128);
    EXPECT_EQ(low->minCap, 128);
}

TEST(ChainPrepare, TruePeakPhasesHaveUnityDcGainAndTheHalfPhaseIsSymmetric) {
    auto chain = std::make_unique<qm::Chain>();
    chain->prepare(48000);
    for (const auto& taps : chain->tpTaps) {
        double sum = 0.0;
        for (double t : taps) sum += t;
        EXPECT_NEAR(sum, 1.0, 1e-15);
    }
    for (int j = 0; j < 8; ++j) EXPECT_NEAR(chain->tpTaps[1][j], chain->tpTaps[1][15 - j], 1e-15);
    // The quarter phases mirror each other.
    for (int j = 0; j < 16; ++j) EXPECT_NEAR(chain->tpTaps[0][j], chain->tpTaps[2][15 - j], 1e-15);
}

// The tone EQ alone, measured with steady sines through the whole block
// interface, against the product of its sections' analytic responses and the
// figures a reader can check.
TEST_F(ChainFixture, ToneEqSteadyStateGainsAndAirMeter) {
    SoloStage solo(3);
    prepare(48000);
    chain->settings.reverbOn = chain->settings.delayOn = false;
    chain->reset();

    // Expected gain of the whole EQ and the AIR figure (NaN: not checked there).
    struct Probe { double hz, gainDb, airDb; };
    const double none = std::nan("");
    const Probe probes[] = {{50, -24.6, none}, {100, -7.8, none}, {1000, -2.3, 0.27}, {5000, 1.9, 3.43},
                            {10000, 5.7, none}, {12000, none, 5.94}, {15000, 7.2, none}};
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.hz);
        chain->reset();
        const auto in = qmtest::sine(p.hz, 48000, 48000, 0.1);
        std::vector<double> out;
        double shelf = 0.0, hp = 0.0;
        for (size_t pos = 0; pos < in.size(); pos += 480) {
            runBlock(in, pos, 480, out);
            if (pos >= 24000) {
                shelf += chain->energyShelf;
                hp += chain->energyHp;
            }
            chain->energyShelf = chain->energyHp = 0.0;
        }
        const double measured = qmtest::toDb(qmtest::rms(out, 24000, out.size()) / qmtest::rms(in, 24000, in.size()));

        std::complex<double> h = chain->toneTrim;
        const auto z = std::polar(1.0, -2.0 * qmtest::kPi * p.hz / 48000.0);
        for (const auto& f : chain->toneEq) h *= (f.b0 + f.b1 * z + f.b2 * z * z) / (1.0 + f.a1 * z + f.a2 * z * z);
        EXPECT_NEAR(measured, qmtest::toDb(std::abs(h)), 0.01);
        if (!std::isnan(p.gainDb)) { EXPECT_NEAR(measured, p.gainDb, 0.1); }
        if (!std::isnan(p.airDb)) { EXPECT_NEAR(10.0 * std::log10(shelf / hp), p.airDb, 0.02); }
    }
}

TEST_F(ChainFixture, SmoothedInputGainFollowsA10msOnePoleAtAnyRate) {
    SoloStage solo(99);  // no stage: only the smoothed gains
    for (double rate : {44100.0, 96000.0}) {
        prepare(rate);
        chain->reset();
        chain->settings.inputDb = 6.0;
        const auto n = static_cast<size_t>(0.01 * rate);
        const std::vector<double> ones(n, 1.0);
        std::vector<double> out;
        runBlock(ones, 0, n, out);
        const double step = std::pow(10.0, 6.0 / 20.0) - 1.0;
        EXPECT_NEAR((out.back() - 1.0) / step, 1.0 - std::exp(-1.0), 0.002) << rate;
    }
}

// The running chain moves its four smoothed gains exactly as the one-pole
// recurrence does, sample after sample, through targets that change between
// blocks of any length and into the stretch where the steps round away.
TEST_F(ChainFixture, SmoothedGainsFollowTheRecurrenceExactlyInTheRunningChain) {
    prepare(48000);
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> length(1, 700);
    const double a = 1.0 - std::exp(-1.0 / (0.01 * 48000.0));
    double in = chain->inGain, out = chain->outGain, reverb = chain->reverbSend, delay = chain->delaySend;
    const std::vector<double> voice(700, 0.01);
    std::vector<double> sink;
    for (int block = 0; block < 300; ++block) {
        if (block % 40 == 0) {
            chain->settings.inputDb = block % 80 == 0 ? 6.0 : -3.0;
            chain->settings.outputDb = block % 120 == 0 ? -6.0 : 1.5;
            chain->settings.reverbOn = block % 80 != 0;
            chain->settings.delayAmt = block % 120 == 0 ? 0.5 : 0.05;
        }
        const int n = length(rng);
        const auto& st = chain->settings;
        const double inT = std::pow(10.0, st.inputDb / 20.0), outT = std::pow(10.0, st.outputDb / 20.0);
        const double reverbT = st.reverbOn ? st.reverbAmt : 0.0, delayT = st.delayOn ? st.delayAmt : 0.0;
        for (int i = 0; i < n; ++i) {
            in += (inT - in) * a;
            out += (outT - out) * a;
            reverb += (reverbT - reverb) * a;
            delay += (delayT - delay) * a;
        }
        runBlock(voice, 0, static_cast<size_t>(n), sink);
        ASSERT_EQ(chain->inGain, in) << block;
        ASSERT_EQ(chain->outGain, out) << block;
        ASSERT_EQ(chain->reverbSend, reverb) << block;
        ASSERT_EQ(chain->delaySend, delay) << block;
    }
}

TEST_F(ChainFixture, ResetSnapsGainsToTargetsAndEqualsAFreshChain) {
    prepare(48000);
    chain->settings.inputDb = 3.0;
    chain->settings.outputDb = -2.0;
    chain->settings.gateAmt = 0.4;
    chain->settings.glueOn = true;
    chain->glue.enable = 1.0;
    chain->glue.amount = 0.8;
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.7);
    std::vector<double> loud(48000);
    for (double& v : loud) v = noise(rng);
    std::vector<double> sink;
    runBlock(loud, 0, loud.size(), sink);
    chain->reset();
    EXPECT_EQ(chain->punchClip, 1.0);
    EXPECT_EQ(chain->limGain, 1.0);
    EXPECT_EQ(chain->grLimit, 0.0f);
    EXPECT_EQ(chain->grPunch, 0.0f);
    EXPECT_DOUBLE_EQ(chain->inGain, std::pow(10.0, 3.0 / 20.0));

    auto fresh = std::make_unique<qm::Chain>();
    fresh->settings = chain->settings;
    fresh->prepare(48000);
    fresh->glue.enable = 1.0;
    fresh->glue.amount = 0.8;
    fresh->reset();
    const auto voice = qmtest::sine(220.0, 48000, 9600, 0.3);
    std::vector<double> a, b;
    runBlock(voice, 0, voice.size(), a);
    qmtest::runChain(*fresh, voice, 0, voice.size(), b);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
}

TEST_F(ChainFixture, EmptyBlockFoldsGlueMetersAndCopiesPitchDisplay) {
    prepare(48000);
    chain->glue.grDb[0] = 1.5;
    chain->glue.grDb[1] = 2.5;
    chain->glue.grDb[2] = 0.5;
    float* ch[2] = {nullptr, nullptr};
    chain->process(ch, 0);
    EXPECT_FLOAT_EQ(chain->grGlue[0], 1.5f);
    EXPECT_FLOAT_EQ(chain->grGlue[1], 2.5f);
    EXPECT_FLOAT_EQ(chain->grGlue[2], 0.5f);
    for (float g : chain->glue.grDb) EXPECT_EQ(g, 0.0f);
    EXPECT_EQ(chain->meterNote, static_cast<float>(chain->pitch.meterNote));
}

TEST_F(ChainFixture, GlueTrimFollowsTheCompensationTable) {
    prepare(48000);
    struct Case { double enable, amount, db; };
    for (const Case c : {Case{1, 1, -2.44}, Case{1, 0.5, -1.14}, Case{1, 0.375, -0.935}, Case{0.5, 1, -1.22},
                         Case{1, 0, 0}, Case{1e-7, 1, 0}}) {
        chain->glue.enableSmoothed = c.enable;
        chain->glue.amountSmoothed = c.amount;
        double x[2] = {1.0, -1.0};
        chain->runGlueTrim(x);
        EXPECT_NEAR(qmtest::toDb(x[0]), c.db, 1e-9) << c.enable << " " << c.amount;
        EXPECT_EQ(x[0], -x[1]);
    }
}

}  // namespace

namespace {

// The chunk's ends at a settled gain, four at a time in AVX2 registers and
// one at a time: the same doubles in and the same floats out, bit for bit,
// for every length (the vector loop's tail too), non-finite, subnormal and
// signed-zero samples, and gains that round every way.
TEST(ChainInput, SettledEndsMatchOneSampleAtATimeInEveryForm) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> level(-1.5f, 1.5f);
    std::uniform_real_distribution<double> gainDb(-40.0, 20.0);
    const float odd[] = {std::nanf(""), INFINITY, -INFINITY, 1e-42f, -0.0f, 0.0f, 3.4e38f};
    std::vector<float> l(70), r(70), l1(70), r1(70), l2(70), r2(70);
    std::vector<double> wide(140), narrow(140);
    for (int round = 0; round < 300; ++round) {
        const int n = round % 71;
        for (int j = 0; j < n; ++j) {
            l[j] = random() % 9 == 0 ? odd[random() % 7] : level(random);
            r[j] = random() % 9 == 0 ? odd[random() % 7] : level(random);
        }
        const double gain = std::pow(10.0, gainDb(random) / 20.0);
        for (const bool vector : {false, true}) {
            if (vector && qm::simd::detectedLevel() < qm::simd::Level::Avx2) continue;
            qm::Chain::loadPairs(l.data(), r.data(), gain, (vector ? wide : narrow).data(), n, vector);
        }
        for (int j = 0; j < n; ++j) {
            const double want[2] = {gain * (std::isfinite(l[j]) ? double(l[j]) : 0.0),
                                    gain * (std::isfinite(r[j]) ? double(r[j]) : 0.0)};
            for (int c = 0; c < 2; ++c) {
                ASSERT_EQ(std::memcmp(&narrow[2 * j + c], &want[c], sizeof(double)), 0) << round << " " << j;
                if (qm::simd::detectedLevel() >= qm::simd::Level::Avx2) {
                    ASSERT_EQ(std::memcmp(&wide[2 * j + c], &want[c], sizeof(double)), 0) << round << " " << j;
                }
            }
        }
        // Back out, from pairs that include the odd values widened.
        for (int j = 0; j < n; ++j) {
            narrow[2 * j] = random() % 9 == 0 ? double(odd[random() % 7]) : level(random);
            narrow[2 * j + 1] = random() % 9 == 0 ? double(odd[random() % 7]) : level(random);
        }
        // The peaks start from a value that some rounds' samples exceed.
        const float before = round % 3 == 0 ? 0.0f : 0.5f;
        float peak1[2] = {before, before}, peak2[2] = {before, before};
        qm::Chain::storePairs(narrow.data(), gain, l1.data(), r1.data(), n, false, peak1);
        if (qm::simd::detectedLevel() >= qm::simd::Level::Avx2)
            qm::Chain::storePairs(narrow.data(), gain, l2.data(), r2.data(), n, true, peak2);
        float wantPeak[2] = {before, before};
        for (int j = 0; j < n; ++j) {
            const float want[2] = {static_cast<float>(narrow[2 * j] * gain), static_cast<float>(narrow[2 * j + 1] * gain)};
            for (int c = 0; c < 2; ++c)
                if (std::fabs(want[c]) > wantPeak[c]) wantPeak[c] = std::fabs(want[c]);
            ASSERT_EQ(std::memcmp(&l1[j], &want[0], sizeof(float)), 0) << round << " " << j;
            ASSERT_EQ(std::memcmp(&r1[j], &want[1], sizeof(float)), 0) << round << " " << j;
            if (qm::simd::detectedLevel() >= qm::simd::Level::Avx2) {
                ASSERT_EQ(std::memcmp(&l2[j], &want[0], sizeof(float)), 0) << round << " " << j;
                ASSERT_EQ(std::memcmp(&r2[j], &want[1], sizeof(float)), 0) << round << " " << j;
            }
        }
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(std::memcmp(&peak1[c], &wantPeak[c], sizeof(float)), 0) << round << " channel " << c;
            if (qm::simd::detectedLevel() >= qm::simd::Level::Avx2) {
                ASSERT_EQ(std::memcmp(&peak2[c], &wantPeak[c], sizeof(float)), 0) << round << " channel " << c;
            }
        }
    }
}

// One bad sample from upstream costs that sample, not the session: a burst of
// NaN and infinities gives exactly the output of zeros in their place.
TEST(ChainInput, NonFiniteSamplesActAsSilence) {
    const double rate = 48000.0;
    const auto voice = qmtest::sine(196.0, rate, 24000, 0.4);
    std::vector<double> clean = voice;
    std::vector<float> bad(voice.begin(), voice.end());
    const float poison[] = {std::nanf(""), INFINITY, -INFINITY};
    for (size_t i = 9000; i < 9300; ++i) {
        bad[i] = poison[i % 3];
        clean[i] = 0.0;
    }
    auto a = std::make_unique<qm::Chain>();
    auto b = std::make_unique<qm::Chain>();
    a->prepare(rate);
    b->prepare(rate);
    std::vector<double> expected;
    for (size_t pos = 0; pos < clean.size(); pos += 512) qmtest::runChain(*a, clean, pos, 512, expected);

    std::vector<float> l(512), r(512);
    for (size_t pos = 0; pos < bad.size(); pos += 512) {
        for (size_t i = 0; i < 512; ++i) l[i] = r[i] = pos + i < bad.size() ? bad[pos + i] : 0.0f;
        float* ch[2] = {l.data(), r.data()};
        b->process(ch, 512);
        for (size_t i = 0; i < 512; ++i) {
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << pos + i;
            ASSERT_EQ(l[i], expected[pos + i]) << pos + i;
        }
    }
}

// The block's output peaks come from the chain's own stores: for every
// block length 1..70 (one chunk, its vector loops' tails, a second chunk),
// while the input and output gains move and once they settle, with the
// stage solo and at every kernel level the processor has, each channel's
// peak is the largest absolute sample of the block it wrote.
TEST(ChainOutput, PeaksAreTheLargestSampleOfEveryBlock) {
    const double rate = 48000.0;
    const auto voice = qmtest::sine(311.0, rate, 48000, 0.8);
    struct Case {
        const char* name;
        qm::simd::Level cap;
        int solo;
    };
    const Case cases[] = {
        {"portable", qm::simd::Level::Portable, 0}, {"avx2", qm::simd::Level::Avx2, 0},
        {"avx512", qm::simd::Level::Avx512, 0},     {"solo tone EQ", qm::simd::Level::Avx512, 3},
    };
    for (const Case& c : cases) {
        if (c.cap > qm::simd::detectedLevel()) continue;
        auto chain = qmtest::chainAt(c.cap, rate);
        const SoloStage solo(c.solo);
        size_t pos = 0;
        for (int round = 0; round < 4; ++round) {
            // Rounds 0 and 2 move the gains: the first blocks start from a
            // new input and output setting.
            chain->settings.inputDb = round % 2 == 0 ? 6.0 * (round + 1) : chain->settings.inputDb;
            chain->settings.outputDb = round % 2 == 0 ? -3.0 * (round + 1) : chain->settings.outputDb;
            for (int n = 1; n <= 70; ++n, pos += static_cast<size_t>(n)) {
                std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
                for (int i = 0; i < n; ++i) {
                    l[static_cast<size_t>(i)] = static_cast<float>(voice[(pos + static_cast<size_t>(i)) % voice.size()]);
                    r[static_cast<size_t>(i)] = -0.7f * l[static_cast<size_t>(i)];
                }
                float* ch[2] = {l.data(), r.data()};
                chain->process(ch, n);
                float want[2] = {0.0f, 0.0f};
                for (int i = 0; i < n; ++i) {
                    want[0] = std::max(want[0], std::fabs(l[static_cast<size_t>(i)]));
                    want[1] = std::max(want[1], std::fabs(r[static_cast<size_t>(i)]));
                }
                ASSERT_EQ(chain->outPeak[0], want[0]) << c.name << " round " << round << " length " << n;
                ASSERT_EQ(chain->outPeak[1], want[1]) << c.name << " round " << round << " length " << n;
            }
        }
    }
}

}  // namespace
