// qm::DelayLine: the signal path's one ring buffer, a stereo ring of doubles
// whose size is a power of two so that every index wraps by masking.
//
// Life cycle: `allocate` (owners' prepare only) is the one call that
// allocates; `clear` zeroes both rings; `push` and the reads are two masked
// accesses per channel. Push then read D back gives a delay of exactly D.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm {

struct DelayLine {
    std::vector<double> left;
    std::vector<double> right;
    int32_t mask = 0;   // ring size - 1
    int32_t write = 0;  // index of the most recent write

    // Sizes both rings to the smallest power of two >= longestDelay + margin,
    // zero-filled. May throw std::bad_alloc.
    void allocate(int32_t longestDelay, int32_t margin);

    void clear();

    int32_t size() const { return mask + 1; }

    void push(double l, double r) {
        write = (write + 1) & mask;
        left[static_cast<std::size_t>(write)] = l;
        right[static_cast<std::size_t>(write)] = r;
    }

    // The pair pushed d samples ago; d = 0 is the pair just pushed. 0 <= d <= mask.
    double readLeft(int32_t d) const { return left[static_cast<std::size_t>((write - d) & mask)]; }
    double readRight(int32_t d) const { return right[static_cast<std::size_t>((write - d) & mask)]; }
};

}  // namespace qm
