// The corrector's block path against its per-sample one, and the pitch ratio
// against the library's exp2: a block of frames must sound exactly like the
// same frames stepped one by one, whatever the block sizes and wherever the
// analyses, splices and setting changes fall.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/pitch_corrector.h"
#include "dsp/pitch_difference.h"
#include "dsp/pitch_ratio.h"
#include "dsp/simd_dispatch.h"
#include "tests/support/synthetic_voice.h"

namespace {

using qm::PitchCorrector;

// Settings for one block, as the engine hands them over.
struct Settings {
    bool tuneOn;
    int key, scale;
};

// Deterministic block sizes from 1 to 4096 frames, mostly short.
struct Blocks {
    uint32_t state = 12345;
    int next() {
        state = state * 1664525u + 1013904223u;
        const uint32_t r = state >> 8;
        return r % 4 == 0 ? 1 + static_cast<int>(r % 4096) : 1 + static_cast<int>(r % 200);
    }
};

TEST(PitchBlock, ProcessSoundsExactlyLikeStepAtEveryRate) {
    using qm::simd::Level;
    struct Case {
        double fs;
        Level level;  // the kernels both correctors are prepared with
    };
    const Level best = qm::simd::detectedLevel();
    for (const Case cs : {Case{22050.0, best}, Case{44100.0, best}, Case{48000.0, best}, Case{96000.0, best},
                          Case{192000.0, best}, Case{48000.0, Level::Avx2}, Case{48000.0, Level::Portable}}) {
        const double fs = cs.fs;
        SCOPED_TRACE(fs);
        SCOPED_TRACE(qm::simd::levelName(cs.level));
        // A sung phrase, out of tune, with leaps and vibrato; the right channel
        // differs so that a swapped or shared channel shows.
        const auto left = qmtest::syntheticVoice(
            qmtest::melody({{62.4, 0.3}, {63.5, 0.25}, {57.7, 0.3}, {66.5, 0.25}, {71.5, 0.3}}), 1.4, fs,
            qmtest::VoiceShape{}.withVibrato(5.5, 30.0));
        std::vector<double> right(left.size());
        for (size_t i = 0; i < left.size(); ++i) right[i] = 0.7 * left[i] + (i > 3 ? 0.2 * left[i - 3] : 0.0);

        qm::simd::capLevel(cs.level);
        auto stepped = std::make_unique<PitchCorrector>();
        auto blocked = std::make_unique<PitchCorrector>();
        stepped->prepare(fs);
        blocked->prepare(fs);
        qm::simd::capLevel(Level::Avx512);
        std::vector<double> a(2 * left.size()), b(2 * left.size());
        for (size_t i = 0; i < left.size(); ++i) {
            a[2 * i] = b[2 * i] = left[i];
            a[2 * i + 1] = b[2 * i + 1] = right[i];
        }

        Blocks blocks;
        int splices = 0, analyses = 0;
        bool wasFading = false;
        for (size_t at = 0, index = 0; at < left.size(); ++index) {
            const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(blocks.next()), left.size() - at));
            // Tune goes off for a stretch (the shift dies away and the head
            // returns home), the key and scale change now and then.
            const Settings s{index % 9 != 4 && index % 9 != 5, index % 7 == 3 ? 2 : 9, static_cast<int>(index / 5 % 3)};
            for (int j = 0; j < n; ++j) {
                analyses += stepped->step(&a[2 * (at + static_cast<size_t>(j))], s.tuneOn, s.key, s.scale) ? 1 : 0;
                if (stepped->xfading && !wasFading) ++splices;
                wasFading = stepped->xfading;
            }
            blocked->process(&b[2 * at], n, s.tuneOn, s.key, s.scale);
            at += static_cast<size_t>(n);
            ASSERT_EQ(stepped->headDelay, blocked->headDelay) << "block " << index;
        }
        EXPECT_GT(splices, 5);
        EXPECT_GT(analyses, 500);

