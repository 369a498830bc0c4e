#include "dsp/hall_reverb_rings.h"

#include <cmath>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qm::hall_rings {

void readModulated(const double* ring, int32_t write, int32_t size, double length, const double* offset, double r,
                   double deepest, int n, double* out) {
    const auto cells = static_cast<double>(size);
    forPieces(write, size, n, [&](int32_t at, int t0, int count) {
        const int end = t0 + count;
        int t = t0;
        double position = at;  // exact: the write position of sample t
#if defined(__SSE2__)
        // Two samples at a time: each lane takes the scalar steps below, the
        // wraps as selects and the integer part by the same truncation.
        const __m128d cellsV = _mm_set1_pd(cells), zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
        const __m128d lengthV = _mm_set1_pd(length), rV = _mm_set1_pd(r);
        __m128d positions = _mm_set_pd(position + 1.0, position);
        auto pairsUpTo = [&](int stop, auto wrapsForSure) {
            for (; t + 1 < stop; t += 2, position += 2.0) {
                const __m128d delay = _mm_add_pd(lengthV, _mm_mul_pd(_mm_loadu_pd(offset + t), rV));
                __m128d q = _mm_sub_pd(positions, delay);
                if constexpr (decltype(wrapsForSure)::value) {
                    q = _mm_add_pd(q, cellsV);  // q < 0 for sure, and q + size < size
                } else {
                    __m128d wrap = _mm_cmplt_pd(q, zero);
                    q = _mm_or_pd(_mm_and_pd(wrap, _mm_add_pd(q, cellsV)), _mm_andnot_pd(wrap, q));
                    wrap = _mm_cmpge_pd(q, cellsV);
                    q = _mm_or_pd(_mm_and_pd(wrap, _mm_sub_pd(q, cellsV)), _mm_andnot_pd(wrap, q));
                }
                const __m128i k = _mm_cvttpd_epi32(q);
                const __m128d f = _mm_sub_pd(q, _mm_cvtepi32_pd(k));
                const double* k0 = ring + _mm_cvtsi128_si32(k);
                const double* k1 = ring + _mm_cvtsi128_si32(_mm_shuffle_epi32(k, 1));
                const __m128d first = _mm_loadh_pd(_mm_load_sd(k0), k1);
                const __m128d second = _mm_loadh_pd(_mm_load_sd(k0 + 1), k1 + 1);
                _mm_storeu_pd(out + t, _mm_add_pd(_mm_mul_pd(_mm_sub_pd(one, f), first), _mm_mul_pd(f, second)));
                positions = _mm_add_pd(positions, _mm_set1_pd(2.0));
            }
        };
        // Up to this write position every read reaches back past the ring's
        // start (the delay is at least length - deepest), so its position
        // always wraps, and lands at least a cell before the ring's end.
        const int32_t lastSureWrap = static_cast<int32_t>(length) -
                                     static_cast<int32_t>(std::ceil(deepest)) - 2;
        pairsUpTo(std::clamp(t0 + (lastSureWrap - at) + 1, t0, end), std::true_type{});
        pairsUpTo(end, std::false_type{});
#endif
        for (; t < end; ++t, position += 1.0) {
            double q = position - (length + offset[t] * r);
            if (q < 0.0) q += cells;
            if (q >= cells) q -= cells;  // a tiny negative q can round up to exactly size
            const auto k = static_cast<int32_t>(q);
            const double f = q - k;
            out[t] = (1.0 - f) * ring[k] + f * ring[k + 1];
        }
    });
}

}  // namespace qm::hall_rings
