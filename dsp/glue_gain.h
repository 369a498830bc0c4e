// The glue's per-band gain law: the nine-row table that the one glue amount
// moves through, the soft-knee gain computer, and the split of each band's
// factor between the saturator's input and output.
//
// Pure functions of their arguments, called per sample by hsg::Glue::step;
// nothing here holds state, allocates or fails.
#pragma once

#include <cmath>

namespace hsg {

// Bands: 0 low, 1 mid, 2 high. Rows: glue amounts 0, 1/8, ... 1.
constexpr int kGlueBands = 3;
constexpr int kGlueRows = 9;

// Wet share of the compressed copy. Above 1 (last row) the wet part is added
// with more than unit weight and the dry band is subtracted.
inline constexpr double kChMixT[kGlueRows][kGlueBands] = {
    {0, 0, 0},
    {0.1417, 0.1452, 0.1525},
    {0.2949, 0.2849, 0.2758},
    {0.4493, 0.422, 0.3748},
    {0.6175, 0.5549, 0.4566},
    {0.6953, 0.6902, 0.6341},
    {0.7821, 0.8238, 0.8154},
    {0.8598, 0.9623, 0.9999},
    {0.9477, 1.0948, 1.1798},
};

// Threshold offset, dB (added to the band's threshold).
inline constexpr double kChDT[kGlueRows][kGlueBands] = {
    {8.26, -0.89, -1.78},
    {8.26, -0.89, -1.78},
    {3.35, -0.84, -2.42},
    {4.94, -1.05, -3.08},
    {1.6, -1.14, -3.85},
    {2.21, -0.71, -2.24},
    {0.6, -0.38, -1.22},
    {0.95, -0.17, -0.47},
    {0, 0, 0},
};

// Saturation drive; at most 0.001 means the saturator is off.
inline constexpr double kChK[kGlueRows][kGlueBands] = {
    {0, 0, 0},
    {0.932, 0.927, 0.537},
    {1.144, 1.364, 0.84},
    {1.496, 1.714, 1.13},
    {1.51, 2.075, 1.44},
    {1.644, 2.092, 1.484},
    {1.503, 2.149, 1.493},
    {1.621, 2.184, 1.552},
    {1.512, 2.228, 1.55},
};

// Per band: makeup gain dB, threshold dB, knee width dB, slope (1 - 1/ratio).
enum GlueCurve { kMakeupDb = 0, kThresholdDb = 1, kKneeDb = 2, kSlope = 3 };
inline constexpr double kChC[kGlueBands][4] = {
    {3.983, -14.916, 28.132, 0.2895},
    {6.019, -23.697, 31.205, 0.6236},
    {2.336, -13.85, 12.311, 0.8942},
};

// One interpolated row of the table.
struct GlueRow {
    double mix[kGlueBands];
    double dT[kGlueBands];
    double K[kGlueBands];
};

// The row for a glue amount in [0, 1]: linear between the two nearest rows.
// The row index stays within 0..7 for any amount (NaN gives row 0).
inline GlueRow glueRow(double amount) {
    const double t = 8.0 * amount;
    const int l = (t >= 1.0) ? (t < 7.0 ? static_cast<int>(t) : 7) : 0;
    const double h = t - l;
    GlueRow row;
    for (int b = 0; b < kGlueBands; ++b) {
        row.mix[b] = (1.0 - h) * kChMixT[l][b] + h * kChMixT[l + 1][b];
        row.dT[b] = (1.0 - h) * kChDT[l][b] + h * kChDT[l + 1][b];
        row.K[b] = (1.0 - h) * kChK[l][b] + h * kChK[l + 1][b];
    }
    return row;
}

// Gain reduction in dB (>= 0) of band b for a detector envelope (linear
// peak) with threshold offset dT. Subtracting 3.0103 dB (10 log10 2) reads
// the peak envelope as the RMS level of a sine of that peak. The knee is
// quadratic over its whole width, centred on the threshold.
inline double glueReductionDb(int b, double envelope, double dT) {
    const double knee = kChC[b][kKneeDb];
    const double slope = kChC[b][kSlope];
    const double over = 20.0 * std::log10(envelope + 1e-12) - 3.0103 - kChC[b][kThresholdDb] - dT;
    if (over <= -0.5 * knee) return 0.0;
    if (over >= 0.5 * knee) return slope * over;
    const double d = over + 0.5 * knee;
    return slope * d * d / (2.0 * knee);
}

// The band's overall factor: a compressed copy (with makeup) mixed in
// parallel with the dry band, expressed as one gain.
inline double glueBandFactor(int b, double reductionDb, double mix) {
    constexpr double kLn10Over20 = 0.11512925464970229;
    return std::exp(kLn10Over20 * (kChC[b][kMakeupDb] - reductionDb)) * mix + (1.0 - mix);
}

// Splits the band factor Gb into the gain before the saturator (pre) and
// after it (post), with pre * post = Gb: the low band takes it all before
// (post = 1); the mid and high bands take Gb^0.75 before and Gb^0.25 after.
// A factor at or below zero (mix above 1 with a very deep reduction) is
// split by its magnitude with the sign kept on pre, so the product is still
// Gb, both parts stay finite, and the split is continuous through zero.
inline void glueSplitFactor(int b, double Gb, double& pre, double& post) {
    if (b == 0) {
        pre = Gb;
        post = 1.0;
        return;
    }
    const double quarter = std::sqrt(std::sqrt(std::fabs(Gb)));
    post = quarter;
    pre = std::copysign(quarter * quarter * quarter, Gb);
}

}  // namespace hsg
