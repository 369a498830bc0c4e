// qm::Stereo: the working pair (left, right) of doubles in one 16-byte vector
// register (the signal path's simd::Pair), and what the chain and its space
// effects do with it: biquad sections on both channels at once, |v|, max.
//
// Header-only, no state, nothing allocates. The one binary uses SSE2 on
// every x86-64 (NEON on AArch64, plain scalar code elsewhere) with no
// dispatch. Each lane does exactly the operations of the scalar code in the
// same order, so a stage run on a Stereo gives bit-identical results to its
// per-channel loop: keep it that way (no reassociation, no fused
// multiply-add, which baseline x86-64 lacks).
#pragma once

#include <cstring>

#include "dsp/biquad.h"
#include "dsp/simd_pair.h"

namespace qm {

using Stereo = simd::Pair;

inline Stereo loadStereo(const double* p) { return simd::loadPair(p); }

inline void storeStereo(double* p, Stereo v) { simd::storePair(p, v); }

// The pair at p read as two scalars: for a pair just written by scalar
// stores, which one 16-byte load could not take from the store buffer (it
// would wait for both stores to reach the cache).
inline Stereo gatherStereo(const double* p) {
    double left = p[0];
#if defined(__x86_64__) || defined(__i386__)
    __asm__("" : "+x"(left));  // an opaque value: the compiler cannot merge the two loads
#endif
    return Stereo{left, p[1]};
}

inline Stereo both(double v) { return Stereo{v, v}; }

// |v| per lane: clears the sign bits, as std::abs does.
inline Stereo absStereo(Stereo v) {
    using Bits = long long __attribute__((vector_size(16)));
    Bits b;
    std::memcpy(&b, &v, sizeof b);
    b &= Bits{0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
    Stereo r;
    std::memcpy(&r, &b, sizeof r);
    return r;
}

// std::max(a, b) per lane.
inline Stereo maxStereo(Stereo a, Stereo b) { return simd::maxPair(a, b); }

// A BQ section's coefficients and stereo state held in registers for a run
// of samples: `step` is BQ::step on each lane, without the state's trip
// through memory on every sample. `save` writes the state back.
struct StereoSection {
    explicit StereoSection(const BQ& f)
        : b0(f.b0), b1(f.b1), b2(f.b2), a1(f.a1), a2(f.a2), z1(loadStereo(f.z1)), z2(loadStereo(f.z2)) {}

    Stereo step(Stereo x) {
        const Stereo y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void save(BQ& f) const {
        storeStereo(f.z1, z1);
        storeStereo(f.z2, z2);
    }

    double b0, b1, b2, a1, a2;
    Stereo z1, z2;
};

}  // namespace qm
