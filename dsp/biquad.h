// qm::BQ: the signal path's one filter building block, a second-order IIR
// section with stereo state, designed from a type string.
//
// Life cycle: `set` designs the coefficients (prepare-time only: it calls the
// trigonometric library); `clear` zeroes the state; `step` runs one sample of
// one channel. Nothing allocates; nothing fails.
#pragma once

namespace qm {

struct BQ {
    // Coefficients, already divided by a0. A new section passes its input.
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;
    // Transposed direct form II state, [0] = left, [1] = right.
    double z1[2] = {0.0, 0.0};
    double z2[2] = {0.0, 0.0};

    // Types (exact, case-sensitive): "hp1", "lp1" (first order, bilinear with
    // pre-warped K = tan(w0/2)), "hp", "lp", "bp" (0 dB peak), "bell", "ls",
    // "hs" (RBJ audio-EQ cookbook, shelves with the Q form of alpha). Any other
    // string gives a pass-through. The frequency is limited to 0.47 * fs, then
    // to at least 10 Hz. Only the coefficients change; the state is kept.
    void set(const char* type, double sampleRate, double freqHz, double gainDb, double Q);

    void clear() { z1[0] = z1[1] = z2[0] = z2[1] = 0.0; }

    // One sample x of channel c (0 = left, 1 = right).
    double step(double x, int c) {
        const double y = b0 * x + z1[c];
        z1[c] = b1 * x - a1 * y + z2[c];
        z2[c] = b2 * x - a2 * y;
        return y;
    }
};

}  // namespace qm
