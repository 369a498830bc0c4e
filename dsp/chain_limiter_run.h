// The true-peak lookahead limiter's run over n pairs, as Chain::runLimiter
// gives it: one body compiled twice, for baseline x86-64 (chain_limiter.cpp)
// and with AVX-512 encodings (chain_limiter_avx512.cpp: three-operand forms
// and 32 vector registers, so the gain's pass keeps its minima, stamps and
// coefficients in registers; no fused multiply-add), so both give the same
// bits.
//
// The drive and the true-peak estimate of the whole run, its target gains,
// the sliding minimum and the gain motion sample by sample, then the
// lookahead line. Everything but the gain's recurrence goes in passes over
// the run: the true peak in the chosen kernel, the drive, the targets and
// the lookahead line two at a time (eight in the AVX-512 compilation), the
// window minima and the ring in the gain's own pass beside its recurrence
// (chain_limiter_window.h). Every value is the one a sample at a time
// gives, bit for bit.
//
// Header-only and included by those two files alone, after everything it
// uses; templates only (each compilation instantiates its own), no state of
// its own, nothing allocates, nothing fails. Conventions: a time constant T
// (seconds) becomes the one-pole coefficient c = exp(-1 / (T * rate)); the
// meter reports attenuation as positive dB. Both channels always get the
// same gain.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "dsp/chain.h"
#include "dsp/chain_limiter_window.h"

