// qm::HallLfo: the hall's three slow modulation offsets, 11·sin(φ),
// 9·cos(0.73·φ) and 8·sin(1.19·φ) (samples at 48 kHz), for the phase φ that
// the hall advances by 0.55 Hz per second and wraps at 2π.
//
// Life cycle: `prepare` with the phase step (no allocation); `reset` makes
// the next sample anchor; `run` goes on the render thread, a run of samples
// at a time. `emitter` may be set to a vector form of `emit` (the hall's
// kernels give one) that gives the same values bit for bit.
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

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "dsp/simd_pair.h"


namespace qm {

struct HallLfo {
    static constexpr int kAnchorEvery = 128;  // samples between exact anchors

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
            // Far enough from 2π (a margin well above the rounding of 64
            // additions) the phase cannot wrap within the segment, and its
            // additions need no test.
            const int begin = t, first = k;
            int count = n - t < kAnchorEvery - k ? n - t : kAnchorEvery - k;
            if (p + count * phaseStep + 1e-12 <= kTwoPi) {
                p = afterSteps(p, phaseStep, count - 1);
            } else {
                int j = 1;
                for (; j < count && p + phaseStep <= kTwoPi; ++j) p += phaseStep;
                count = j;
            }
            t += count;
            k += count;
            emitter(*this, first, count, m0 + begin, m3 + begin, m6 + begin);
        }
        phase = p;
        sinceAnchor = k;
    }

    // p after `steps` additions of step (p > 0, step > 0), each rounded as
    // the additions one by one round it, without waiting on each in turn.
    // Within one binade [2^e, 2^(e+1)) every double is a multiple of its
    // ulp u, so unless step lies exactly halfway between two multiples of u
    // each addition adds the same D, step rounded to a multiple of u; k
    // additions then give p + k·D exactly (k·D and the sum are multiples of
    // u below 2^(e+1), so neither rounds). The additions that cross into
    // the next binade (or where step is such a tie) go one by one.
    static double afterSteps(double p, double step, int steps) {
        while (steps > 0) {
            const auto bits = std::bit_cast<uint64_t>(p);
            const uint64_t exponent = bits >> 52;  // p > 0: no sign bit
            if (exponent > 52) {
                const double u = std::bit_cast<double>((exponent - 52) << 52);   // ulp of p's binade
                const double top = std::bit_cast<double>((exponent + 1) << 52);  // the binade's end
                // step / u, exact: a product with the power of two 1 / u
                // (no division's latency).
                const double r = step * std::bit_cast<double>((2098 - exponent) << 52);
                if (r < 4503599627370496.0) {  // 2^52: the multiple fits an integer exactly
                    const double whole = static_cast<double>(static_cast<int64_t>(r));
                    const double part = r - whole;  // exact
                    if (part != 0.5) {
                        const double d = (part < 0.5 ? whole : whole + 1.0) * u;
                        // Mostly all the steps stay well inside the binade:
                        // the test is exact and spares the division. (With
                        // the multiple under 2^45 and at most 254 steps the
                        // product is an exact multiple of u under 2^53 u;
                        // p plus it is then exact wherever it stays below
                        // top, and rounds to top or above where it does not.)
                        // Otherwise two steps of margin below the binade's
                        // end: every sum stays in it, whatever the division's
                        // rounding. Any split of the steps gives the same p.
                        const bool inside = r < 35184372088832.0 && steps <= 254 && p + (steps + 2) * d < top;
                        const int room = inside ? steps : static_cast<int>(std::min((top - p) / d, 1e9)) - 2;
                        const int k = std::min(room, steps);
                        if (k > 0) {
                            p += k * d;
                            steps -= k;
                            continue;
                        }
                    }
                }
            }
            p += step;  // one addition as it stands
            --steps;
        }
        return p;
    }

    // count offsets from the anchor, turned by first, first + 1, ... steps;
    // two samples to a pair.
    void emit(int first, int count, double* out0, double* out3, double* out6) const {
        const simd::Pair s0 = both(s[0]), c0 = both(c[0]), s1 = both(s[1]), c1 = both(c[1]);
        const simd::Pair s2 = both(s[2]), c2 = both(c[2]);
        const double *cos0 = turnCos[0] + first, *sin0 = turnSin[0] + first;
        const double *cos1 = turnCos[1] + first, *sin1 = turnSin[1] + first;
        const double *cos2 = turnCos[2] + first, *sin2 = turnSin[2] + first;
        int j = 0;
        for (; j + 1 < count; j += 2) {
            using simd::loadPair;
            simd::storePair(out0 + j, 11.0 * (s0 * loadPair(cos0 + j) + c0 * loadPair(sin0 + j)));
            simd::storePair(out3 + j, 9.0 * (c1 * loadPair(cos1 + j) - s1 * loadPair(sin1 + j)));
            simd::storePair(out6 + j, 8.0 * (s2 * loadPair(cos2 + j) + c2 * loadPair(sin2 + j)));
        }
        if (j < count) {
            out0[j] = 11.0 * (s[0] * cos0[j] + c[0] * sin0[j]);
            out3[j] = 9.0 * (c[1] * cos1[j] - s[1] * sin1[j]);
            out6[j] = 8.0 * (s[2] * cos2[j] + c[2] * sin2[j]);
        }
    }

    static simd::Pair both(double v) { return simd::Pair{v, v}; }

    // `emit` as the function `emitter` points to by default.
    static void emitPortable(const HallLfo& lfo, int first, int count, double* out0, double* out3, double* out6) {
        lfo.emit(first, count, out0, out3, out6);
    }

    static constexpr double kRatio[3] = {1.0, 0.73, 1.19};
    double s[3] = {0.0, 0.0, 0.0};  // sin of each scaled phase at the last anchor
    double c[3] = {1.0, 1.0, 1.0};  // cos of each scaled phase at the last anchor
    double turnCos[3][kAnchorEvery] = {};  // cos kδ of each oscillator
    double turnSin[3][kAnchorEvery] = {};  // sin kδ
    int sinceAnchor = kAnchorEvery;  // samples since the last anchor (kAnchorEvery: one is due)
    // What `run` calls for each stretch of offsets: `emit` or a vector form of it.
    void (*emitter)(const HallLfo&, int first, int count, double* out0, double* out3, double* out6) = emitPortable;
};

}  // namespace qm
