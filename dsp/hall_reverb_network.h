// The hall's feedback network over one run of samples: the two-band decay of
// the eight line outputs, the wet pair they give before the dark EQ, and the
// Hadamard feedback written back into the lines, as a portable kernel and an
// AVX-512 one that gives the same results bit for bit.
//
// Life cycle: stateless functions; the hall chooses one in `prepare` and
// calls it from its render-thread passes. Nothing allocates, locks or fails.
#pragma once

#include <cstdint>

#include "dsp/simd_dispatch.h"

namespace qm::hall_network {

constexpr int kLines = 8;

// One run of n samples (n >= 1) through the network.
struct Run {
    const double* lineOut[kLines];  // each line's n outputs, in sample order
    double* lineIn[kLines];         // where each line's n feedback values go
    const double* netL;             // n network inputs from the diffusers, left
    const double* netR;             // ... and right
    const double* earlyL;           // n early reflections, left
    const double* earlyR;           // ... and right
    double* wetPairs;               // out: n (left, right) wet pairs before the EQ
    int n;
};

// The decay's constants and its state, all per line.
struct Decay {
    double* damped;              // one-pole low-pass state of each line's output (in and out)
    const double* gainHigh;      // per-pass gain above the split
    const double* gainLowExtra;  // gainLow - gainHigh
    double dampCoef;             // one-pole coefficient of the split
};

// Per sample and line: lp = lp·c + (1 - c)·d, y = gainHigh·d + gainLowExtra·lp;
// wet = 0.5·((y0 + y2 - y4 + y6), (y1 - y3 + y5 + y7)) + 0.16·early; each
// line's feedback is its row of H8·y/√8 plus ±eL or ±eR. Lines never read
// what the run writes (the caller's run limit), so lineIn may be lineOut.
void runPortable(const Run& run, const Decay& decay);

// The best kernel of `level` (the AVX-512 one needs Level::Avx512 and an
// x86-64 build; below that the portable one).
using Kernel = void (*)(const Run&, const Decay&);
Kernel kernelFor(simd::Level level);

// This processor's level, probed once (thread-safe).
simd::Level probedLevel();

}  // namespace qm::hall_network
