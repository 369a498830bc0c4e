#include "engine/key_detect.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

using Hist = std::array<double, 12>;

// Krumhansl-Kessler profiles (tonic first), typed in again here so that a slip
// in the detector's own copy shows up.
constexpr Hist kMajor = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr Hist kMinor = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// Key codes: 1..12 major, 13..24 minor, tonic 0 = C.
constexpr int majorCode(int tonic) { return 1 + tonic; }
constexpr int minorCode(int tonic) { return 13 + tonic; }

// A profile moved so that its tonic lands on pitch class `tonic`.
Hist rotated(const Hist& profile, int tonic) {
    Hist h{};
    for (int i = 0; i < 12; ++i) h[static_cast<size_t>((tonic + i) % 12)] = profile[static_cast<size_t>(i)];
    return h;
}

Hist mix(double w, const Hist& a, const Hist& b) {
    Hist h{};
    for (size_t i = 0; i < 12; ++i) h[i] = w * a[i] + (1.0 - w) * b[i];
    return h;
}

// Textbook Pearson correlation of a histogram with a key's profile, to state
// what a case is about independently of the detector.
double pearson(const Hist& h, const Hist& profile, int tonic) {
    const Hist p = rotated(profile, tonic);
    double mh = 0.0, mp = 0.0;
    for (size_t i = 0; i < 12; ++i) {
        mh += h[i] / 12.0;
        mp += p[i] / 12.0;
    }
    double hp = 0.0, hh = 0.0, pp = 0.0;
    for (size_t i = 0; i < 12; ++i) {
        hp += (h[i] - mh) * (p[i] - mp);
        hh += (h[i] - mh) * (h[i] - mh);
        pp += (p[i] - mp) * (p[i] - mp);
    }
    return hp / std::sqrt(hh * pp);
}

int detect(const Hist& h, double seconds = 60.0) {
    float progress = -1.0f;
    return qmDetectKey(h.data(), seconds, progress);
}

// A singer who has sung long enough in a clear key gets that key, whatever the
// tonic, and a histogram that has decayed to a small scale still reads the same.
TEST(KeyDetect, SuggestsTheKeyWhoseProfileWasSung) {
    EXPECT_EQ(detect(rotated(kMajor, 7)), majorCode(7));   // G major
    EXPECT_EQ(detect(kMajor), majorCode(0));               // C major
    EXPECT_EQ(detect(rotated(kMinor, 9)), minorCode(9));   // A minor
    EXPECT_EQ(detect(rotated(kMinor, 6)), minorCode(6));   // F# minor
    Hist faint = rotated(kMajor, 2);
    for (double& bin : faint) bin *= 1e-3;
    EXPECT_EQ(detect(faint), majorCode(2));
}

// A major key and its relative minor share their notes: however close they
// score, the runner-up is looked for among the other keys. Mixes of G major
// with E minor, tipping either way.
TEST(KeyDetect, RelativeKeyNeverCountsAsTheRunnerUp) {
    struct Case {
        double majorWeight;
        int code;
    };
    const Case kCases[] = {{0.50, majorCode(7)}, {0.45, minorCode(4)}};
    for (const Case& c : kCases) {
        const Hist h = mix(c.majorWeight, rotated(kMajor, 7), rotated(kMinor, 4));
        ASSERT_LT(std::fabs(pearson(h, kMajor, 7) - pearson(h, kMinor, 4)), 0.05);
        EXPECT_EQ(detect(h), c.code) << "major weight " << c.majorWeight;
    }
}

// Two unrelated keys close together (C and G major share six notes) are no
// confident suggestion; a clear lead is. An exact tie is none either.
TEST(KeyDetect, NeedsALeadOverEveryUnrelatedKey) {
    struct Case {
        double cWeight;
        int code;
    };
    const Case kCases[] = {{0.45, 0}, {0.50, 0}, {0.60, majorCode(0)}};
    for (const Case& c : kCases) {
        const Hist h = mix(c.cWeight, kMajor, rotated(kMajor, 7));
        EXPECT_EQ(detect(h), c.code) << "C weight " << c.cWeight;
    }
}

// A best correlation of 0.54 is too weak even when no other key is near; 0.56
// passes. Both histograms lean to C major, every other key scores below 0.34.
TEST(KeyDetect, NeedsACorrelationOfAtLeastPointFiftyFive) {
    const Hist weak = {11.18, 5.967, 1.0, 5.272, 5.446, 4.78, 8.949, 8.773, 1.706, 7.349, 5.663, 2.86};
    const Hist fair = {11.207, 5.808, 1.0, 5.131, 5.435, 4.76, 8.762, 8.763, 1.624, 7.261, 5.512, 2.792};
    EXPECT_NEAR(pearson(weak, kMajor, 0), 0.54, 1e-3);
    EXPECT_NEAR(pearson(fair, kMajor, 0), 0.56, 1e-3);
    EXPECT_EQ(detect(weak), 0);
    EXPECT_EQ(detect(fair), majorCode(0));
}

// Twelve voiced seconds are needed; the progress shows how far they have been
// gathered and never reads 0 after a block.
TEST(KeyDetect, WaitsForTwelveVoicedSecondsAndReportsProgress) {
    struct Case {
        double seconds;
        int code;
        float progress;
    };
    const Case kCases[] = {
        {0.0, 0, 0.0001f},
        {6.0, 0, 0.5f},
        {11.9, 0, static_cast<float>(11.9 / 12.0)},
        {12.0, majorCode(7), 1.0f},
        {1e6, majorCode(7), 1.0f},
    };
    const Hist gMajor = rotated(kMajor, 7);
    for (const Case& c : kCases) {
        float progress = -1.0f;
        EXPECT_EQ(qmDetectKey(gMajor.data(), c.seconds, progress), c.code) << c.seconds << " s";
        EXPECT_FLOAT_EQ(progress, c.progress) << c.seconds << " s";
    }
}

// Nothing sung (only unvoiced input) or every pitch class alike: no key, and no
// division by zero on the way.
TEST(KeyDetect, EmptyOrFlatHistogramSuggestsNothing) {
    const Hist empty{};
    Hist flat{};
    flat.fill(3.0);
    float progress = -1.0f;
    EXPECT_EQ(qmDetectKey(empty.data(), 0.0, progress), 0);
    EXPECT_FLOAT_EQ(progress, 0.0001f);
    EXPECT_EQ(detect(empty), 0);
    EXPECT_EQ(detect(flat), 0);
}

}  // namespace
