// qm::HallLfo: the hall's three slow modulation offsets, 11·sin(φ),
// 9·cos(0.73·φ) and 8·sin(1.19·φ) (samples at 48 kHz), for the phase φ that
// the hall advances by 0.55 Hz per second and wraps at 2π.
//
// Life cycle: `prepare` with the phase step (no allocation); `reset` makes
// the next `next` anchor; `next` runs once per sample on the render thread.
// Three library sine calls per sample cost more than the rest of the hall's
// modulation, so the oscillators turn by a fixed rotation per sample and are
// anchored to the exact library values every kAnchorEvery samples and on
// every phase wrap (where the two scaled phases jump). Between anchors the
// rotation drifts by a few units in the last place per sample: the offsets
// stay within 1e-13 of the amplitude of the exact values.
#pragma once

#include <cmath>

namespace qm {

struct HallLfo {
    static constexpr int kAnchorEvery = 64;  // samples between exact anchors

    // Rotation per sample of each oscillator: the phase step times 1, 0.73
    // and 1.19.
    void prepare(double phaseStep) {
        for (int i = 0; i < 3; ++i) {
            stepCos[i] = std::cos(kRatio[i] * phaseStep);
            stepSin[i] = std::sin(kRatio[i] * phaseStep);
        }
        reset();
    }

    void reset() { untilAnchor = 0; }

    // The three offsets for the phase just reached. wrapped: the phase has
    // just been brought back by 2π (the rotation cannot follow that jump).
    void next(double phase, bool wrapped, double& m0, double& m3, double& m6) {
        if (wrapped || untilAnchor <= 0) {
            for (int i = 0; i < 3; ++i) {
                s[i] = std::sin(kRatio[i] * phase);
                c[i] = std::cos(kRatio[i] * phase);
            }
            untilAnchor = kAnchorEvery;
        } else {
            for (int i = 0; i < 3; ++i) {
                const double s1 = s[i] * stepCos[i] + c[i] * stepSin[i];
                c[i] = c[i] * stepCos[i] - s[i] * stepSin[i];
                s[i] = s1;
            }
        }
        --untilAnchor;
        m0 = 11.0 * s[0];
        m3 = 9.0 * c[1];
        m6 = 8.0 * s[2];
    }

    static constexpr double kRatio[3] = {1.0, 0.73, 1.19};
    double s[3] = {0.0, 0.0, 0.0};  // sin of each scaled phase
    double c[3] = {1.0, 1.0, 1.0};  // cos of each scaled phase
    double stepCos[3] = {1.0, 1.0, 1.0};
    double stepSin[3] = {0.0, 0.0, 0.0};
    int untilAnchor = 0;  // samples left before the next exact anchor
};

}  // namespace qm
