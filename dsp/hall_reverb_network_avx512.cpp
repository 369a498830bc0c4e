// The hall's feedback network with AVX-512, eight samples at a time. The
// decay's one-pole recurrence runs along time, so it takes the eight lines
// of one sample in a register (line-major); the Hadamard feedback and the wet
// sums take eight samples of one line in a register (time-major), as the
// rings hold them. An 8 × 8 transpose turns one into the other on the way in
// and back. Each lane does exactly the portable kernel's operations in the
// same order; the pragma keeps the compiler from fusing a multiply into an
// add, which would round differently.
#include "dsp/hall_reverb_network.h"

#if QM_SIMD_X86

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <immintrin.h>

#define QM_AVX512 __attribute__((target("avx512f,avx512dq"), always_inline)) inline

namespace qm::hall_network {

void runAvx512(const Run& run, const Decay& decay);  // chosen by kernelFor

namespace {

// Rows r[0..7] become columns: afterwards r[j] holds element j of each
// former row, in row order.
// (The masked forms with every lane set are the plain instructions; unlike
// the plain intrinsics they start from no undefined register, which GCC 12
// warns about.)
QM_AVX512 void transpose8(__m512d* r) {
    __m512d t[8], u[8];  // the two intermediate stages
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm512_mask_unpacklo_pd(r[i], 0xFF, r[i], r[i + 1]);      // elements 0, 2, 4, 6 of rows i, i+1
        t[i + 1] = _mm512_mask_unpackhi_pd(r[i], 0xFF, r[i], r[i + 1]);  // elements 1, 3, 5, 7
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm512_mask_shuffle_f64x2(t[i], 0xFF, t[i], t[i + 2], 0x88);      // elements 0 and 4
        u[i + 1] = _mm512_mask_shuffle_f64x2(t[i + 1], 0xFF, t[i + 1], t[i + 3], 0x88);  // 1 and 5
        u[i + 2] = _mm512_mask_shuffle_f64x2(t[i], 0xFF, t[i], t[i + 2], 0xDD);      // 2 and 6
        u[i + 3] = _mm512_mask_shuffle_f64x2(t[i + 1], 0xFF, t[i + 1], t[i + 3], 0xDD);  // 3 and 7
    }
#pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) {
        r[j] = _mm512_mask_shuffle_f64x2(u[j], 0xFF, u[j], u[j + 4], 0x88);
        r[j + 4] = _mm512_mask_shuffle_f64x2(u[j], 0xFF, u[j], u[j + 4], 0xDD);
    }
}

}  // namespace

