// The pitch corrector on a sung voice, measured as a listener would: the
// output's pitch in cents with an independent tracker, how fast it gets
// there, clicks at the splices, the key it learns, and the guards that keep
// a detector slip from reaching the ear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "dsp/pitch_corrector.h"
#include "tests/support/synthetic_voice.h"

namespace {

using qm::PitchAnalysis;
using qm::PitchCorrector;
using qmtest::centsBetween;

constexpr int kKeyA = 9, kKeyD = 2, kMinor = 0, kMajor = 1, kChromatic = 2;

std::unique_ptr<PitchCorrector> prepared(double fs, double speedMs = 5.0) {
    auto pc = std::make_unique<PitchCorrector>();
    pc->setSpeed(speedMs);
    pc->prepare(fs);
    return pc;
}

struct Hop {
    size_t sample;
    float meterNote;
};

// Mono voice through the corrector (both channels alike); the note shown
// after every analysis goes to `hops` when given.
std::vector<double> render(PitchCorrector& pc, const std::vector<double>& voice, bool tuneOn, int key, int scale,
                           std::vector<Hop>* hops = nullptr) {
    std::vector<double> out(voice.size());
    for (size_t i = 0; i < voice.size(); ++i) {
        double frame[2] = {voice[i], voice[i]};
        if (pc.step(frame, tuneOn, key, scale) && hops != nullptr) hops->push_back({i, pc.meterNote});
        out[i] = frame[0];
    }
    return out;
}

// Steps until the next analysis has run.
void stepToNextAnalysis(PitchCorrector& pc, const std::vector<double>& voice, size_t& i, int key, int scale) {
    for (; i < voice.size(); ++i) {
        double frame[2] = {voice[i], voice[i]};
        if (pc.step(frame, true, key, scale)) {
            ++i;
            return;
        }
    }
    FAIL() << "voice ended";
}

class Singing : public testing::TestWithParam<double> {};

TEST_P(Singing, HeldSharpNoteIsPulledOntoA440) {
    const double fs = GetParam();
    const auto voice = qmtest::syntheticVoice(qmtest::heldNote(69, 30), 1.0, fs);
    for (const bool tuneOn : {true, false}) {
        SCOPED_TRACE(tuneOn ? "tune on" : "tune off");
        auto pc = prepared(fs);
        const auto out = render(*pc, voice, tuneOn, kKeyA, kMinor);
        int windows = 0;
        for (const auto& w : qmtest::trackPitch(out, fs, 0.05, 0.05)) {
            if (w.timeSec - 0.025 < 0.1) continue;  // the first 100 ms
            ++windows;
            const double cents = centsBetween(w.hz, 440.0);
            EXPECT_NEAR(cents, tuneOn ? 0.0 : 30.0, tuneOn ? 5.0 : 2.0) << "at " << w.timeSec << " s";
        }
        EXPECT_GE(windows, 15);
    }
}

TEST_P(Singing, SlowGlideLandsOnTheNotesOfTheScale) {
    const double fs = GetParam();
    // G4 up to B4 over two seconds, in A minor: G, A and B are in, G# and A# out.
    const auto voice = qmtest::syntheticVoice(qmtest::glide(67, 71, 0.3, 2.3), 2.6, fs);
    auto pc = prepared(fs);
    std::vector<Hop> hops;
    const auto out = render(*pc, voice, true, kKeyA, kMinor, &hops);

    std::vector<float> shown;
    for (const Hop& h : hops)
        if (h.meterNote >= 0.0f) shown.push_back(h.meterNote);
    for (const float note : shown) ASSERT_TRUE(note == 67.0f || note == 69.0f || note == 71.0f) << note;
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_NE(std::find(shown.begin(), shown.end(), 69.0f), shown.end());
    EXPECT_EQ(shown.front(), 67.0f);
    EXPECT_EQ(shown.back(), 71.0f);

    // Away from the note changes (plus the retune's settling) the output sits
    // on the note shown.
    const auto settle = static_cast<size_t>(0.03 * fs);
    int steady = 0, windows = 0;
    for (const auto& w : qmtest::trackPitch(out, fs, 0.04, 0.02, 150.0, 900.0)) {
        const auto centre = static_cast<size_t>(w.timeSec * fs);
        const size_t half = static_cast<size_t>(0.02 * fs);
        if (centre < half + settle + 2000 || centre + half > voice.size() - 1000) continue;
        ++windows;
        float note = -2.0f;
        bool constant = true;
        for (const Hop& h : hops) {
            if (h.sample + settle < centre - half || h.sample > centre + half) continue;
            if (note != -2.0f && h.meterNote != note) constant = false;
            note = h.meterNote;
        }
        if (!constant || note < 0.0f) continue;
        ++steady;
        EXPECT_NEAR(centsBetween(w.hz, qmtest::midiToHz(note)), 0.0, 8.0) << "at " << w.timeSec << " s";
    }
    EXPECT_GT(steady, windows * 3 / 4);
}

TEST_P(Singing, SlowRetuneSpeedTakesLongerToReachThePitch) {
    const double fs = GetParam();
    const auto voice = qmtest::syntheticVoice(qmtest::heldNote(69, 40), 0.6, fs);
    // Time until the output stays within 10 cents of A4.
    auto settleTime = [&](double speedMs) {
        auto pc = prepared(fs, speedMs);
        const auto track = qmtest::trackPitch(render(*pc, voice, true, kKeyA, kMinor), fs, 0.02, 0.002, 300.0, 700.0);
        double t = -1.0;
        for (const auto& w : track) {
            const bool near = w.hz > 0.0 && std::abs(centsBetween(w.hz, 440.0)) <= 10.0;
            if (!near) t = -1.0;
            else if (t < 0.0) t = w.timeSec;
        }
        return t;
    };
    const double fast = settleTime(0.0);
    const double slow = settleTime(50.0);
    ASSERT_GT(fast, 0.0);
    ASSERT_GT(slow, 0.0);
    EXPECT_LT(fast, 0.06);
    // From 40 to 10 cents at a 50 ms time constant: 50 ms * ln 4 = 69 ms later.
    EXPECT_NEAR(slow - fast, 0.069, 0.025);
}

TEST_P(Singing, SplicesLeaveNoClick) {
    const double fs = GetParam();
    // Out-of-tune notes with vibrato, retuned at full speed both up and down.
    const auto voice = qmtest::syntheticVoice(
        qmtest::melody({{62.4, 0.4}, {63.5, 0.35}, {57.7, 0.45}, {66.5, 0.3}, {71.5, 0.4}, {69.3, 0.3}}), 2.2, fs,
        qmtest::VoiceShape{}.withVibrato(5.5, 30.0));
    auto pc = prepared(fs, 0.0);
    std::vector<double> out(voice.size());
    int splices = 0;
    bool wasFading = false;
    for (size_t i = 0; i < voice.size(); ++i) {
        double frame[2] = {voice[i], voice[i]};
        pc->step(frame, true, kKeyA, kMinor);
        out[i] = frame[0];
        if (pc->xfading && !wasFading) ++splices;
        wasFading = pc->xfading;
    }
    auto largestStep = [](const std::vector<double>& x) {
        double m = 0.0;
        for (size_t i = 1; i < x.size(); ++i) m = std::max(m, std::abs(x[i] - x[i - 1]));
        return m;
    };
    EXPECT_GE(splices, 10);
    EXPECT_LT(largestStep(out), 1.3 * largestStep(voice));
}

// Sung notes of a key fill the histogram bins of its scale degrees; over
// twelve seconds, enough for a key suggestion.
void checkKeyHistogram(double fs, double seconds) {
    SCOPED_TRACE(fs);
    // A tune in D major (D E F# G A B C#); all seven degrees within 3.1 s.
    const double degrees[] = {62, 64, 66, 67, 69, 71, 73, 71, 69, 66, 62, 67, 64, 69, 73, 62};
    const double lengths[] = {0.5, 0.3, 0.45, 0.6, 0.35, 0.4, 0.5, 0.3};
    std::vector<qmtest::Note> tune;
    double total = 0.0;
    for (size_t i = 0; total < seconds; ++i) {
        tune.push_back({degrees[i % std::size(degrees)], lengths[i % std::size(lengths)]});
        total += tune.back().seconds;
    }
    auto voice = qmtest::syntheticVoice(qmtest::melody(tune), seconds, fs, qmtest::VoiceShape{}.withVibrato(5.0, 20.0));
    voice.resize(voice.size() + static_cast<size_t>(0.05 * fs), 0.0);  // the last note leaves the analysis window
    auto pc = prepared(fs);
    render(*pc, voice, true, kKeyD, kMajor);

    EXPECT_GT(pc->voicedSeconds, 0.9 * seconds);
    EXPECT_LE(pc->voicedSeconds, seconds);
    const double sum = std::accumulate(std::begin(pc->pitchClassHist), std::end(pc->pitchClassHist), 0.0);
    ASSERT_GT(sum, 0.0);
    for (int pc12 = 0; pc12 < 12; ++pc12) {
        const double share = pc->pitchClassHist[pc12] / sum;
        if (PitchCorrector::inScale(pc12, kKeyD, kMajor)) {
            EXPECT_GT(share, 0.05) << "bin " << pc12;
        } else {
            EXPECT_LT(share, 0.01) << "bin " << pc12;
        }
    }

    // A hiss and a silence add nothing.
    double before[12];
    std::copy(std::begin(pc->pitchClassHist), std::end(pc->pitchClassHist), before);
    const double voicedBefore = pc->voicedSeconds;
    auto unvoiced = qmtest::noise(0.5, fs, 0.1, 9, 4000.0);
    unvoiced.resize(unvoiced.size() * 2, 0.0);
    render(*pc, unvoiced, true, kKeyD, kMajor);
    EXPECT_EQ(pc->voicedSeconds, voicedBefore);
    for (int b = 0; b < 12; ++b) EXPECT_EQ(pc->pitchClassHist[b], before[b]);
}

TEST(SingingKey, HistogramLearnsTheScaleSung) {
    checkKeyHistogram(48000.0, 12.5);
    checkKeyHistogram(44100.0, 4.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, Singing, testing::Values(44100.0, 48000.0),
                         [](const testing::TestParamInfo<double>& rate) {
                             return std::to_string(static_cast<int>(rate.param)) + "Hz";
                         });

TEST(SingingAt96k, HeldSharpNoteIsPulledOntoA440) {
    const double fs = 96000.0;
    auto pc = prepared(fs);
    const auto voice = qmtest::syntheticVoice(qmtest::heldNote(69, 30), 0.8, fs);
    const auto out = render(*pc, voice, true, kKeyA, kMinor);
    for (const auto& w : qmtest::trackPitch(out, fs, 0.05, 0.05))
        if (w.timeSec - 0.025 >= 0.1) {
            EXPECT_NEAR(centsBetween(w.hz, 440.0), 0.0, 5.0) << "at " << w.timeSec;
        }
}

// The guards judge one analysis against the one before. A sung leap passes
// through unvoiced hops, so the previous analysis is set by hand here, as a
// detector slip would leave it.
TEST(PitchGuards, OctaveSlipStaysAtTheOctaveBeingHeld) {
    const double fs = 48000.0;
    const auto voice = qmtest::syntheticVoice(qmtest::heldNote(69), 0.8, fs);
    auto pc = prepared(fs);
    size_t i = 0;
    while (i < static_cast<size_t>(0.2 * fs)) stepToNextAnalysis(*pc, voice, i, kKeyA, kChromatic);
    ASSERT_EQ(pc->meterNote, 69.0f);

    pc->lastFreq = 220.0;  // the hop before heard A3
    pc->targetNote = 57;
    stepToNextAnalysis(*pc, voice, i, kKeyA, kChromatic);
    EXPECT_NEAR(pc->lastFreq, 220.0, 1.0);
    EXPECT_EQ(pc->meterNote, 57.0f);
    EXPECT_NEAR(pc->period, 2.0 * fs / 440.0, 1.0);

    // The display keeps the octave, the ear keeps A4: the correction is the same.
    std::vector<double> out(voice.size() - i);
    for (size_t k = 0; i < voice.size(); ++i, ++k) {
        double frame[2] = {voice[i], voice[i]};
        pc->step(frame, true, kKeyA, kChromatic);
        out[k] = frame[0];
        if (pc->voiced) {
            ASSERT_EQ(pc->meterNote, 57.0f);
        }
    }
    for (const auto& w : qmtest::trackPitch(out, fs)) EXPECT_NEAR(centsBetween(w.hz, 440.0), 0.0, 3.0);
}

TEST(PitchGuards, LargeJumpOnAWeakPickWaitsOneHop) {
    const double fs = 48000.0;
    // E4 in a breathy voice: the noise makes some picks weak (above 0.05).
    auto voice = qmtest::syntheticVoice(qmtest::heldNote(64), 1.0, fs);
    const auto breath = qmtest::noise(1.0, fs, 0.3, 5);
    for (size_t k = 0; k < voice.size(); ++k) voice[k] += breath[k];
    auto pc = prepared(fs);
    size_t i = 0;
    while (i < static_cast<size_t>(0.1 * fs)) stepToNextAnalysis(*pc, voice, i, kKeyA, kChromatic);

    int held = 0, atOnce = 0;
    for (int trial = 0; trial < 40; ++trial) {
        // The hop before heard A3, corrected by a quarter tone.
        pc->voiced = true;
        pc->lastFreq = 220.0;
        pc->targetNote = 57;
        pc->correction = 0.25;
        pc->meterNote = 57.0f;
        pc->jumpPending = false;
        stepToNextAnalysis(*pc, voice, i, kKeyA, kChromatic);
        const PitchAnalysis a = pc->lastAnalysis;
        ASSERT_NE(a.outcome, PitchAnalysis::Outcome::Unvoiced);
        if (a.pick > 0.05) {
            ++held;
            EXPECT_EQ(a.outcome, PitchAnalysis::Outcome::Held);
            EXPECT_EQ(pc->meterNote, 57.0f);  // the previous note and correction stay
            EXPECT_EQ(pc->correction, 0.25);
            EXPECT_EQ(pc->lastFreq, 220.0);
            // Confirmed at the next hop: E4 is within 2 semitones of itself.
            stepToNextAnalysis(*pc, voice, i, kKeyA, kChromatic);
            EXPECT_EQ(pc->lastAnalysis.outcome, PitchAnalysis::Outcome::Accepted);
            EXPECT_EQ(pc->meterNote, 64.0f);
        } else {
            ++atOnce;
            EXPECT_EQ(a.outcome, PitchAnalysis::Outcome::Accepted);
            EXPECT_EQ(pc->meterNote, 64.0f);
        }
    }
    EXPECT_GT(held, 0);
    EXPECT_GT(atOnce, 0);

    // A candidate that the next hop does not confirm is replaced, not accepted.
    for (int trial = 0; trial < 40; ++trial) {
        pc->voiced = true;
        pc->lastFreq = 220.0;
        pc->targetNote = 57;
        pc->meterNote = 57.0f;
        pc->jumpPending = true;
        pc->jumpCandidate = 440.0;
        stepToNextAnalysis(*pc, voice, i, kKeyA, kChromatic);
        if (pc->lastAnalysis.pick <= 0.05) continue;
        EXPECT_EQ(pc->lastAnalysis.outcome, PitchAnalysis::Outcome::Held);
        EXPECT_NEAR(centsBetween(pc->jumpCandidate, qmtest::midiToHz(64)), 0.0, 30.0);
        EXPECT_EQ(pc->meterNote, 57.0f);
        return;
    }
    FAIL() << "no weak pick in 40 hops";
}

}  // namespace
