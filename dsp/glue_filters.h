// The glue's filter primitives: the one-pole used by all three band splits
// and the residue filters, and the high-pass biquad of the detector's high
// band.
//
// Coefficients are designed in the glue's prepare; the per-sample steps act
// on state owned by the caller, one channel at a time, and never fail.
#pragma once

#include "dsp/simd_pair.h"

namespace hsg {

using qm::simd::Pair;

// Gain G = g / (1 + g), g = tan(pi f / fs), of the trapezoidal (zero-delay
// feedback) one-pole; its corner is exact at f after the bilinear warp.
double onePoleGain(double cutoffHz, double sampleRate);

// One-pole low-pass on state s: v = (x - s) G, y = s + v, s = y + v.
inline double onePoleLp(double& s, double x, double G) {
    const double v = (x - s) * G;
    const double y = s + v;
    s = y + v;
    return y;
}

// The complementary high-pass: x minus the low-pass, so the pair sums to x.
inline double onePoleHp(double& s, double x, double G) { return x - onePoleLp(s, x, G); }

// The same on both channels at once: s points at the {left, right} states.
inline Pair onePoleLp(double* s, Pair x, double G) {
    const Pair state = qm::simd::loadPair(s);
    const Pair v = (x - state) * G;
    const Pair y = state + v;
    qm::simd::storePair(s, y + v);
    return y;
}

inline Pair onePoleHp(double* s, Pair x, double G) { return x - onePoleLp(s, x, G); }

// RBJ cookbook high-pass, normalised by a0, run in transposed direct form II
// on caller-owned state (z1, z2).
struct GlueHighPass {
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;

    // alphaDivisor is 2Q: alpha = sin(w0) / alphaDivisor.
    void design(double sampleRate, double cutoffHz, double alphaDivisor);

    double step(double x, double& z1, double& z2) const {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    // Both channels: z1 and z2 point at {left, right} states.
    Pair step(Pair x, double* z1, double* z2) const {
        const Pair y = b0 * x + qm::simd::loadPair(z1);
        qm::simd::storePair(z1, b1 * x - a1 * y + qm::simd::loadPair(z2));
        qm::simd::storePair(z2, b2 * x - a2 * y);
        return y;
    }
};

}  // namespace hsg
