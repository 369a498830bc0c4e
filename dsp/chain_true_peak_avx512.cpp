// The limiter's true-peak estimate with AVX-512: four successive pairs
// (left, right) in one register, as they lie in the history, and four
// registers side by side, sixteen samples per pass. Each tap is one
// broadcast and four fused multiply-adds; the lanes do exactly the fused
// operations of the AVX2 kernel, in the same order, so the two agree bit
// for bit.
#include "dsp/chain_true_peak.h"

#if QM_SIMD_X86

#include <immintrin.h>

#include <utility>

#define QM_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma")))

namespace qm::chain_true_peak_avx512 {

namespace {

constexpr int kGroups = 4;  // registers of four pairs per pass
constexpr int kPass = 4 * kGroups;
static_assert(kTruePeakPad >= kPass - 1, "the last pass reads up to 15 pairs past the run");

// The zero-masked forms with every lane on are the plain operations: GCC
// 12's plain forms start from an undefined register and warn.
constexpr __mmask8 kAll = 0xFF;

QM_AVX512 inline __m512d absolute(__m512d v) { return _mm512_andnot_pd(_mm512_set1_pd(-0.0), v); }

// Largest of |w0|, |y0|, |y1|, |y2| per lane, in the AVX2 kernel's order.
QM_AVX512 inline __m512d largest(__m512d w0, __m512d y0, __m512d y1, __m512d y2) {
    __m512d p = absolute(w0);
    p = _mm512_maskz_max_pd(kAll, absolute(y0), p);
    p = _mm512_maskz_max_pd(kAll, absolute(y1), p);
    return _mm512_maskz_max_pd(kAll, absolute(y2), p);
}

// A pass's values in eight registers: r[k] holds the eight from 8k - 32
// after the pass's first pair on, so r[0]..r[3] hold the 15 pairs before it
// (and one pair never read) and r[4]..r[7] the pass's 16 pairs. Every tap's
// four registers are taken from these by a lane shift, not loaded again:
// the history and the run have just been stored, and a load that straddles
// two stores waits for both to reach the cache, where one that matches a
// store takes its value at once.
struct Window {
    __m512d r[8];
};

// The eight values from `Offset` (even, -30..24) after the pass's first pair.
template <int Offset>
QM_AVX512 __attribute__((always_inline)) inline __m512d shifted(const Window& w) {
    constexpr int at = Offset + 32;
    constexpr int reg = at / 8, lane = at % 8;
    if constexpr (lane == 0) {
        return w.r[reg];
    } else {
        return _mm512_castsi512_pd(
            _mm512_maskz_alignr_epi64(kAll, _mm512_castpd_si512(w.r[reg + 1]), _mm512_castpd_si512(w.r[reg]), lane));
    }
}

struct Sums {
    __m512d y0[kGroups], y1[kGroups], y2[kGroups];
};

// Tap j (1..15) of the three filters over the pass's four registers.
template <int J, int... G>
QM_AVX512 __attribute__((always_inline)) inline void tap(const double (*taps)[16], const Window& w, Sums& s,
                                                          std::integer_sequence<int, G...>) {
    const __m512d a = _mm512_set1_pd(taps[0][J]), b = _mm512_set1_pd(taps[1][J]), c = _mm512_set1_pd(taps[2][J]);
    ((s.y0[G] = _mm512_fmadd_pd(a, shifted<8 * G - 2 * J>(w), s.y0[G])), ...);
    ((s.y1[G] = _mm512_fmadd_pd(b, shifted<8 * G - 2 * J>(w), s.y1[G])), ...);
    ((s.y2[G] = _mm512_fmadd_pd(c, shifted<8 * G - 2 * J>(w), s.y2[G])), ...);
}

template <int... J>
QM_AVX512 __attribute__((always_inline)) inline void laterTaps(const double (*taps)[16], const Window& w, Sums& s,
                                                                std::integer_sequence<int, J...>) {
    (tap<J + 1>(taps, w, s, std::make_integer_sequence<int, kGroups>{}), ...);
}

}  // namespace

QM_AVX512 void peaks(const double (*taps)[16], const double* pairs, int n, double* peak) {
    // Even lanes of two registers of pair peaks: the peaks of eight samples.
    const __m512i evens = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
    const double* now = pairs + 2 * kTruePeakHistory;
    Window w;
    // The two values before the history are never read: their lanes stay off.
    w.r[0] = _mm512_maskz_loadu_pd(static_cast<__mmask8>(0xFC), now - 32);
    for (int k = 1; k < 4; ++k) w.r[k] = _mm512_loadu_pd(now - 32 + 8 * k);
    for (int t = 0; t < n; t += kPass) {
        const double* at = now + 2 * t;
#pragma GCC unroll 4
        for (int g = 0; g < kGroups; ++g) w.r[4 + g] = _mm512_loadu_pd(at + 8 * g);
        Sums s;
        {
            const __m512d a = _mm512_set1_pd(taps[0][0]), b = _mm512_set1_pd(taps[1][0]), c = _mm512_set1_pd(taps[2][0]);
#pragma GCC unroll 4
            for (int g = 0; g < kGroups; ++g) {
                s.y0[g] = _mm512_mul_pd(a, w.r[4 + g]);
                s.y1[g] = _mm512_mul_pd(b, w.r[4 + g]);
                s.y2[g] = _mm512_mul_pd(c, w.r[4 + g]);
            }
        }
        laterTaps(taps, w, s, std::make_integer_sequence<int, 15>{});
#pragma GCC unroll 2
        for (int g = 0; g < kGroups; g += 2) {
            // Per pair the larger channel, taken as the AVX2 kernel takes it:
            // max(right, left).
            __m512d both[2];
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                const __m512d p = largest(w.r[4 + g + h], s.y0[g + h], s.y1[g + h], s.y2[g + h]);
                both[h] = _mm512_maskz_max_pd(kAll, _mm512_maskz_permute_pd(kAll, p, 0x55), p);
            }
            const __m512d eight = _mm512_permutex2var_pd(both[0], evens, both[1]);
            const int first = t + 4 * g;
            const int left = n - first;
            if (left >= 8) {
                _mm512_storeu_pd(peak + first, eight);
            } else if (left > 0) {
                _mm512_mask_storeu_pd(peak + first, static_cast<__mmask8>((1u << left) - 1u), eight);
            }
        }
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) w.r[k] = w.r[4 + k];
    }
}

}  // namespace qm::chain_true_peak_avx512

#endif  // QM_SIMD_X86
