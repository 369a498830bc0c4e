// A stereo pair of doubles in one vector register, for the per-sample code
// that runs the same arithmetic on the left and the right channel.
//
// Plain element-wise arithmetic (the compiler's vector extension, SSE2 on
// any x86-64, NEON on ARM): each lane rounds exactly as the scalar code
// does, so pair code gives bit-identical results to its one-channel form.
// Loads and stores go through memcpy and need no alignment.
#pragma once

#include <cstring>

namespace qm::simd {

typedef double Pair __attribute__((vector_size(16)));

inline Pair loadPair(const double* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storePair(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }

// The larger of each lane, as std::max(a, b) chooses it.
inline Pair maxPair(Pair a, Pair b) { return a < b ? b : a; }

}  // namespace qm::simd
