// The FX duck's run over n pairs, as Chain::runDuck gives it: one body
// compiled twice, for baseline x86-64 (chain_gate_duck.cpp) and with AVX-512
// encodings (chain_duck_avx512.cpp: three-operand forms and 32 vector
// registers, no fused multiply-add), so both give the same bits.
//
// The detector's serial recurrence in one pass, then the dB figures the law
// needs (in one vector call), the gain motion, and the gains of the run.
// The dB figure only shapes a gain that is continuous in it, where the
// vector logarithm's last-place rounding stays far inside 1e-12 relative.
//
// Header-only and included by those two files alone, after everything it
// uses; templates only (each compilation instantiates its own), no state of
// its own, nothing allocates, nothing fails.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/chain.h"
#include "dsp/chain_laws.h"

namespace qm::chain_duck {

using chain_laws::kEdgeMargin;
using chain_laws::peakOf;

// 10^(-29 / 20): the duck's detector level 5 dB under the knee's lower edge
// (-24 dBFS less 5 dB), below which its law asks for exactly 0 dB; with the
// margin, the duck needs no dB figure under it.
constexpr double kDuckQuietLevel = 0.03548133892335755 * (1.0 - kEdgeMargin);

// Whether the duck's gain motion stands still over a run whose targets are
// all L: one step gr c + (1 - c) L leaving gr as it is; then so does every
// step after it.
template <int Variant>
inline bool duckSettled(double gr, double target, double attack, double release) {
    const double c = gr > target ? attack : release;
    return gr * c + (1.0 - c) * target == gr;
}

// Variant only tells the two compilations apart.
template <int Variant>
inline void run(Chain& ch, const double* pairs, int n, const Chain::BlockCoefs& k, Chain::BlockMax& m, double* gain) {
    constexpr int kLimiterRun = Chain::kLimiterRun;
    if (n <= 0) return;
    // Above the level where k dB per dB reaches the floor the law gives the
    // floor exactly, and under its quiet range exactly 0 dB: neither needs
    // the dB figure. (The floor over the slope is 15.65 dB over -24 dBFS at
    // any amount; the knee ends 5 dB over it.)
    double floorLevel = std::numeric_limits<double>::infinity();
    if (k.duckOn && k.duckFloor / k.duckSlope >= 5.0)
        floorLevel = ch.duckFloorLevel.of(k.duckFloor / k.duckSlope - 24.0) * (1.0 + kEdgeMargin);

    // The detector: instant attack, 10 ms fall; the law's dB figures of the
    // levels in between, packed for one vector pass.
    double target[kLimiterRun];
    double packed[kLimiterRun];
    int which[kLimiterRun];
    double env = ch.duckEnv;
    int count = 0;
    int floors = 0;  // samples whose target is the floor
    for (int t = 0; t < n; ++t) {
        const double p = peakOf(pairs + 2 * t);
        env = env < p ? p : k.duckFall * env + (1.0 - k.duckFall) * p;
        target[t] = 0.0;
        if (!k.duckOn || env + 1e-20 < kDuckQuietLevel) continue;
        if (env + 1e-20 > floorLevel) {
            target[t] = k.duckFloor;
            ++floors;
        } else {
            packed[count] = env;
            which[count++] = t;
        }
    }
    ch.duckEnv = env;
    // Every target alike: all 0 dB, or all the floor.
    const bool sameTarget = count == 0 && (floors == 0 || floors == n);

    // The law: 0 dB more than 5 dB under -24 dBFS (the floor is <= 0 dB),
    // a quadratic knee over +-5 dB, then k dB per dB, never below the floor.
    ch.levels.levelsDb(packed, packed, count);
    for (int i = 0; i < count; ++i) {
        const double rel = packed[i] + 24.0;  // level relative to -24 dBFS
        double l;
        if (rel < -5.0)
            l = 0.0;
        else if (rel < 5.0)
            l = k.duckSlope * (rel + 5.0) * (rel + 5.0) / 20.0;
        else
            l = k.duckSlope * rel;
        target[which[i]] = std::max(l, k.duckFloor);
    }

    // Ballistics, 5 ms down and 130 ms back. The gains that duck are packed,
    // a gain that has settled (the same dB as the sample before) only once.
    double gr = ch.duckGr;
    if (sameTarget && duckSettled<Variant>(gr, target[0], k.duckAttack, k.duckRelease)) {
        // Settled: one gain for the whole run.
        double g = 1.0;
        if (k.duckOn && gr < -0.01) {
            ch.levels.gainsFromDb(&gr, &g, 1);
            m.duck = std::max(m.duck, static_cast<float>(-gr));
        }
        for (int t = 0; t < n; ++t) gain[t] = g;
        return;
    }
    int slot[kLimiterRun];  // each sample's gain in packed, or -1 for unity
    double lastGr = std::numeric_limits<double>::quiet_NaN();
    int lastSlot = -1;
    double deepest = 0.0;  // the lowest gr that ducks; its float is the meter's
    count = 0;
    for (int t = 0; t < n; ++t) {
        const double c = gr > target[t] ? k.duckAttack : k.duckRelease;
        gr = gr * c + (1.0 - c) * target[t];
        slot[t] = -1;
        if (k.duckOn && gr < -0.01) {
            if (gr != lastGr) {
                packed[count] = gr;
                lastGr = gr;
                lastSlot = count++;
            }
            slot[t] = lastSlot;
            deepest = std::min(deepest, gr);
        }
    }
    ch.duckGr = gr;
    // The float of -gr rises with -gr: the largest float is that of the
    // lowest gr.
    m.duck = std::max(m.duck, static_cast<float>(-deepest));
    ch.levels.gainsFromDb(packed, packed, count);
    for (int t = 0; t < n; ++t) gain[t] = slot[t] < 0 ? 1.0 : packed[slot[t]];
}

// The AVX-512 compilation; defined only where AVX-512 kernels are compiled
// (QM_SIMD_X86).
void runAvx512(Chain& ch, const double* pairs, int n, const Chain::BlockCoefs& k, Chain::BlockMax& m, double* gain);

}  // namespace qm::chain_duck
