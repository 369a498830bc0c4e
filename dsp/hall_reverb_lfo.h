// qm::HallLfo: the hall's three slow modulation offsets, 11·sin(φ),
// 9·cos(0.73·φ) and 8·sin(1.19·φ) (samples at 48 kHz), for the phase φ that
// the hall advances by 0.55 Hz per second and wraps at 2π.
//
// Life cycle: `prepare` with the phase step (no allocation); `reset` makes
// the next sample anchor; `run` goes on the render thread, a run of samples
// at a time.
// Three library sine calls per sample cost more than the rest of the hall's
// modulation, so each oscillator is anchored to the exact library values
// every kAnchorEvery samples and on every phase wrap (where the two scaled
// phases jump), and k samples after an anchor it takes the anchor turned by
// k steps: sin(a + kδ) = sin a · cos kδ + cos a · sin kδ (and likewise the
// cosine), with cos kδ and sin kδ from tables made in `prepare`. Each value
// is a few units in the last place from the exact one (the offsets stay
// within 1e-13 of the amplitude of the exact values), nothing drifts between
// anchors, and no sample waits on the one before.
#pragma once

#include <cmath>


namespace qm {

struct HallLfo {
    static constexpr int kAnchorEvery = 64;  // samples between exact anchors

    // The tables of the turns by 0 .. kAnchorEvery - 1 phase steps of each
    // oscillator (the phase step times 1, 0.73 and 1.19).
    void prepare(double phaseStep) {
        for (int i = 0; i < 3; ++i) {
            for (int k = 0; k < kAnchorEvery; ++k) {
                turnCos[i][k] = std::cos(k * (kRatio[i] * phaseStep));
                turnSin[i][k] = std::sin(k * (kRatio[i] * phaseStep));
            }
        }
        reset();
    }

    void reset() { sinceAnchor = kAnchorEvery; }

    // n samples of the hall's modulation: before each sample phase advances
    // by phaseStep and is brought back by 2π once it exceeds 2π; m0, m3 and
    // m6 get the sample's offsets.
    void run(double& phase, double phaseStep, int n, double* m0, double* m3, double* m6) {
        constexpr double kTwoPi = 6.283185307179586;
        int k = sinceAnchor;
        double p = phase;
        for (int t = 0; t < n;) {
            p += phaseStep;
            const bool wrapped = p > kTwoPi;
            if (wrapped) p -= kTwoPi;
            if (wrapped || k >= kAnchorEvery) {
                for (int i = 0; i < 3; ++i) {
                    s[i] = std::sin(kRatio[i] * p);
                    c[i] = std::cos(kRatio[i] * p);
                }
                k = 0;
            }
            // This sample and the ones up to the next anchor or wrap share
            // the anchor: first the phase, then their offsets in one loop.
            const int begin = t, first = k;
            for (++t, ++k; t < n && k < kAnchorEvery && p + phaseStep <= kTwoPi; ++t, ++k) p += phaseStep;
            const double s0 = s[0], c0 = c[0], s1 = s[1], c1 = c[1], s2 = s[2], c2 = c[2];
            const double *cos0 = turnCos[0] + first, *sin0 = turnSin[0] + first;
            const double *cos1 = turnCos[1] + first, *sin1 = turnSin[1] + first;
            const double *cos2 = turnCos[2] + first, *sin2 = turnSin[2] + first;
            double *out0 = m0 + begin, *out3 = m3 + begin, *out6 = m6 + begin;
            for (int j = 0; j < t - begin; ++j) {
                out0[j] = 11.0 * (s0 * cos0[j] + c0 * sin0[j]);
                out3[j] = 9.0 * (c1 * cos1[j] - s1 * sin1[j]);
                out6[j] = 8.0 * (s2 * cos2[j] + c2 * sin2[j]);
            }
        }
        phase = p;
        sinceAnchor = k;
    }

    static constexpr double kRatio[3] = {1.0, 0.73, 1.19};
    double s[3] = {0.0, 0.0, 0.0};  // sin of each scaled phase at the last anchor
    double c[3] = {1.0, 1.0, 1.0};  // cos of each scaled phase at the last anchor
    double turnCos[3][kAnchorEvery] = {};  // cos kδ of each oscillator
    double turnSin[3][kAnchorEvery] = {};  // sin kδ
    int sinceAnchor = kAnchorEvery;  // samples since the last anchor (kAnchorEvery: one is due)
};

}  // namespace qm
