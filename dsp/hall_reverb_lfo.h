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
    // m6 get the sample's offsets. The oscillators stay in registers through
    // the run.
    void run(double& phase, double phaseStep, int n, double* m0, double* m3, double* m6) {
        constexpr double kTwoPi = 6.283185307179586;
        // Each oscillator as the pair (sin, cos): one turn is
        // (s, c) · (C, C) + (c, s) · (S, -S), that is s·C + c·S and
        // c·C - s·S (a + (-b) is a - b, and a sign of -1 is exact).
        simd::Pair osc[3];
        simd::Pair turnCos[3], turnSin[3];
        for (int i = 0; i < 3; ++i) {
            osc[i] = simd::Pair{s[i], c[i]};
            turnCos[i] = simd::Pair{stepCos[i], stepCos[i]};
            turnSin[i] = simd::Pair{stepSin[i], -stepSin[i]};
        }
        auto rotate = [&] {
#pragma GCC unroll 3
            for (int i = 0; i < 3; ++i) {
                const simd::Pair swapped = __builtin_shufflevector(osc[i], osc[i], 1, 0);
                osc[i] = osc[i] * turnCos[i] + swapped * turnSin[i];
            }
        };
        auto emit = [&](int t) {
            m0[t] = 11.0 * osc[0][0];
            m3[t] = 9.0 * osc[1][1];
            m6[t] = 8.0 * osc[2][0];
        };
        int left = untilAnchor;
        double p = phase;
        for (int t = 0; t < n;) {
            p += phaseStep;
            const bool wrapped = p > kTwoPi;
            if (wrapped) p -= kTwoPi;
            if (wrapped || left <= 0) {
                for (int i = 0; i < 3; ++i) osc[i] = simd::Pair{std::sin(kRatio[i] * p), std::cos(kRatio[i] * p)};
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
        for (int i = 0; i < 3; ++i) {
            s[i] = osc[i][0];
            c[i] = osc[i][1];
        }
    }

    static constexpr double kRatio[3] = {1.0, 0.73, 1.19};
    double s[3] = {0.0, 0.0, 0.0};  // sin of each scaled phase
    double c[3] = {1.0, 1.0, 1.0};  // cos of each scaled phase
    double stepCos[3] = {1.0, 1.0, 1.0};
    double stepSin[3] = {0.0, 0.0, 0.0};
    int untilAnchor = 0;  // samples left before the next exact anchor
};

}  // namespace qm