        size_t differing = 0;
        for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u);
        EXPECT_EQ(stepped->smoothedShift, blocked->smoothedShift);
        EXPECT_EQ(stepped->oldHeadDelay, blocked->oldHeadDelay);
        EXPECT_EQ(stepped->xfadePos, blocked->xfadePos);
        EXPECT_EQ(stepped->period, blocked->period);
        EXPECT_EQ(stepped->levelDb, blocked->levelDb);
        EXPECT_EQ(stepped->samplesSeen, blocked->samplesSeen);
        EXPECT_EQ(stepped->hopCount, blocked->hopCount);
        EXPECT_EQ(stepped->meterNote, blocked->meterNote);
        EXPECT_EQ(stepped->meterCents, blocked->meterCents);
        EXPECT_EQ(stepped->meterShift, blocked->meterShift);
        EXPECT_EQ(stepped->voicedSeconds, blocked->voicedSeconds);
        for (int c = 0; c < 12; ++c) EXPECT_EQ(stepped->pitchClassHist[c], blocked->pitchClassHist[c]);
        // The detector's rings hold the same signals on both paths.
        EXPECT_EQ(stepped->hpPos, blocked->hpPos);
        EXPECT_TRUE(std::equal(&stepped->hpPairs[0][0], &stepped->hpPairs[0][0] + 2 * PitchCorrector::kEnergyRingSize,
                               &blocked->hpPairs[0][0]));
        EXPECT_EQ(stepped->bandFloatPos, blocked->bandFloatPos);
        EXPECT_TRUE(std::equal(std::begin(stepped->bandFloat), std::end(stepped->bandFloat),
                               std::begin(blocked->bandFloat)));
    }
}

// Heads far back in the rings (where a block's later inputs would meet its
// reads) take the frame-by-frame path inside `process`: still the same sound.
TEST(PitchBlock, FarBackHeadsSoundLikeStepToo) {
    const double fs = 48000.0;
    const auto voice = qmtest::syntheticVoice(qmtest::heldNote(69, 40), 0.8, fs);
    auto stepped = std::make_unique<PitchCorrector>();
    auto blocked = std::make_unique<PitchCorrector>();
    stepped->prepare(fs);
    blocked->prepare(fs);
    std::vector<double> a(2 * voice.size()), b(2 * voice.size());
    for (size_t i = 0; i < voice.size(); ++i) a[2 * i] = b[2 * i] = a[2 * i + 1] = b[2 * i + 1] = voice[i];
    const size_t half = voice.size() / 2;
    for (size_t i = 0; i < voice.size(); i += 256) {
        if (i == (half / 256) * 256) {
            // As if the heads had wandered to the far end of the rings.
            for (PitchCorrector* pc : {stepped.get(), blocked.get()}) pc->headDelay = pc->oldHeadDelay = 16360.0;
        }
        const int n = static_cast<int>(std::min<size_t>(256, voice.size() - i));
        for (int j = 0; j < n; ++j) stepped->step(&a[2 * (i + static_cast<size_t>(j))], true, 9, 0);
        blocked->process(&b[2 * i], n, true, 9, 0);
    }
    EXPECT_EQ(a, b);
    EXPECT_EQ(stepped->headDelay, blocked->headDelay);
    EXPECT_LT(stepped->headDelay, 2000.0);  // the splices brought the head home
}

