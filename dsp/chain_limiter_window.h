// The limiter's sliding minimum of target gains and its gain motion over a
// run, for chain_limiter_run.h: the monotonic ring of the targets that can
// still be a window's smallest, the window minima (one push at a time, for
// runs shorter than the window, or for the two-target window of the
// one-sample lookahead) and the gain's recurrence beside them.
//
// Header-only, included by chain_limiter_run.h alone; templates only (each
// compilation instantiates its own), no state of its own, nothing
// allocates, nothing fails. Every value is the one a sample at a time
// gives, bit for bit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "dsp/chain_true_peak.h"

namespace qm::chain_limiter {

// Variant, on every function here, only tells the two compilations apart.

// The sliding minimum's monotonic ring: from head to tail, the targets that
// can still be the smallest of a window, rising, each with the sample clock
// at which it entered. The stamps wrap after 2^31 samples; their ages are
// unsigned differences, correct across the wrap.
struct MinRing {
    double* gain;
    int32_t* stamp;
    uint32_t mask, head, tail, clock, window;
};

// One target after another: push, drop what it outranks, expire the head.
template <int Variant>
inline void slidingMinimumEach(MinRing& r, const double* target, double* minTarget, int n) {
    for (int t = 0; t < n; ++t) {
        const uint32_t stamp = r.clock++;
        while (r.tail != r.head) {
            const uint32_t before = (r.tail - 1u) & r.mask;
            if (r.gain[before] < target[t]) break;
            r.tail = before;
        }
        r.gain[r.tail] = target[t];
        r.stamp[r.tail] = static_cast<int32_t>(stamp);
        r.tail = (r.tail + 1u) & r.mask;
        while (r.head != r.tail && stamp - static_cast<uint32_t>(r.stamp[r.head]) >= r.window)
            r.head = (r.head + 1u) & r.mask;
        minTarget[t] = r.gain[r.head];
    }
}

// The first entry from head still in the window at the run's last sample:
// entries enter in clock order, so those that expire within the run lead.
template <int Variant>
inline uint32_t survivingHead(const MinRing& r, int n) {
    const auto last = static_cast<uint32_t>(n - 1);
    uint32_t head = r.head;
    while (head != r.tail && r.clock - static_cast<uint32_t>(r.stamp[head]) + last >= r.window) head = (head + 1u) & r.mask;
    return head;
}

// The first entry from `from` on, up to the tail, whose target is not below
// lowest. After a loud stretch the ring holds a rising entry for nearly
// every sample of the window, and a run shorter than the window keeps most
// of them: in the AVX-512 compilation eight entries a compare (the
// unbroken part of the ring from each), one at a time elsewhere. Both stop
// at the same entry.
template <int Variant>
inline uint32_t firstNotBelow(const MinRing& r, uint32_t from, double lowest) {
#if defined(__x86_64__)
    if constexpr (Variant == 1) {
        const __m512d lowest8 = _mm512_set1_pd(lowest);
        const uint32_t held = (r.tail - from) & r.mask;  // entries from `from` to the tail
        uint32_t i = 0;
        while (i < held) {
            const uint32_t slot = (from + i) & r.mask;
            const uint32_t span = std::min({8u, r.mask + 1u - slot, held - i});
            const auto part = static_cast<__mmask8>((1u << span) - 1u);
            const __mmask8 below =
                _mm512_mask_cmp_pd_mask(part, _mm512_maskz_loadu_pd(part, r.gain + slot), lowest8, _CMP_LT_OQ);
            if (below != part) return (slot + static_cast<uint32_t>(__builtin_ctz(~static_cast<unsigned>(below)))) & r.mask;
            i += span;
        }
        return r.tail;
    }
#endif
    uint32_t e = from;
    while (e != r.tail && r.gain[e] < lowest) e = (e + 1u) & r.mask;
    return e;
}

// The ring after a run shorter than the window, as the pushes one at a
// time leave it: from head (survivingHead's) the entries from before the
// run below all its targets (lowest), then the run's targets below all
// that follow them (kept: their indices, latest first).
template <int Variant>
inline void refill(MinRing& r, uint32_t head, const double* target, double lowest, const int* kept, int count, int n) {
    uint32_t tail = firstNotBelow<Variant>(r, head, lowest);
    while (count > 0) {
        const int k = kept[--count];
        r.gain[tail] = target[k];
        r.stamp[tail] = static_cast<int32_t>(r.clock + static_cast<uint32_t>(k));
        tail = (tail + 1u) & r.mask;
    }
    r.head = head;
    r.tail = tail;
    r.clock += static_cast<uint32_t>(n);
}

// One step of the limiter gain towards the window's minimum m: falls at
// once to a new minimum and recovers along the release. Both candidate
// steps are formed and one is kept, so the comparison is off the
// recurrence's path: each still g c + (1 - c) m, as a step at a time has it.
template <int Variant>
inline double gainStep(double g, double m, double attack, double release) {
    const double falling = g * attack + (1.0 - attack) * m;
    const double rising = g * release + (1.0 - release) * m;
    return g > m ? falling : rising;
}

// Which of the ring's entries from before a run covers each of its samples,
// for windowRun: the first entry, from the head, whose window still covers
// the sample (an entry of age a at the first sample covers the first
// W - a), none after the last. Laid out without a branch per entry or per
// sample, as the step of entry k taking over at sample t: startOf[t] = k
// (0 where no entry takes over; the entries' steps rise with t), the
// entry's target in entryGain[k], +inf for none. Walking the ring within
// the gain's pass cost a mispredicted exit per entry: in a long release the
// ring holds one entry for nearly every sample. startOf holds kStepSlots
// (the run's slots and the drain, rounded up to whole registers), cleared
// whole: a fixed number of stores instead of a call to the library's fill.
// Returns survivingHead's entry: the walk stops at the first entry that
// covers the run's last sample, the first one still in the window after it.
constexpr int kStepSlots = (kTruePeakMaxRun + 1 + 15) / 16 * 16;

template <int Variant>
inline uint32_t coverSteps(const MinRing& r, int n, int* startOf, double* entryGain) {
    constexpr double kNone = std::numeric_limits<double>::infinity();
#if defined(__x86_64__)
    if constexpr (Variant == 1) {
        for (int i = 0; i < kStepSlots; i += 16) _mm512_storeu_si512(startOf + i, _mm512_setzero_si512());
    } else {
        for (int i = 0; i < kStepSlots; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(startOf + i), _mm_setzero_si128());
    }
#else
    for (int i = 0; i < kStepSlots; ++i) startOf[i] = 0;
#endif
    entryGain[0] = kNone;
    int k = 0;      // the entries that take over a sample so far
    int start = 0;  // the first sample no entry so far covers
    uint32_t e = r.head;
    for (; e != r.tail && start < n; e = (e + 1u) & r.mask) {
        const uint32_t age = r.clock - static_cast<uint32_t>(r.stamp[e]);
        const int end =
            age < r.window ? static_cast<int>(std::min<uint32_t>(r.window - age, static_cast<uint32_t>(n))) : 0;
        const bool covers = end > start;  // else every sample it covers is already covered
        entryGain[k + 1] = r.gain[e];
        k += covers ? 1 : 0;
        startOf[covers ? start : n] = k;  // slot n: a drain for the entries that cover nothing new
        start = std::max(start, end);
    }
    entryGain[k + 1] = kNone;  // past the last entry: none
    startOf[start < n ? start : n] = k + 1;
    // start reaches n only at an entry whose window holds the last sample.
    return start < n ? r.tail : (e - 1u) & r.mask;
}

// The sliding minimum and the gain over a run shorter than the window, where
// none of the run's own targets expires within it: the minimum of sample t
// is the smaller of the oldest entry from before the run still in its window
// (entry of age a at the first sample: the first W - a samples) and the
// smallest of the run's targets up to t. One pass forms both, steps the
// gain and, from the far end, finds the targets below all that follow them:
// the two short chains of minima run beside the gain's. Each sample's
// applied gain min(m, g) into gain, their smallest into lowestGain; returns
// the gain.
template <int Variant>
inline double windowRun(MinRing& r, const double* target, double g, double attack, double release, double* gain, int n,
                 double& lowestGain) {
    constexpr double kNone = std::numeric_limits<double>::infinity();
    int kept[kTruePeakMaxRun];
    int count = 0;
    // At rest (the gain at 1, a step that leaves 1 at 1, every target 1 and
    // nothing older below 1) nothing moves, and only the last target stays.
    if (g == 1.0 && gainStep<Variant>(1.0, 1.0, attack, release) == 1.0 && (r.head == r.tail || r.gain[r.head] >= 1.0)) {
        bool ones = true;
        for (int t = 0; t < n; ++t) ones &= target[t] == 1.0;
        if (ones) {
            for (int t = 0; t < n; ++t) gain[t] = 1.0;
            lowestGain = std::min(lowestGain, 1.0);
            kept[count++] = n - 1;
            refill<Variant>(r, survivingHead<Variant>(r, n), target, 1.0, kept, count, n);
            return g;
        }
    }
    alignas(64) int startOf[kStepSlots];    // the covering entry's step at each sample, slot n a drain
    double entryGain[kTruePeakMaxRun + 2];  // the covering entries' targets, by step
    const uint32_t head = coverSteps<Variant>(r, n, startOf, entryGain);
    double lowest = lowestGain, prefix = kNone, below = kNone;
    int covering = 0;  // the step of the entry covering this sample
    for (int t = 0; t < n; ++t) {
        covering = std::max(covering, startOf[t]);
        prefix = std::min(prefix, target[t]);
        const double m = std::min(entryGain[covering], prefix);
        g = gainStep<Variant>(g, m, attack, release);
        gain[t] = std::min(m, g);
        lowest = std::min(lowest, gain[t]);
        // From the far end, without a branch: the outcome is noise.
        const int u = n - 1 - t;
        kept[count] = u;
        count += target[u] < below ? 1 : 0;
        below = std::min(below, target[u]);
    }
    lowestGain = lowest;
    refill<Variant>(r, head, target, prefix, kept, count, n);
    return g;
}

// The window minima with the one-sample lookahead (a window of two
// targets): the smaller of each target and the one before it, which is
// the ring's head after each push. The ring is then left as the pushes one
// at a time leave it: the run's last target, after the one before it where
// that is lower (a window of two holds at most these two).
template <int Variant>
inline void pairMinimum(MinRing& r, const double* target, double* minTarget, int n) {
    constexpr double kNone = std::numeric_limits<double>::infinity();
    // The target of the sample before the run, if the ring holds it (not
    // after a restart).
    const uint32_t newest = (r.tail - 1u) & r.mask;
    const bool held = r.head != r.tail && r.clock - static_cast<uint32_t>(r.stamp[newest]) == 1u;
    const double first = held ? r.gain[newest] : kNone;
    double before = first;
    for (int t = 0; t < n; ++t) {
        minTarget[t] = std::min(before, target[t]);
        before = target[t];
    }
    const auto last = static_cast<uint32_t>(n - 1);
    const bool hasBefore = n >= 2 || held;
    const double previous = n >= 2 ? target[n - 2] : first;
    uint32_t slot = 0;
    if (hasBefore && previous < target[n - 1]) {
        r.gain[slot] = previous;
        r.stamp[slot] = static_cast<int32_t>(r.clock + last - 1u);
        ++slot;
    }
    r.gain[slot] = target[n - 1];
    r.stamp[slot] = static_cast<int32_t>(r.clock + last);
    r.head = 0;
    r.tail = slot + 1u;
    r.clock += static_cast<uint32_t>(n);
}

// The gain over a run from the window minima already formed.
template <int Variant>
inline double gainMotion(double g, const double* minimum, double attack, double release, double* gain, int n,
                  double& lowestGain) {
    double lowest = lowestGain;
    for (int t = 0; t < n; ++t) {
        g = gainStep<Variant>(g, minimum[t], attack, release);
        gain[t] = std::min(minimum[t], g);
        lowest = std::min(lowest, gain[t]);
    }
    lowestGain = lowest;
    return g;
}

}  // namespace qm::chain_limiter
