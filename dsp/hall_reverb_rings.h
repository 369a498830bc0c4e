// Ring helpers of qm::HallReverb for a run of samples at a time: moving a
// position on, splitting a run's cells at the ring's wrap, and the modulated
// lines' interpolated reads.
//
// Life cycle: stateless functions called from the hall's render-thread
// passes; nothing allocates, locks or fails.
#pragma once

#include <algorithm>
#include <cstdint>

namespace qm::hall_rings {

// pos moved on by n (0 <= n <= size) in a ring of size cells.
inline int32_t advance(int32_t pos, int32_t size, int n) { return pos + n >= size ? pos + n - size : pos + n; }

// n consecutive cells of a ring from pos (n <= size) as one or two
// contiguous pieces: body(ring index, index in the run, count).
template <class Body>
inline void forPieces(int32_t pos, int32_t size, int n, Body body) {
    const int head = std::min(n, size - pos);
    body(pos, 0, head);
    if (head < n) body(0, head, n - head);
}

// n values of a modulated line, one per sample of a run, by linear
// interpolation: sample t reads length + offset[t] · r samples (fractional,
// 1 <= delay < size - 1) behind the write position of that sample, write + t
// in the ring of size cells. The ring holds a copy of its cell 0 at index
// size, so the second tap needs no wrap. deepest: the largest |offset[t]| · r
// (a bound, in samples at the ring's rate).
void readModulated(const double* ring, int32_t write, int32_t size, double length, const double* offset, double r,
                   double deepest, int n, double* out);

}  // namespace qm::hall_rings