// The normalised difference function is exactly the sums as written, one
// term at a time in their order, however the analysis arranges them (the
// sums and the normalisation as far as the analysis needed them); the level
// is the plain sum of squares within 1e-12 relative (the analysis adds its
// squares in several partial sums, which rounds differently in the last
// bits); checked after analyses at rates with even and odd lag counts.
TEST(PitchBlock, AnalysisSumsAreThePlainOnes) {
    for (const double fs : {22050.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(fs);
        auto pc = std::make_unique<PitchCorrector>();
        pc->prepare(fs);
        const auto voice = qmtest::syntheticVoice(qmtest::glide(57.3, 69.6, 0.05, 0.35), 0.4, fs,
                                                  qmtest::VoiceShape{}.withVibrato(5.5, 40.0));
        // The detector's signals formed here from the mono sum (L+R)/2: the
        // detection band (the corrector's own two filters, from rest) and the
        // one-pole high-pass at 65 Hz behind the level.
        qm::BQ hp = pc->bandHp, lp = pc->bandLp;
        std::vector<double> band, aboveLow;
        double lowPrevIn = 0.0, lowOut = 0.0;
        int checked = 0;
        for (size_t i = 0; i < voice.size(); ++i) {
            const double frameIn[2] = {voice[i], 0.5 * voice[i]};
            const double mono = (frameIn[0] + frameIn[1]) * 0.5;
            band.push_back(lp.step(hp.step(mono, 0), 0));
            lowOut = pc->hpLowCoef * (lowOut + mono - lowPrevIn);
            lowPrevIn = mono;
            aboveLow.push_back(lowOut);
            double frame[2] = {frameIn[0], frameIn[1]};
            if (!pc->step(frame, true, 9, 0) || pc->lastAnalysis.outcome == qm::PitchAnalysis::Outcome::Unvoiced)
                continue;
            // The level is the sum of squares over the newest samples above 65 Hz.
            double eFull = 0.0;
            for (int k = 0; k < pc->energyWin; ++k) {
                const double e = aboveLow[i - static_cast<size_t>(k)];
                eFull += e * e;
            }
            const double levelDb = 10.0 * std::log10(eFull / pc->energyWin + 1e-20);
            ASSERT_NEAR(pc->levelDb, levelDb, 1e-12 * std::abs(levelDb)) << "sample " << i;
            // The difference sums read the band's newest samples as floats.
            for (int k = 0; k < pc->anaWin + pc->maxLag; ++k)
                ASSERT_EQ(pc->bandFloat[pc->bandFloatPos + k], static_cast<float>(band[i - static_cast<size_t>(k)]));

            std::vector<double> d(PitchCorrector::kCmndfSize);
            qm::pitchDifference(pc->bandFloat + pc->bandFloatPos, pc->anaWin / pc->decim, pc->decim, 1, pc->maxLag,
                                d.data());
            // The normalisation reaches at least the lag of the reported pitch.
            ASSERT_GE(pc->normalisedLags, static_cast<int>(pc->sampleRate / pc->lastAnalysis.f0Hz + 0.5) + 1);
            ASSERT_GE(pc->summedLags, pc->normalisedLags);
            double runningSum = 0.0;
            for (int tau = 1; tau <= pc->maxLag; ++tau) {
                runningSum += d[tau];
                const double expected = runningSum > 1e-18 ? d[tau] * tau / runningSum : 1.0;
                if (tau < pc->summedLags) {
                    ASSERT_EQ(pc->cmndf[tau], tau < pc->normalisedLags ? expected : d[tau])
                        << "sample " << i << " lag " << tau;
                }
            }
            ++checked;
        }
        EXPECT_GT(checked, 50);
    }
}

// The ratio within a few ulp of exp2 over the whole correction range, exactly
// 1 where the shift is negligible, and the same value in a run as alone.
TEST(PitchBlock, RatioIsExp2OfTheShiftInOctaves) {
    std::vector<double> shifts;
    for (int i = -30000; i <= 30000; ++i) shifts.push_back(i * 1e-4);
    shifts.insert(shifts.end(), {1e-4, -1e-4, 1.0001e-4, -1.0001e-4, 3.0, -3.0, 0.0, -0.0});
    double worst = 0.0;
    for (const double s : shifts) {
        const double r = qm::pitchRatio(s);
        if (std::abs(s) <= 1e-4) {
            EXPECT_EQ(r, 1.0) << s;
        } else {
            worst = std::max(worst, std::abs(r / std::exp2(s / 12.0) - 1.0));
        }
    }
    EXPECT_LT(worst, 1e-15);

    using qm::simd::Level;
    for (const Level level : {Level::Portable, Level::Avx2, Level::Avx512}) {
        if (level > qm::simd::detectedLevel()) continue;
        SCOPED_TRACE(qm::simd::levelName(level));
        const qm::PitchRatioKernel kernel = qm::pitchRatioKernel(level);
        for (const int n : {0, 1, 2, 3, 8, 17, 32, 64, 95, 130, 383}) {
            // Around 0 (where the ratio snaps to 1) and the far ends of the range.
            for (const size_t from : {size_t{0}, size_t{29990}, shifts.size() - 400}) {
                std::vector<double> run(shifts.begin() + static_cast<long>(from), shifts.begin() + static_cast<long>(from) + n);
                std::vector<double> ratios(run.size() + 1, -1.0);
                kernel(run.data(), ratios.data(), n);
                for (int i = 0; i < n; ++i) EXPECT_EQ(ratios[i], qm::pitchRatio(run[i])) << run[i];
                EXPECT_EQ(ratios[n], -1.0);  // nothing written past the run
            }
        }
    }
}

}  // namespace
