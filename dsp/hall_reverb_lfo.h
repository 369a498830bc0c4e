// qm::HallLfo: the hall's three slow modulation offsets, 11·sin(φ),
// 9·cos(0.73·φ) and 8·sin(1.19·φ) (samples at 48 kHz), for the phase φ that
// the hall advances by 0.55 Hz per second and wraps at 2π.
//
// Life cycle: `prepare` with the phase step (no allocation); `reset` makes
// the next sample anchor; `run` goes on the render thread, a run of samples
// at a time.
// Three library sine calls per sample cost more than the rest of the hall's
// modulation, so the oscillators turn by a fixed rotation per sample and are
// anchored to the exact library values every kAnchorEvery samples and on
// every phase wrap (where the two scaled phases jump). Between anchors the
// rotation drifts by a few units in the last place per sample: the offsets
// stay within 1e-13 of the amplitude of the exact values.
#pragma once

#include <cmath>

#include "dsp/simd_pair.h"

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

    // n samples of the hall's modulation: before each sample phase advances
    // by phaseStep and is brought back by 2π once it exceeds 2π; m0, m3 and
    // m6 get the sample's offsets. The first two oscillators turn side by
    // side in one pair (each lane rounds as the scalar code would), and all
    // stay in registers through the run.
    void run(double& phase, double phaseStep, int n, double* m0, double* m3, double* m6) {
        constexpr double kTwoPi = 6.283185307179586;
        simd::Pair s01 = {s[0], s[1]}, c01 = {c[0], c[1]};
        double s2 = s[2], c2 = c[2];
        const simd::Pair stepCos01 = {stepCos[0], stepCos[1]}, stepSin01 = {stepSin[0], stepSin[1]};
        auto rotate = [&] {
            const simd::Pair s01Next = s01 * stepCos01 + c01 * stepSin01;
            c01 = c01 * stepCos01 - s01 * stepSin01;
            s01 = s01Next;
            const double s2Next = s2 * stepCos[2] + c2 * stepSin[2];
            c2 = c2 * stepCos[2] - s2 * stepSin[2];
            s2 = s2Next;
        };
        auto emit = [&](int t) {
            m0[t] = 11.0 * s01[0];
            m3[t] = 9.0 * c01[1];
            m6[t] = 8.0 * s2;
        };
        int left = untilAnchor;
        double p = phase;
        for (int t = 0; t < n;) {
            p += phaseStep;
            const bool wrapped = p > kTwoPi;
            if (wrapped) p -= kTwoPi;
            if (wrapped || left <= 0) {
                s01 = simd::Pair{std::sin(kRatio[0] * p), std::sin(kRatio[1] * p)};
                c01 = simd::Pair{std::cos(kRatio[0] * p), std::cos(kRatio[1] * p)};
                s2 = std::sin(kRatio[2] * p);
                c2 = std::cos(kRatio[2] * p);
                left = kAnchorEvery;
            } else {
                rotate();
            }
            --left;
            emit(t++);
            // The samples up to the next anchor only rotate, until the phase
            // would wrap: a loop with no library call keeps all in registers.
            const int rotateEnd = t + left < n ? t + left : n;
            for (; t < rotateEnd && p + phaseStep <= kTwoPi; ++t) {
                p += phaseStep;
                rotate();
                --left;
                emit(t);
            }
        }
        phase = p;
        untilAnchor = left;
        s[0] = s01[0];
        s[1] = s01[1];
        s[2] = s2;
        c[0] = c01[0];
        c[1] = c01[1];
        c[2] = c2;
    }

    static constexpr double kRatio[3] = {1.0, 0.73, 1.19};
    double s[3] = {0.0, 0.0, 0.0};  // sin of each scaled phase
    double c[3] = {1.0, 1.0, 1.0};  // cos of each scaled phase
    double stepCos[3] = {1.0, 1.0, 1.0};
    double stepSin[3] = {0.0, 0.0, 0.0};
    int untilAnchor = 0;  // samples left before the next exact anchor
};

}  // namespace qm
