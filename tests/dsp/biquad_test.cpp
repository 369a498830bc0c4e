#include "dsp/biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "tests/support/signal.h"

namespace {

using qmtest::kPi;

// |H(e^jw)| in dB from the coefficients.
double analyticDb(const qm::BQ& f, double freqHz, double fs) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * freqHz / fs);
    const std::complex<double> z2 = z1 * z1;
    const auto h = (f.b0 + f.b1 * z1 + f.b2 * z2) / (1.0 + f.a1 * z1 + f.a2 * z2);
    return qmtest::toDb(std::abs(h));
}

// Impulse response, long enough for the slowest section here to die out.
std::vector<double> impulseResponse(qm::BQ f, int channel, size_t n = 1 << 16) {
    f.clear();
    std::vector<double> ir(n);
    for (size_t i = 0; i < n; ++i) ir[i] = f.step(i == 0 ? 1.0 : 0.0, channel);
    return ir;
}

double measuredDb(const qm::BQ& f, double freqHz, double fs, int channel = 0) {
    return qmtest::toDb(qmtest::dtftMagnitude(impulseResponse(f, channel), freqHz, fs));
}

struct Design {
    const char* type;
    double freq, gain, q;
    double probeHz;     // an anchor frequency
    double expectedDb;  // what the design promises there
};

// Anchors a reader knows, for every type, at 48 kHz.
const Design kAnchors[] = {
    {"bell", 1000.0, 6.0, 1.0, 1000.0, 6.0},        // gain at the centre
    {"bell", 3000.0, -9.0, 2.0, 3000.0, -9.0},
    {"ls", 200.0, 6.0, 0.7071, 20.0, 6.0},          // low plateau
    {"ls", 200.0, 6.0, 0.7071, 10000.0, 0.0},
    {"hs", 5000.0, 6.6059, 0.4936, 20000.0, 6.55},  // high plateau (not fully reached below Nyquist)
    {"hs", 5000.0, 6.0, 0.7071, 50.0, 0.0},
    {"hp", 1000.0, 0.0, 0.70710678, 1000.0, -3.0103},  // Butterworth corner
    {"lp", 1000.0, 0.0, 0.70710678, 1000.0, -3.0103},
    {"hp", 1000.0, 0.0, 0.70710678, 12000.0, 0.0},     // passband
    {"lp", 1000.0, 0.0, 0.70710678, 30.0, 0.0},
    {"bp", 2000.0, 0.0, 1.141, 2000.0, 0.0},           // 0 dB peak
    {"hp1", 500.0, 0.0, 0.7071, 500.0, -3.0103},       // first-order corner
    {"lp1", 500.0, 0.0, 0.7071, 500.0, -3.0103},
    {"lp1", 500.0, 0.0, 0.7071, 5.0, 0.0},
};

TEST(Biquad, MeasuredResponseMatchesDesignAnchorsAndAnalyticCurve) {
    const double fs = 48000.0;
    for (const auto& d : kAnchors) {
        SCOPED_TRACE(std::string(d.type) + " @ " + std::to_string(d.freq));
        qm::BQ f;
        f.set(d.type, fs, d.freq, d.gain, d.q);
        const double tol = std::string(d.type) == "hs" && d.probeHz > 15000.0 ? 0.1 : 0.02;
        EXPECT_NEAR(measuredDb(f, d.probeHz, fs), d.expectedDb, tol);
        // The whole curve, not only the anchor, follows the coefficients.
        for (double hz : {40.0, 150.0, 700.0, 2500.0, 9000.0, 18000.0})
            EXPECT_NEAR(measuredDb(f, hz, fs, 1), analyticDb(f, hz, fs), 1e-6);
    }
}

TEST(Biquad, FrequencyIsLimitedTo047FsThenTo10Hz) {
    qm::BQ clamped, reference;
    clamped.set("bell", 22050.0, 14780.7599, 3.5613, 0.3691);
    reference.set("bell", 22050.0, 10363.5, 3.5613, 0.3691);
    EXPECT_DOUBLE_EQ(clamped.b0, reference.b0);
    EXPECT_DOUBLE_EQ(clamped.a1, reference.a1);
    EXPECT_DOUBLE_EQ(clamped.a2, reference.a2);

    qm::BQ low, ten;
    low.set("hp", 48000.0, 2.0, 0.0, 0.7071);
    ten.set("hp", 48000.0, 10.0, 0.0, 0.7071);
    EXPECT_DOUBLE_EQ(low.b0, ten.b0);
    EXPECT_DOUBLE_EQ(low.a1, ten.a1);
}

TEST(Biquad, ZeroGainShapesAreUnitAndFirstOrderIgnoresGainAndQ) {
    for (const char* type : {"bell", "ls", "hs"}) {
        qm::BQ f;
        f.set(type, 44100.0, 1234.0, 0.0, 0.9);
        EXPECT_NEAR(f.b1, f.a1, 1e-15) << type;
        EXPECT_NEAR(f.b2, f.a2, 1e-15) << type;
        EXPECT_NEAR(f.b0, 1.0, 1e-15) << type;
    }
    for (const char* type : {"hp1", "lp1"}) {
        qm::BQ a, b;
        a.set(type, 44100.0, 800.0, 0.0, 0.7071);
        b.set(type, 44100.0, 800.0, 12.0, 3.0);
        EXPECT_EQ(a.b0, b.b0);
        EXPECT_EQ(a.b1, b.b1);
        EXPECT_EQ(a.a1, b.a1);
        EXPECT_EQ(a.b2, 0.0);
        EXPECT_EQ(a.a2, 0.0);
    }
}

TEST(Biquad, UnknownTypesPassThrough) {
    for (const char* type : {"", "BELL", "bpx", "notch"}) {
        qm::BQ f;
        f.set("lp", 48000.0, 100.0, 0.0, 0.7);  // a designed section is reset to pass-through
        f.set(type, 48000.0, 1000.0, 6.0, 1.0);
        EXPECT_EQ(f.b0, 1.0) << type;
        EXPECT_EQ(f.b1, 0.0);
        EXPECT_EQ(f.b2, 0.0);
        EXPECT_EQ(f.a1, 0.0);
        EXPECT_EQ(f.a2, 0.0);
        EXPECT_EQ(f.step(0.25, 0), 0.25);
    }
}

TEST(Biquad, RedesignKeepsStateAndChannelsAreIndependent) {
    qm::BQ f;
    f.set("lp", 48000.0, 500.0, 0.0, 0.7071);
    for (int i = 0; i < 100; ++i) f.step(1.0, 0);
    const double z1 = f.z1[0], z2 = f.z2[0];
    EXPECT_NE(z1, 0.0);
    EXPECT_EQ(f.z1[1], 0.0);  // the right channel never ran
    f.set("lp", 48000.0, 2000.0, 0.0, 0.7071);
    EXPECT_EQ(f.z1[0], z1);
    EXPECT_EQ(f.z2[0], z2);
    // The new response applies from the next sample on: y = b0*x + z1.
    EXPECT_DOUBLE_EQ(f.step(1.0, 0), f.b0 + z1);
}

}  // namespace
