/*
 * Drives one oversampling lane, sample by sample, with a shaping function applied inside it. An
 * identity shape exposes the filters alone, through their impulse response, constant level and
 * passband gain; a cubic shape then tests how well they suppress aliases. The comparisons allow
 * for the 40-sample delay and skip the start-up.
 */
#include "dsp/glue_oversampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/signal.h"

namespace {

struct Identity {
    double operator()(double y) const { return y; }
};

// Runs a fresh lane over `in` with the given shaping.
template <class Shape>
std::vector<double> runLane(const std::vector<double>& in, const Shape& shape) {
    hsg::osPoly();
    hsg::OsLane lane;
    std::vector<double> out(in.size());
    for (size_t i = 0; i < in.size(); ++i) out[i] = lane.step(in[i], shape);
    return out;
}

TEST(GlueOversampling, IdentityImpulseIsASymmetricPulseFortySamplesLateWithUnitArea) {
    std::vector<double> in(200, 0.0);
    in[0] = 1.0;
    const auto out = runLane(in, Identity{});

    // The centre and its two neighbours sum to about 1.027, so the remaining samples must total
    // about -0.027 to give unit area.
    EXPECT_NEAR(out[40], 0.972, 0.001);
    EXPECT_NEAR(out[39], 0.0276, 0.0005);
    EXPECT_NEAR(out[41], 0.0276, 0.0005);
    double area = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        area += out[i];
        EXPECT_LE(std::abs(out[i]), out[40]) << i;
        if (i <= 40) {
            EXPECT_NEAR(out[40 - i], out[40 + i], 1e-15) << i;
        }
        if (i > 80) {
            EXPECT_EQ(out[i], 0.0) << "the round trip spans 81 samples";
        }
    }
    EXPECT_NEAR(area, 1.0, 1e-9);
}

TEST(GlueOversampling, ConstantInputComesOutUnchanged) {
    for (const double level : {1.0, -0.37, 1e-6}) {
        const auto out = runLane(std::vector<double>(300, level), Identity{});
        // Dividing by the level makes the tolerance relative, so 1e-6 is held as tightly as 1.0.
        for (size_t i = 81; i < out.size(); ++i) ASSERT_NEAR(out[i] / level, 1.0, 1e-9) << level << " at " << i;
    }
}

TEST(GlueOversampling, PassbandIsFlatAndSaturationHarmonicsDoNotFoldBack) {
    const double fs = 48000.0;
    // Identity round trip: flat through the vocal range.
    for (const double f : {100.0, 1000.0, 8000.0, 16000.0}) {
        const auto in = qmtest::sine(f, fs, 4800, 0.5);
        const auto out = runLane(in, Identity{});
        // The input window starts and ends 40 samples earlier, so both levels cover the same
        // stretch of the sine.
        const double gainDb = qmtest::toDb(qmtest::rms(out, 200, out.size()) / qmtest::rms(in, 160, in.size() - 40));
        EXPECT_NEAR(gainDb, 0.0, 0.01) << f << " Hz";
    }
    // A cubic on a 15 kHz tone makes 45 kHz, which without oversampling
    // would fold back to 3 kHz; the decimator must remove it.
    const auto in = qmtest::sine(15000.0, fs, 9600, 0.5);
    // The cube of a sine holds its third harmonic at a third of the fundamental, so an unfiltered
    // alias would sit near -9.5 dB, far above the -90 dB limit.
    const auto out = runLane(in, [](double y) { return y * y * y; });
    const std::vector<double> tail(out.begin() + 200, out.end());
    const double fundamental = qmtest::dtftMagnitude(tail, 15000.0, fs);
    const double alias = qmtest::dtftMagnitude(tail, 3000.0, fs);
    EXPECT_LT(qmtest::toDb(alias / fundamental), -90.0);
}

}  // namespace
