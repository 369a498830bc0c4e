// The plain sums below are the reference for the detector's roundings: no
// fused multiply-adds.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "engine/key_detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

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

// The decision from the scores written out plainly: the first best score,
// the runner-up without the relative key, the two thresholds.
int plainChoice(const double r[24]) {
    int best = 0;
    for (int i = 1; i < 24; ++i)
        if (r[i] > r[best]) best = i;
    const int relative = best < 12 ? 12 + (best + 9) % 12 : (best - 12 + 3) % 12;
    double second = -1.0;
    for (int i = 0; i < 24; ++i)
        if (i != best && i != relative) second = std::max(second, r[i]);
    return r[best] - second < 0.05 || r[best] < 0.55 ? 0 : best + 1;
}

// The scores as the plain sums form them, one tonic and one profile at a
// time (major C..B, then minor C..B).
void plainScores(const Hist& h, double r[24]) {
    const double means[2] = {3.4825, 3.709166666666667};
    const Hist* profiles[2] = {&kMajor, &kMinor};
    double sum = 0.0;
    for (double bin : h) sum += bin;
    double d[12];
    for (size_t i = 0; i < 12; ++i) d[i] = h[i] - sum / 12.0;
    for (int m = 0; m < 2; ++m) {
        for (int t = 0; t < 12; ++t) {
            double a = 0.0, pp = 0.0, dd = 0.0;
            for (int k = 0; k < 12; ++k) {
                const double p = (*profiles[m])[static_cast<size_t>(k)] - means[m];
                const double x = d[(t + k) % 12];
                a += p * x;
                pp += p * p;
                dd += x * x;
            }
            r[12 * m + t] = a / std::sqrt(std::max(pp * dd, 1e-12));
        }
    }
}

// The detector's decision written out plainly: each tonic's sums over k in
// order, one tonic and one profile at a time, then the best key, the
// runner-up without the relative key, and the two thresholds. A detector
// that forms its scores any other way rounds differently, and that shows up
// where a decision sits on a threshold.
int plainDecision(const Hist& h) {
    double sum = 0.0;
    for (double bin : h) sum += bin;
    if (sum <= 1e-9) return 0;
    double r[24];
    plainScores(h, r);
    return plainChoice(r);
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

// Every score, from the baseline form and from the AVX-512 form where the
// processor has one, equals the plain sums' bit for bit, over histograms of
// every scale and shape: sung keys, noise, one bin, near-flat, faint and huge.
TEST(KeyDetect, EveryScoreEqualsThePlainSumsInEveryForm) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Hist> hists = {kMajor, rotated(kMinor, 5), mix(0.37, kMajor, rotated(kMajor, 7))};
    for (int i = 0; i < 400; ++i) {
        Hist h{};
        const double scale = std::pow(10.0, -8.0 + 20.0 * unit(random));  // sums above the 1e-9 of "nothing sung"
        for (double& bin : h) bin = scale * unit(random);
        if (i % 5 == 0) h[static_cast<size_t>(i % 12)] += scale * 10.0;  // one bin standing out
        if (i % 7 == 0)
            for (double& bin : h) bin = scale * (1.0 + 1e-9 * unit(random));  // all but flat
        hists.push_back(h);
    }
    for (const bool wide : {false, true}) {
        if (wide && !key_detect::wideScores()) continue;
        for (const Hist& h : hists) {
            double got[24], want[24];
            float progress = 0.0f;
            key_detect::detect(h.data(), 60.0, progress, got, wide);
            plainScores(h, want);
            for (int i = 0; i < 24; ++i)
                ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof got[i]), 0)
                    << (wide ? "AVX-512" : "baseline") << " score " << i << ": " << got[i] << " against " << want[i];
        }
    }
}

// Right at the thresholds the detector decides as the plain sums do: the
// mixes between a histogram on each side of a threshold are bisected down to
// two neighbouring weights where the plain decision flips, and the detector
// must flip at the same place (C against G major for the 0.05 lead; a weak
// and a fair C major for the 0.55 correlation).
TEST(KeyDetect, DecidesAtEveryThresholdExactlyAsThePlainSums) {
    const Hist weak = {11.18, 5.967, 1.0, 5.272, 5.446, 4.78, 8.949, 8.773, 1.706, 7.349, 5.663, 2.86};
    const Hist fair = {11.207, 5.808, 1.0, 5.131, 5.435, 4.76, 8.762, 8.763, 1.624, 7.261, 5.512, 2.792};
    struct Case {
        Hist a, b;  // mix(w, a, b): w = 0 decides one way, w = 1 the other
        const char* what;
    };
    const Case kCases[] = {
        {kMajor, rotated(kMajor, 7), "lead over G major"},
        {fair, weak, "correlation of 0.55"},
        {rotated(kMinor, 9), rotated(kMinor, 2), "lead of A minor over D minor"},
    };
    for (const Case& c : kCases) {
        double lo = 0.0, hi = 1.0;
        const int atLo = plainDecision(mix(lo, c.a, c.b));
        ASSERT_NE(atLo, plainDecision(mix(hi, c.a, c.b))) << c.what;
        for (int i = 0; i < 200 && std::nextafter(lo, hi) < hi; ++i) {
            const double mid = 0.5 * (lo + hi);
            (plainDecision(mix(mid, c.a, c.b)) == atLo ? lo : hi) = mid;
        }
        for (const double w : {lo, hi}) {
            const Hist h = mix(w, c.a, c.b);
            EXPECT_EQ(detect(h), plainDecision(h)) << c.what << " at weight " << w;
        }
    }
}

// The choice from the scores is the plain one for scores of every kind: ties
// for the best (the lower index wins) anywhere, a runner-up that is the
// relative key, leads and correlations right at the thresholds, zeros of
// both signs, infinities, and NaN scores anywhere.
TEST(KeyDetect, ChoosesFromTheScoresAsThePlainDecision) {
    std::mt19937 random(23);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> index(0, 23);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Kind {
        const char* what;
        double special[3];  // values copied onto a few random scores
    };
    const Kind kinds[] = {
        {"plain", {0.3, -0.2, 0.1}},   {"ties", {0.9, 0.9, 0.9}},
        {"lead at 0.05", {0.8, 0.75, 0.8}}, {"score at 0.55", {0.55, 0.5, 0.55}},
        {"zeros", {0.0, -0.0, 0.0}},  {"infinities", {inf, -inf, inf}},
        {"NaN", {nan, 0.7, nan}},
    };
    for (const Kind& kind : kinds) {
        for (int round = 0; round < 2000; ++round) {
            double r[24];
            for (double& v : r) v = unit(random);
            if (round % 3 == 0)
                for (double& v : r) v *= 0.5;  // all below the best of the specials
            for (int j = 0; j < 3; ++j) {
                if (round % 4 == 3 && kind.special[j] != kind.special[j]) r[0] = nan;  // a NaN first score too
                r[index(random)] = kind.special[j];
            }
            // Sometimes the best key's relative as the runner-up.
            if (round % 5 == 0) {
                const int best = index(random);
                const int relative = best < 12 ? 12 + (best + 9) % 12 : (best - 12 + 3) % 12;
                r[best] = 0.95;
                r[relative] = 0.94;
            }
            ASSERT_EQ(key_detect::choose(r), plainChoice(r)) << kind.what << ", round " << round;
        }
    }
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