__attribute__((target("avx512f,avx512dq"))) void runAvx512(const Run& run, const Decay& decay) {
    const int n = run.n;
    const __m512d dc = _mm512_set1_pd(decay.dampCoef), dcRest = _mm512_set1_pd(1.0 - decay.dampCoef);
    const __m512d high = _mm512_loadu_pd(decay.gainHigh), lowExtra = _mm512_loadu_pd(decay.gainLowExtra);
    const __m512d half = _mm512_set1_pd(0.5), earlyGain = _mm512_set1_pd(0.16);
    const __m512d h = _mm512_set1_pd(0.3535533905932738);  // 1 / √8
    // Wet pairs interleaved: (left t, right t) for t = 0..3 and 4..7 of the
    // unpacked halves.
    const __m512i pairsLow = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
    const __m512i pairsHigh = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
    __m512d lowPassed = _mm512_loadu_pd(decay.damped);
    for (int t = 0; t < n; t += 8) {
        const int count = n - t < 8 ? n - t : 8;
        const __mmask8 valid = static_cast<__mmask8>((1u << count) - 1u);
        const __mmask16 validPairs = static_cast<__mmask16>((1u << (2 * count)) - 1u);
        __m512d v[8];
#pragma GCC unroll 8
        for (int i = 0; i < kLines; ++i) v[i] = _mm512_maskz_loadu_pd(valid, run.lineOut[i] + t);
        transpose8(v);  // v[s]: the eight lines' outputs at sample t + s
        auto decayOne = [&](__m512d& d) {
            lowPassed = _mm512_add_pd(_mm512_mul_pd(lowPassed, dc), _mm512_mul_pd(dcRest, d));
            d = _mm512_add_pd(_mm512_mul_pd(high, d), _mm512_mul_pd(lowExtra, lowPassed));
        };
        // Unrolled, so v stays in registers; the last block of a run may
        // stop short.
#pragma GCC unroll 8
        for (int s = 0; s < 8; ++s)
            if (s < count) decayOne(v[s]);
        transpose8(v);  // v[i]: line i's decayed outputs at samples t..t+7

        // Wet pair: ((y0 + y2) - y4) + y6 left, ((y1 - y3) + y5) + y7 right.
        const __m512d sumL = _mm512_add_pd(_mm512_sub_pd(_mm512_add_pd(v[0], v[2]), v[4]), v[6]);
        const __m512d sumR = _mm512_add_pd(_mm512_add_pd(_mm512_sub_pd(v[1], v[3]), v[5]), v[7]);
        const __m512d wetL = _mm512_add_pd(_mm512_mul_pd(half, sumL),
                                           _mm512_mul_pd(earlyGain, _mm512_maskz_loadu_pd(valid, run.earlyL + t)));
        const __m512d wetR = _mm512_add_pd(_mm512_mul_pd(half, sumR),
                                           _mm512_mul_pd(earlyGain, _mm512_maskz_loadu_pd(valid, run.earlyR + t)));
        _mm512_mask_storeu_pd(run.wetPairs + 2 * t, static_cast<__mmask8>(validPairs),
                              _mm512_permutex2var_pd(wetL, pairsLow, wetR));
        _mm512_mask_storeu_pd(run.wetPairs + 2 * t + 8, static_cast<__mmask8>(validPairs >> 8),
                              _mm512_permutex2var_pd(wetL, pairsHigh, wetR));

        // Feedback: the Sylvester-ordered Hadamard butterfly, then the input.
        __m512d a[8], b[8];
#pragma GCC unroll 8
        for (int i = 0; i < kLines; i += 2) {
            a[i] = _mm512_add_pd(v[i], v[i + 1]);
            a[i + 1] = _mm512_sub_pd(v[i], v[i + 1]);
        }
#pragma GCC unroll 8
        for (int i = 0; i < kLines; i += 4) {
            b[i] = _mm512_add_pd(a[i], a[i + 2]);
            b[i + 1] = _mm512_add_pd(a[i + 1], a[i + 3]);
            b[i + 2] = _mm512_sub_pd(a[i], a[i + 2]);
            b[i + 3] = _mm512_sub_pd(a[i + 1], a[i + 3]);
        }
        const __m512d eL = _mm512_maskz_loadu_pd(valid, run.netL + t);
        const __m512d eR = _mm512_maskz_loadu_pd(valid, run.netR + t);
        // Rows 0..3 add eL, -eR, eL, -eR; rows 4..7 add eL, eR, -eL, -eR.
        const __m512d fb[8] = {
            _mm512_add_pd(_mm512_mul_pd(h, _mm512_add_pd(b[0], b[4])), eL),
            _mm512_sub_pd(_mm512_mul_pd(h, _mm512_add_pd(b[1], b[5])), eR),
            _mm512_add_pd(_mm512_mul_pd(h, _mm512_add_pd(b[2], b[6])), eL),
            _mm512_sub_pd(_mm512_mul_pd(h, _mm512_add_pd(b[3], b[7])), eR),
            _mm512_add_pd(_mm512_mul_pd(h, _mm512_sub_pd(b[0], b[4])), eL),
            _mm512_add_pd(_mm512_mul_pd(h, _mm512_sub_pd(b[1], b[5])), eR),
            _mm512_sub_pd(_mm512_mul_pd(h, _mm512_sub_pd(b[2], b[6])), eL),
            _mm512_sub_pd(_mm512_mul_pd(h, _mm512_sub_pd(b[3], b[7])), eR),
        };
#pragma GCC unroll 8
        for (int i = 0; i < kLines; ++i) _mm512_mask_storeu_pd(run.lineIn[i] + t, valid, fb[i]);
    }
    _mm512_storeu_pd(decay.damped, lowPassed);
}

}  // namespace qm::hall_network

#endif  // QM_SIMD_X86