namespace qm::chain_limiter {

// Variant, on every function here, only tells the two compilations apart.

// Variant 1 is compiled only inside the AVX-512 stretch (chain_limiter_avx512.cpp),
// where its passes take eight values a register: the same multiplies,
// quotients and choices lane for lane.
#if defined(__x86_64__)
constexpr bool kWide = true;
#else
constexpr bool kWide = false;
#endif

// The first k of eight lanes.
inline constexpr uint8_t firstLanes(int k) { return static_cast<uint8_t>((1u << k) - 1u); }

// n pairs into one run per channel.
template <int Variant>
inline void splitPairs(const double* pairs, double* left, double* right, int n) {
    int t = 0;
#if defined(__x86_64__)
    if constexpr (kWide && Variant == 1) {
        const __m512i evens = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
        const __m512i odds = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
        for (; t + 8 <= n; t += 8) {
            const __m512d a = _mm512_loadu_pd(pairs + 2 * t), b = _mm512_loadu_pd(pairs + 2 * t + 8);
            _mm512_storeu_pd(left + t, _mm512_permutex2var_pd(a, evens, b));
            _mm512_storeu_pd(right + t, _mm512_permutex2var_pd(a, odds, b));
        }
    }
#endif
#if defined(__SSE2__)
    for (; t + 2 <= n; t += 2) {
        const __m128d a = _mm_loadu_pd(pairs + 2 * t), b = _mm_loadu_pd(pairs + 2 * t + 2);
        _mm_storeu_pd(left + t, _mm_unpacklo_pd(a, b));
        _mm_storeu_pd(right + t, _mm_unpackhi_pd(a, b));
    }
#endif
    for (; t < n; ++t) {
        left[t] = pairs[2 * t];
        right[t] = pairs[2 * t + 1];
    }
}

// n pairs from one run per channel, each times its gain and clamped as
// std::clamp(v, -ceiling, ceiling) does (max then min, in the operand order
// that keeps a NaN as std::clamp keeps it).
template <int Variant>
inline void scaledPairs(const double* left, const double* right, const double* gain, double ceiling, double* pairs, int n) {
    int t = 0;
#if defined(__x86_64__)
    if constexpr (kWide && Variant == 1) {
        const __m512d hi8 = _mm512_set1_pd(ceiling), lo8 = _mm512_set1_pd(-ceiling);
        const __m512i low = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
        const __m512i high = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
        for (; t + 8 <= n; t += 8) {
            const __m512d g = _mm512_loadu_pd(gain + t);
            // The zero-masked forms with every lane on are the plain min and
            // max: GCC 12's plain forms start from an undefined register and warn.
            const __mmask8 all = firstLanes(8);
            const __m512d l = _mm512_maskz_min_pd(
                all, hi8, _mm512_maskz_max_pd(all, lo8, _mm512_mul_pd(_mm512_loadu_pd(left + t), g)));
            const __m512d r = _mm512_maskz_min_pd(
                all, hi8, _mm512_maskz_max_pd(all, lo8, _mm512_mul_pd(_mm512_loadu_pd(right + t), g)));
            _mm512_storeu_pd(pairs + 2 * t, _mm512_permutex2var_pd(l, low, r));
            _mm512_storeu_pd(pairs + 2 * t + 8, _mm512_permutex2var_pd(l, high, r));
        }
    }
#endif
#if defined(__SSE2__)
    const __m128d hi = _mm_set1_pd(ceiling), lo = _mm_set1_pd(-ceiling);
    for (; t + 2 <= n; t += 2) {
        const __m128d g = _mm_loadu_pd(gain + t);
        const __m128d l = _mm_min_pd(hi, _mm_max_pd(lo, _mm_mul_pd(_mm_loadu_pd(left + t), g)));
        const __m128d r = _mm_min_pd(hi, _mm_max_pd(lo, _mm_mul_pd(_mm_loadu_pd(right + t), g)));
        _mm_storeu_pd(pairs + 2 * t, _mm_unpacklo_pd(l, r));
        _mm_storeu_pd(pairs + 2 * t + 2, _mm_unpackhi_pd(l, r));
    }
#endif
    for (; t < n; ++t) {
        pairs[2 * t] = std::clamp(left[t] * gain[t], -ceiling, ceiling);
        pairs[2 * t + 1] = std::clamp(right[t] * gain[t], -ceiling, ceiling);
    }
}

// The true-peak history: the 15 driven pairs before the run, oldest first,
// as the kernels read them, after one unused pair: kept in the chain's 32
// history values in that layout, so that a run takes them in and leaves its
// own with plain copies of whole registers, the same registers the AVX-512
// kernel reads them back in.
constexpr int kHistorySlot = 2 * (kTruePeakHistory + 1);  // values
inline double* historySlot(Chain& ch) { return ch.tpHist; }
static_assert(sizeof(Chain::tpHist) == sizeof(double) * kHistorySlot);

// The slot from one place to the other: short enough that a call to the
// library's copy costs more than the copy.
template <int Variant>
inline void copyHistory(const double* from, double* to) {
#if defined(__x86_64__)
    if constexpr (kWide && Variant == 1) {
        for (int i = 0; i < kHistorySlot; i += 8) _mm512_storeu_pd(to + i, _mm512_loadu_pd(from + i));
        return;
    }
#endif
#if defined(__SSE2__)
    for (int i = 0; i < kHistorySlot; i += 2) _mm_storeu_pd(to + i, _mm_loadu_pd(from + i));
#else
    std::copy(from, from + kHistorySlot, to);
#endif
}

// The run's pairs times the drive, then the kernels' padding of zeros.
template <int Variant>
inline void drivePairs(const double* pairs, double drive, double* driven, int n) {
#if defined(__x86_64__)
    if constexpr (kWide && Variant == 1) {
        const __m512d d = _mm512_set1_pd(drive);
        const int values = 2 * n;
        int i = 0;
        for (; i + 8 <= values; i += 8)
            _mm512_storeu_pd(driven + i, _mm512_mul_pd(_mm512_loadu_pd(pairs + i), d));
        if (i < values) {
            const __mmask8 part = firstLanes(values - i);
            _mm512_mask_storeu_pd(driven + i, part, _mm512_mul_pd(_mm512_maskz_loadu_pd(part, pairs + i), d));
        }
        for (int j = values; j < 2 * (n + kTruePeakPad); j += 8) _mm512_storeu_pd(driven + j, _mm512_setzero_pd());
        return;
    }
#endif
    int i = 0;
#if defined(__SSE2__)
    const __m128d d = _mm_set1_pd(drive);
    for (; i < 2 * n; i += 2) _mm_storeu_pd(driven + i, _mm_mul_pd(_mm_loadu_pd(pairs + i), d));
    for (; i < 2 * (n + kTruePeakPad); i += 2) _mm_storeu_pd(driven + i, _mm_setzero_pd());
#else
    for (; i < 2 * n; ++i) driven[i] = pairs[i] * drive;
    for (; i < 2 * (n + kTruePeakPad); ++i) driven[i] = 0.0;
#endif
}

// The limiter's target gain of each sample from its true-peak estimate:
// ceiling / peak where the peak with 0.052 dB of margin passes the ceiling,
// else 1. Two at a time in SSE2 registers where there are (every x86-64),
// the quotient taken for both where either needs it and kept where it
// applies: the same values.
template <int Variant>
inline void limiterTargets(const double* peak, double ceiling, double* target, int n) {
#if defined(__x86_64__)
    if constexpr (kWide && Variant == 1) {
        const __m512d ceil8 = _mm512_set1_pd(ceiling), margin = _mm512_set1_pd(1.006), one = _mm512_set1_pd(1.0);
        for (int t = 0; t < n; t += 8) {
            const __mmask8 part = n - t >= 8 ? firstLanes(8) : firstLanes(n - t);
            const __m512d p = _mm512_mul_pd(_mm512_maskz_loadu_pd(part, peak + t), margin);
            const __mmask8 over = _mm512_cmp_pd_mask(p, ceil8, _CMP_GT_OQ);  // never for a NaN
            // The quotient only where a lane is over: the rest stay 1.
            const __m512d v = over == 0 ? one : _mm512_mask_div_pd(one, over, ceil8, p);
            _mm512_mask_storeu_pd(target + t, part, v);
        }
        return;
    }
#endif
    int t = 0;
#if defined(__SSE2__)
    const __m128d ceil2 = _mm_set1_pd(ceiling), margin = _mm_set1_pd(1.006), one = _mm_set1_pd(1.0);
    for (; t + 2 <= n; t += 2) {
        const __m128d p = _mm_mul_pd(_mm_loadu_pd(peak + t), margin);
        const __m128d over = _mm_cmpgt_pd(p, ceil2);
        if (_mm_movemask_pd(over) == 0) {  // neither over: no quotient needed
            _mm_storeu_pd(target + t, one);
            continue;
        }
        const __m128d limited = _mm_div_pd(ceil2, p);
        _mm_storeu_pd(target + t, _mm_or_pd(_mm_and_pd(over, limited), _mm_andnot_pd(over, one)));
    }
#endif
    for (; t < n; ++t) {
        const double p = peak[t] * 1.006;
        target[t] = p > ceiling ? ceiling / p : 1.0;
    }
}

// The run's n pairs into the line from slot `first` on, in at most two
// unbroken spans of the ring.
template <int Variant>
inline void writeSpans(const double* in, double* lineLeft, double* lineRight, int32_t mask, int32_t first, int n) {
    for (int t = 0, slot = first; t < n;) {
        const int span = std::min(n - t, mask + 1 - slot);
        splitPairs<Variant>(in + 2 * t, lineLeft + slot, lineRight + slot, span);
        t += span;
        slot = 0;
    }
}

// n pairs out of the line from slot `from` on, each times its gain and
// clamped, in at most two unbroken spans.
template <int Variant>
inline void readSpans(const double* lineLeft, const double* lineRight, int32_t mask, int32_t from, const double* gain,
                      double ceiling, double* out, int n) {
    for (int t = 0, slot = from; t < n;) {
        const int span = std::min(n - t, mask + 1 - slot);
        scaledPairs<Variant>(lineLeft + slot, lineRight + slot, gain + t, ceiling, out + 2 * t, span);
        t += span;
        slot = 0;
    }
}

// The lookahead line over a run: the n driven pairs go in, and out come the
// pairs `delay` samples old, each times its gain and clamped to +-ceiling:
// what pushing then reading one pair at a time gives. Where the whole run's
// reads come before its first write (delay >= n), or where its writes
// cannot reach a slot still to be read (size >= n + delay), each goes in one
// pass over at most two unbroken spans of the ring.
template <int Variant>
inline void lookaheadPass(DelayLine& line, int32_t delay, const double* in, const double* gain, double ceiling,
                          double* out, int n) {
    double* lineLeft = line.left.data();
    double* lineRight = line.right.data();
    const int32_t mask = line.mask;
    const int32_t first = (line.write + 1) & mask;  // the slot of the run's first pair
    const int32_t from = (first - delay) & mask;    // the slot of the run's first read
    if (mask + 1 >= n + delay) {
        // The writes first where they can go first: the gains, stored one
        // at a time by the pass just before, have the writes' time to reach
        // the cache before the reads take them eight at a time.
        writeSpans<Variant>(in, lineLeft, lineRight, mask, first, n);
        readSpans<Variant>(lineLeft, lineRight, mask, from, gain, ceiling, out, n);
    } else if (delay >= n) {
        readSpans<Variant>(lineLeft, lineRight, mask, from, gain, ceiling, out, n);
        writeSpans<Variant>(in, lineLeft, lineRight, mask, first, n);
    } else {
        int32_t write = line.write;
        for (int t = 0; t < n; ++t) {
            write = (write + 1) & mask;
            lineLeft[write] = in[2 * t];
            lineRight[write] = in[2 * t + 1];
            const int32_t read = (write - delay) & mask;
            out[2 * t] = std::clamp(lineLeft[read] * gain[t], -ceiling, ceiling);
            out[2 * t + 1] = std::clamp(lineRight[read] * gain[t], -ceiling, ceiling);
        }
    }
    line.write = (line.write + n) & mask;
}

// Variant only tells the two compilations apart.
template <int Variant>
inline void run(Chain& ch, double* pairs, int n, const Chain::BlockCoefs& k, Chain::BlockMax& m) {
    constexpr int kLimiterRun = Chain::kLimiterRun;
    static_assert(kLimiterRun <= kTruePeakMaxRun);
    if (n <= 0) return;
    // First the target gain of every sample of the run (they depend only on
    // the input), then the gain motion, sample by sample, then the lookahead.
    double target[kLimiterRun];
    // The driven pairs: an unused pair, the 15 before the run (oldest
    // first), the run's from a cache line's start, and the kernels' padding.
    // The lookahead line takes the run's from here.
    alignas(64) double driven[kHistorySlot + 2 * (kLimiterRun + kTruePeakPad)];
    double* fresh = driven + kHistorySlot;
    {
        copyHistory<Variant>(historySlot(ch), driven);
        drivePairs<Variant>(pairs, k.limDrive, fresh, n);

        // True-peak estimate: the sample itself and three points between
        // the samples about 7.5 back, per channel.
        double peak[kLimiterRun];
        ch.truePeak(ch.tpTaps, driven + 2, n, peak);
        limiterTargets<Variant>(peak, k.limCeil, target, n);
        // The last 15 pairs (and the one before), the run's own or with the
        // history before it.
        copyHistory<Variant>(driven + 2 * n, historySlot(ch));
    }

    // Sliding minimum of the targets over the last minWindow samples, then
    // the gain motion.
    MinRing ring{ch.minGain.data(),
                 ch.minStamp.data(),
                 static_cast<uint32_t>(ch.minCap - 1),
                 static_cast<uint32_t>(ch.minHead),
                 static_cast<uint32_t>(ch.minTail),
                 static_cast<uint32_t>(ch.minClock),
                 static_cast<uint32_t>(ch.minWindow)};
    double gain[kLimiterRun];  // the gain applied to each sample of the run
    double lowest = m.limitGain;
    if (static_cast<uint32_t>(n) < ring.window) {
        ch.limGain = windowRun<Variant>(ring, target, ch.limGain, k.limAttack, k.limRelease, gain, n, lowest);
    } else {
        double minTarget[kLimiterRun];  // the smallest target in the window of each sample
        if (ring.window == 2)
            pairMinimum<Variant>(ring, target, minTarget, n);
        else
            slidingMinimumEach<Variant>(ring, target, minTarget, n);
        ch.limGain = gainMotion<Variant>(ch.limGain, minTarget, k.limAttack, k.limRelease, gain, n, lowest);
    }
    ch.minHead = static_cast<int32_t>(ring.head);
    ch.minTail = static_cast<int32_t>(ring.tail);
    ch.minClock = static_cast<int32_t>(ring.clock);
    // The dB figure falls as the gain rises, so only a new low can raise it.
    if (lowest < m.limitGain) {
        m.limitGain = lowest;
        m.limit = std::max(m.limit, static_cast<float>(-20.0 * std::log10(std::max(lowest, 1e-6))));
    }

    // The lookahead: each pair waits `lookahead` samples in the line, then
    // takes its gain and the clamp to the ceiling.
    lookaheadPass<Variant>(ch.lookaheadLine, ch.lookahead, fresh, gain, k.limCeil, pairs, n);
}

// The AVX-512 compilation; defined only where AVX-512 kernels are compiled
// (QM_SIMD_X86).
void runAvx512(Chain& ch, double* pairs, int n, const Chain::BlockCoefs& k, Chain::BlockMax& m);

}  // namespace qm::chain_limiter
