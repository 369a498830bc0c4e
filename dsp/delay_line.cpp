/*
 * Sizes and zeroes the stereo ring; allocate must run before any push, since the vectors start
 * empty.
 */
#include "dsp/delay_line.h"

#include <algorithm>

namespace qm {

void DelayLine::allocate(int32_t longestDelay, int32_t margin) {
    // Summed in 64 bits so it cannot overflow; 40 + 4 wants 44, giving n = 64, mask 63.
    const int64_t wanted = std::max<int64_t>(1, int64_t{longestDelay} + margin);
    int64_t n = 1;
    while (n < wanted) n <<= 1;
    left.assign(static_cast<size_t>(n), 0.0);
    right.assign(static_cast<size_t>(n), 0.0);
    mask = static_cast<int32_t>(n - 1);
    write = 0;
}

// Keeps size and mask, so no new allocate is needed.
void DelayLine::clear() {
    std::fill(left.begin(), left.end(), 0.0);
    std::fill(right.begin(), right.end(), 0.0);
    write = 0;
}

}  // namespace qm
