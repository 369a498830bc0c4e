// The pitch corrector's contract as a host and a singer depend on it: sizes
// and latency per rate, retune coefficients, the scale snap, the plain delay
// when nothing is corrected, restarts, and what unvoiced input does.
#include "dsp/pitch_corrector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/pitch_difference.h"
#include "dsp/simd_dispatch.h"
#include "tests/support/synthetic_voice.h"

namespace {

using qm::PitchCorrector;

std::unique_ptr<PitchCorrector> prepared(double fs, bool lowLatency = false) {
    auto pc = std::make_unique<PitchCorrector>();
    pc->setLowLat(lowLatency);
    pc->prepare(fs);
    return pc;
}

struct Stereo {
    std::vector<double> left, right;
};

// Runs left/right through the corrector; key A minor unless told otherwise.
Stereo render(PitchCorrector& pc, const std::vector<double>& left, const std::vector<double>& right, bool tuneOn,
              int key = 9, int scale = 0) {
    Stereo out{std::vector<double>(left.size()), std::vector<double>(left.size())};
    for (size_t i = 0; i < left.size(); ++i) {
        double frame[2] = {left[i], right[i]};
        pc.step(frame, tuneOn, key, scale);
        out.left[i] = frame[0];
        out.right[i] = frame[1];
    }
    return out;
}

// Index of the first sample where out differs from in delayed by `delay`, or -1.
long firstMismatch(const std::vector<double>& out, const std::vector<double>& in, int delay) {
    for (size_t i = 0; i < out.size(); ++i) {
        const double expected = i >= static_cast<size_t>(delay) ? in[i - static_cast<size_t>(delay)] : 0.0;
        if (out[i] != expected) return static_cast<long>(i);
    }
    return -1;
}

TEST(PitchCorrector, SizesAndLatencyFollowTheRate) {
    struct Case {
        double rate;
        int anaWin, hop, energyWin, minLag, maxLag, decim, spliceWin, spliceSearch, normal, lowLatency;
    };
    const Case cases[] = {
        {44100, 441, 88, 353, 44, 630, 2, 59, 7, 412, 229},
        {48000, 480, 96, 384, 48, 686, 2, 64, 8, 448, 250},
        {88200, 882, 176, 706, 88, 1260, 4, 118, 15, 823, 459},
        {96000, 960, 192, 768, 96, 1371, 4, 128, 16, 896, 499},
        {192000, 1920, 384, 1536, 192, 2040, 8, 256, 32, 1792, 998},
        {22050, 221, 44, 176, 22, 315, 1, 32, 6, 256, 128},
        {8000, 221, 44, 176, 22, 315, 1, 32, 6, 256, 128},  // below 22050: sized as 22050
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        auto pc = prepared(c.rate);
        EXPECT_EQ(pc->sampleRate, std::max(c.rate, 22050.0));
        EXPECT_EQ(pc->anaWin, c.anaWin);
        EXPECT_EQ(pc->hop, c.hop);
        EXPECT_EQ(pc->energyWin, c.energyWin);
        EXPECT_EQ(pc->minLag, c.minLag);
        EXPECT_EQ(pc->maxLag, c.maxLag);
        EXPECT_EQ(pc->decim, c.decim);
        EXPECT_EQ(pc->spliceWin, c.spliceWin);
        EXPECT_EQ(pc->spliceSearch, c.spliceSearch);
        EXPECT_EQ(pc->baseDelay, c.normal);
        EXPECT_EQ(pc->headDelay, c.normal);
        EXPECT_DOUBLE_EQ(pc->period, pc->sampleRate / 200.0);
        EXPECT_EQ(pc->baseDelayFor(false), c.normal);
        EXPECT_EQ(pc->baseDelayFor(true), c.lowLatency);
        pc->setLowLat(true);
        EXPECT_EQ(pc->baseDelay, c.lowLatency);
        EXPECT_EQ(prepared(c.rate, true)->baseDelay, c.lowLatency);
    }
}

TEST(PitchCorrector, RetuneCoefficientsFollowTheSpeed) {
    auto pc = prepared(48000.0);
    EXPECT_NEAR(pc->coefSpeed, 0.995842, 1e-6);       // 5 ms
    EXPECT_NEAR(pc->coefNoteChange, 0.996985, 1e-6);  // 6.9 ms
    EXPECT_EQ(pc->coefNow, pc->coefSpeed);
    pc->setSpeed(0.0);
    EXPECT_NEAR(pc->coefSpeed, 0.659241, 1e-6);  // the 0.05 ms floor
    EXPECT_NEAR(pc->coefNoteChange, 0.659241, 1e-6);
    pc->setSpeed(-7.0);
    EXPECT_EQ(pc->speedMs, 0.0);
    pc->setSpeed(80.0);
    EXPECT_EQ(pc->speedMs, 50.0);
    EXPECT_NEAR(pc->coefSpeed, std::exp(-1.0 / 2400.0), 1e-12);
    EXPECT_NEAR(pc->coefNoteChange, std::exp(-1.0 / 3312.0), 1e-12);
    // The speed survives a new rate and is then recomputed for it.
    pc->prepare(96000.0);
    EXPECT_NEAR(pc->coefSpeed, std::exp(-1.0 / 4800.0), 1e-12);
}

TEST(PitchCorrector, NanSpeedNeverReachesTheAudio) {
    auto pc = prepared(48000.0);
    pc->setSpeed(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(std::isfinite(pc->coefSpeed));
    EXPECT_TRUE(std::isfinite(pc->coefNoteChange));
    const auto voice = qmtest::syntheticVoice(qmtest::heldNote(69, 40), 0.5, 48000.0);
    const auto out = render(*pc, voice, voice, true);
    for (double v : out.left) ASSERT_TRUE(std::isfinite(v));
    EXPECT_LT(std::abs(pc->smoothedShift + 0.4), 0.05);  // still corrects, at the fastest speed
    pc->prepare(48000.0);  // a prepare takes a NaN speed to the default
    EXPECT_EQ(pc->speedMs, 5.0);
}

TEST(PitchCorrector, ScaleMembershipAndSnap) {
    // A natural minor: A B C D E F G.
    for (int note = 57; note < 69; ++note)
        EXPECT_EQ(PitchCorrector::inScale(note, 9, 0), note == 57 || note == 59 || note == 60 || note == 62 ||
                                                           note == 64 || note == 65 || note == 67)
            << note;
    EXPECT_TRUE(PitchCorrector::inScale(-3, 9, 0));  // negative notes wrap like any other
    EXPECT_FALSE(PitchCorrector::inScale(61, 0, 1)); // C# is not in C major...
    EXPECT_TRUE(PitchCorrector::inScale(61, 0, 2));  // ...but every note is chromatic
    EXPECT_TRUE(PitchCorrector::inScale(63, 0, 7));  // an unknown scale reads as minor: Eb...
    EXPECT_FALSE(PitchCorrector::inScale(64, 0, 7)); // ...not E

    struct Case {
        double p;
        int key, scale;
        bool hysteresis;
        int held, expected;
    };
    const Case cases[] = {
        {68.0, 9, 0, false, -1, 67},   // G# between G and A: the lower wins
        {68.2, 9, 0, false, -1, 69},
        {68.0, 9, 2, false, -1, 68},   // chromatic keeps it
        {64.5, 0, 1, false, -1, 64},   // E/F tie in C major
        {68.02, 9, 0, true, 67, 67},   // the held G wins until A is 0.06 nearer
        {68.04, 9, 0, true, 67, 69},
        {67.98, 9, 0, true, 69, 69},
        {67.96, 9, 0, true, 69, 67},
        {68.02, 9, 0, false, 67, 69},  // no hysteresis after an unvoiced hop
        {61.4, 0, 1, false, -1, 62},   // C#+ in C major: D is nearer
        {66.5, 6, 1, false, -1, 66},   // F# major: F# and G# around G
    };
    for (const Case& c : cases)
        EXPECT_EQ(PitchCorrector::snapToScale(c.p, c.key, c.scale, c.hysteresis, c.held), c.expected) << c.p;
}

// Every kernel this processor can run gives, lag by lag, exactly the plain
// single-precision sum. The lag counts reach every way the vector kernel
// splits its lags (whole blocks of 64, 1 to 8 registers, partly used ones),
// and x holds exactly the samples the sums need, so a read past them shows
// under the address sanitizer.
TEST(PitchCorrector, DifferenceFunctionEqualsPlainSumsLagByLag) {
    std::vector<qm::simd::Level> levels;
    for (const auto level : {qm::simd::Level::Portable, qm::simd::Level::Avx2, qm::simd::Level::Avx512})
        if (level <= qm::simd::detectedLevel()) levels.push_back(level);
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    };
    for (const qm::simd::Level level : levels) {
        SCOPED_TRACE(qm::simd::levelName(level));
        const qm::PitchDifferenceKernel kernel = qm::pitchDifferenceKernel(level);
        for (const int maxLag : {1, 7, 9, 57, 64, 65, 120, 630, 686, 1371, 2040}) {
            for (const int stride : {1, 2, 4, 8}) {
                const int terms = 480 / stride;
                std::vector<float> x(static_cast<size_t>((terms - 1) * stride + maxLag + 1));
                for (float& v : x) v = next();
                std::vector<double> d(static_cast<size_t>(maxLag) + 2, -1.0);
                kernel(x.data(), terms, stride, 1, maxLag, d.data());
                EXPECT_EQ(d[0], -1.0);
                EXPECT_EQ(d[static_cast<size_t>(maxLag) + 1], -1.0) << "wrote past maxLag " << maxLag;
                for (int lag = 1; lag <= maxLag; ++lag) {
                    float acc = 0.0f;
                    for (int k = 0; k < terms; ++k) {
                        const float e = x[static_cast<size_t>(k * stride)] - x[static_cast<size_t>(k * stride + lag)];
                        const float sq = e * e;  // rounded before the add, as in the product
                        acc += sq;
                    }
                    ASSERT_EQ(d[static_cast<size_t>(lag)], static_cast<double>(acc))
                        << "maxLag " << maxLag << " stride " << stride << " lag " << lag;
                }
            }
        }
    }
}

// The analysis sums only the lags it expects the pick to read, from the last
// period, and goes further when the pick needs it: across leaps down (the
// period grows past the expected reach) and up, every lag it summed and
// normalised holds exactly the plain single-precision sum and the serial
// normalisation of the band it read, and the pick's own lag is among them.
TEST(PitchCorrector, LeapsReadExactlyThePlainDifferenceFunction) {
    for (const double fs : {44100.0, 48000.0}) {
        SCOPED_TRACE(fs);
        auto pc = prepared(fs);
        const auto voice = qmtest::syntheticVoice(
            qmtest::melody({{72, 0.15}, {60, 0.15}, {67, 0.15}, {55, 0.15}, {74, 0.15}, {58, 0.15}}), 0.9, fs,
            qmtest::VoiceShape{}.withVibrato(5.5, 40.0));
        std::vector<double> d(PitchCorrector::kCmndfSize);
        double previousPeriod = 0.0;
        int checked = 0, longer = 0;
        for (size_t i = 0; i < voice.size(); ++i) {
            double frame[2] = {voice[i], voice[i]};
            if (!pc->step(frame, true, 9, 0) || pc->lastAnalysis.outcome != qm::PitchAnalysis::Outcome::Accepted)
                continue;
            const double period = pc->sampleRate / pc->lastAnalysis.f0Hz;
            if (previousPeriod > 0.0 && period > 1.1 * previousPeriod) ++longer;
            previousPeriod = period;
            ASSERT_GT(pc->normalisedLags, static_cast<int>(period + 0.5) + 1) << "sample " << i;
            ASSERT_GE(pc->summedLags, pc->normalisedLags);
            qm::pitchDifference(pc->bandFloat + pc->bandFloatPos, pc->anaWin / pc->decim, pc->decim, 1,
                                pc->summedLags - 1, d.data());
            double runningSum = 0.0;
            for (int tau = 1; tau < pc->summedLags; ++tau) {
                runningSum += d[static_cast<size_t>(tau)];
                const double normalised = runningSum > 1e-18 ? d[static_cast<size_t>(tau)] * tau / runningSum : 1.0;
                ASSERT_EQ(pc->cmndf[tau], tau < pc->normalisedLags ? normalised : d[static_cast<size_t>(tau)])
                    << "sample " << i << " lag " << tau;
            }
            ++checked;
        }
        EXPECT_GT(checked, 300);
        EXPECT_GE(longer, 2);  // the leaps down outran the expected reach
    }
}

// The corrector with the vector kernels sounds exactly like the portable one,
// at a rate where every detector size differs from 48 kHz.
TEST(PitchCorrector, VectorKernelsSoundExactlyLikeThePortableOnes) {
    if (qm::simd::detectedLevel() == qm::simd::Level::Portable) GTEST_SKIP() << "no vector kernels here";
    for (const double fs : {44100.0, 96000.0}) {
        SCOPED_TRACE(fs);
        const auto left = qmtest::syntheticVoice(qmtest::glide(62.4, 66.7, 0.2, 0.5), 0.7, fs,
                                                 qmtest::VoiceShape{}.withVibrato(5.5, 40.0));
        std::vector<double> right(left.size());
        for (size_t i = 0; i < left.size(); ++i) right[i] = 0.8 * left[i];
        qm::simd::capLevel(qm::simd::Level::Portable);
        auto portable = prepared(fs);
        qm::simd::capLevel(qm::simd::Level::Avx512);
        auto vector = prepared(fs);
        ASSERT_NE(portable->differenceKernel, vector->differenceKernel);
        const Stereo a = render(*portable, left, right, true);
        const Stereo b = render(*vector, left, right, true);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
        EXPECT_EQ(portable->targetNote, vector->targetNote);
    }
}

TEST(PitchCorrector, TuneOffIsThePlainDelayPerChannel) {
    for (const double fs : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(fs);
        auto pc = prepared(fs);
        const auto left = qmtest::syntheticVoice(qmtest::heldNote(66, 30), 0.4, fs);
        const auto right = qmtest::syntheticVoice(qmtest::glide(60, 64, 0.1, 0.3), 0.4, fs, qmtest::VoiceShape{}.withVowel(qmtest::Vowel::Ee));
        const auto out = render(*pc, left, right, false);
        EXPECT_EQ(firstMismatch(out.left, left, pc->baseDelay), -1);
        EXPECT_EQ(firstMismatch(out.right, right, pc->baseDelay), -1);
        // The analysis runs on: no note on the meters, but the histogram learns.
        EXPECT_EQ(pc->meterNote, -1.0f);
        EXPECT_EQ(pc->meterShift, 0.0f);
        EXPECT_TRUE(pc->voiced);
        EXPECT_GT(pc->voicedSeconds, 0.1);
    }
}

TEST(PitchCorrector, ClicksComeOutBaseDelayLateInBothModes) {
    for (const double fs : {44100.0, 48000.0}) {
        for (const bool lowLatency : {false, true}) {
            SCOPED_TRACE(testing::Message() << fs << (lowLatency ? " low latency" : " normal"));
            auto pc = prepared(fs, lowLatency);
            const int expected = lowLatency ? (fs == 48000.0 ? 250 : 229) : (fs == 48000.0 ? 448 : 412);
            ASSERT_EQ(pc->baseDelay, expected);
            // A lone click, tune on: nothing to detect, so nothing is shifted.
            std::vector<double> click(4000, 0.0), trainL(6000, 0.0), trainR(6000, 0.0);
            click[1200] = 0.8;
            const auto clickOut = render(*pc, click, click, true);
            EXPECT_EQ(firstMismatch(clickOut.left, click, expected), -1);
            // An impulse train (a buzz at 200 Hz), tune off.
            for (size_t i = 100; i < trainL.size(); i += static_cast<size_t>(fs / 200.0)) {
                trainL[i] = 0.5;
                trainR[i + 1] = -0.5;
            }
            pc->reset();
            const auto trainOut = render(*pc, trainL, trainR, false);
            EXPECT_EQ(firstMismatch(trainOut.left, trainL, expected), -1);
            EXPECT_EQ(firstMismatch(trainOut.right, trainR, expected), -1);
        }
    }
}

TEST(PitchCorrector, LowLatencySwitchRestartsButKeepsTheHistogram) {
    for (const double fs : {44100.0, 48000.0}) {
        SCOPED_TRACE(fs);
        auto pc = prepared(fs);
        const auto voice = qmtest::syntheticVoice(qmtest::heldNote(62, 20), 0.5, fs);
        render(*pc, voice, voice, true);
        double hist[12];
        std::copy(std::begin(pc->pitchClassHist), std::end(pc->pitchClassHist), hist);
        const double seconds = pc->voicedSeconds;
        ASSERT_GT(hist[2], 0.0);

        pc->setLowLat(true);
        EXPECT_EQ(pc->baseDelay, fs == 48000.0 ? 250 : 229);
        for (int b = 0; b < 12; ++b) EXPECT_EQ(pc->pitchClassHist[b], hist[b]);
        EXPECT_EQ(pc->voicedSeconds, seconds);
        EXPECT_EQ(pc->meterNote, -1.0f);

        // Restarted: silence for baseDelay samples, then the voice, plainly delayed
        // while the detector starts over.
        const auto out = render(*pc, voice, voice, true);
        for (int i = 0; i < pc->baseDelay; ++i) ASSERT_EQ(out.left[static_cast<size_t>(i)], 0.0) << i;
        const long mismatch = firstMismatch(out.left, voice, pc->baseDelay);
        EXPECT_TRUE(mismatch == -1 || mismatch > pc->anaWin + pc->maxLag) << mismatch;

        // The same value again changes nothing.
        const int64_t seen = pc->samplesSeen;
        pc->setLowLat(true);
        EXPECT_EQ(pc->samplesSeen, seen);
    }
}

TEST(PitchCorrector, ResetAfterSingingSoundsLikeAFreshCorrector) {
    const double fs = 48000.0;
    auto used = prepared(fs);
    const auto first = qmtest::syntheticVoice(qmtest::glide(57, 64, 0.1, 0.6), 0.8, fs, qmtest::VoiceShape{}.withVowel(qmtest::Vowel::Oo).withVibrato(5.0, 40.0));
    render(*used, first, first, true);
    const double seconds = used->voicedSeconds;
    used->reset();
    EXPECT_EQ(used->voicedSeconds, seconds);  // the key histogram outlives a reset

    auto fresh = prepared(fs);
    const auto second = qmtest::syntheticVoice(qmtest::heldNote(64, -35), 0.5, fs);
    const auto a = render(*used, second, second, true);
    const auto b = render(*fresh, second, second, true);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

TEST(PitchCorrector, SpliceLengthIsTheTruePeriodFoundByCorrelation) {
    const double fs = 48000.0;
    auto pc = prepared(fs);
    // A voice whose period is 243 samples while the detector's figure is stale at 240.
    const auto hummed = qmtest::syntheticVoice([fs](double) { return fs / 243.0; }, 0.3, fs);
    render(*pc, hummed, hummed, false);
    pc->period = 240.0;
    ASSERT_TRUE(pc->voiced);
    for (const double direction : {1.0, -1.0}) EXPECT_NEAR(pc->findBestSpliceJump(448.0, direction), 243.0, 1.0);
    pc->voiced = false;  // nothing to correlate: one period as it stands
    EXPECT_EQ(pc->findBestSpliceJump(448.0, 1.0), 240.0);
}

TEST(PitchCorrector, HeadReturnsToTheNominalDelayAfterCorrecting) {
    const double fs = 48000.0;
    const auto sharp = qmtest::syntheticVoice(qmtest::heldNote(69, 30), 0.4, fs);
    // Tune off while correcting: the shift dies away, then one 10 ms crossfade
    // takes the head home and the output is the plain delay again.
    {
        auto pc = prepared(fs);
        render(*pc, sharp, sharp, true);
        ASSERT_GT(std::abs(pc->headDelay - pc->baseDelay), 0.5);
        const auto more = qmtest::syntheticVoice(qmtest::heldNote(69, 30), 0.4, fs);
        int returns = 0;
        bool wasFading = pc->xfading;
        std::vector<double> out(more.size());
        for (size_t i = 0; i < more.size(); ++i) {
            double frame[2] = {more[i], more[i]};
            pc->step(frame, false, 9, 0);
            out[i] = frame[0];
            if (pc->xfading && !wasFading && pc->headDelay == pc->baseDelay) {
                ++returns;
                EXPECT_EQ(pc->xfadeLen, 480.0);
            }
            wasFading = pc->xfading;
        }
        EXPECT_EQ(returns, 1);
        EXPECT_EQ(pc->headDelay, pc->baseDelay);
        const size_t from = static_cast<size_t>(0.15 * fs);
        for (size_t i = from; i < more.size(); ++i) ASSERT_EQ(out[i], more[i - 448]) << i;
    }
    // Tune on and the singer stops: the head creeps home through the silence.
    {
        auto pc = prepared(fs);
        render(*pc, sharp, sharp, true);
        const std::vector<double> silence(static_cast<size_t>(0.2 * fs), 0.0);
        render(*pc, silence, silence, true);
        EXPECT_LE(std::abs(pc->headDelay - pc->baseDelay), 0.5);
        // It stops short of home, by a fraction of a sample. Tune off then still
        // means the plain delay: no fractional read dulling the top end, and
        // exactly the latency reported.
        ASSERT_GT(std::abs(pc->headDelay - pc->baseDelay), 1e-6);
        const auto plain = qmtest::syntheticVoice(qmtest::heldNote(64, 30), 0.3, fs);
        const auto out = render(*pc, plain, plain, false);
        const size_t from = static_cast<size_t>(0.01 * fs) + 1;
        for (size_t i = from; i < plain.size(); ++i) {
            const double expected = i >= 448 ? plain[i - 448] : 0.0;
            ASSERT_EQ(out.left[i], expected) << i;
        }
    }
}

TEST(PitchCorrector, UnvoicedInputIsNeitherCorrectedNorCounted) {
    const double fs = 48000.0;
    struct Case {
        const char* name;
        std::vector<double> signal;
    };
    const Case cases[] = {
        {"silence", std::vector<double>(24000, 0.0)},
        {"hiss", qmtest::noise(0.5, fs, 0.1, 3, 4000.0)},  // a loud sustained "s"
        {"whisper", qmtest::syntheticVoice(qmtest::heldNote(69, 40), 0.5, fs, qmtest::VoiceShape{}.withPeak(0.001))},  // below -50 dB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pc = prepared(fs);
        int hops = 0;
        for (size_t i = 0; i < c.signal.size(); ++i) {
            double frame[2] = {c.signal[i], c.signal[i]};
            if (pc->step(frame, true, 9, 0)) {
                ++hops;
                ASSERT_FALSE(pc->voiced) << i;
                ASSERT_EQ(pc->meterNote, -1.0f);
            }
            const double expected = i >= 448 ? c.signal[i - 448] : 0.0;
            ASSERT_EQ(frame[0], expected) << i;
        }
        EXPECT_GT(hops, 200);
        EXPECT_EQ(pc->voicedSeconds, 0.0);
        for (double bin : pc->pitchClassHist) EXPECT_EQ(bin, 0.0);
    }
}

}  // namespace
