// The pitch corrector's read kernels: a run of head reads, one per frame,
// one at a time or four (AVX2) or eight (AVX-512) frames to a register.
// Every lane does exactly the single read's operations (dsp/pitch_head_read.h)
// in the same order, unfused, so every kernel gives the same bits.
// Before the includes, so that the inlined single read is unfused too.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <algorithm>

#include "dsp/pitch_corrector.h"
#include "dsp/pitch_head_read.h"

#if QM_SIMD_X86
// GCC 12's AVX-512 headers fill unused inputs with a self-initialised
// "undefined" register, which the uninitialised-use warnings report.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace qm {

void PitchCorrector::readHeads(const double* left, const double* right, int w0, const double* delays, int n,
                               double* out) {
    for (int j = 0; j < n; ++j) pitchHeadRead(left, right, (w0 + j) & kRingMask, delays[j], out[2 * j], out[2 * j + 1]);
}

#if QM_SIMD_X86
// Four frames at once, one per lane: each frame's four taps of a channel are
// one unaligned load, and a 4x4 transpose turns the four loads into the tap
// vectors y-1, y0, y1, y2. Every lane then does exactly the scalar operations
// (no fused multiply-add: the target has none), so the result is bit for bit
// the single read's. Groups whose taps wrap round the ring end go one by one.
__attribute__((target("avx2"))) void PitchCorrector::readHeadsAvx2(const double* left, const double* right, int w0,
                                                                   const double* delays, int n, double* out) {
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m256d w = _mm256_set_pd((w0 + j + 3) & kRingMask, (w0 + j + 2) & kRingMask,
                                        (w0 + j + 1) & kRingMask, (w0 + j) & kRingMask);
        const __m256d d = _mm256_loadu_pd(delays + j);
        const __m256d x = _mm256_sub_pd(w, d);
        const __m256d fl = _mm256_floor_pd(x);
        const __m256d f = _mm256_sub_pd(x, fl);
        alignas(16) int first[4];  // ring index of each frame's tap y-1
        const __m128i i = _mm256_cvttpd_epi32(fl);
        const __m128i firstTaps = _mm_and_si128(_mm_sub_epi32(i, _mm_set1_epi32(1)), _mm_set1_epi32(kRingMask));
        _mm_store_si128(reinterpret_cast<__m128i*>(first), firstTaps);
        if (_mm_movemask_epi8(_mm_cmpgt_epi32(firstTaps, _mm_set1_epi32(kRingSize - 4))) != 0) {
            readHeads(left, right, w0 + j, delays + j, 4, out + 2 * j);
            continue;
        }
        __m256d result[2];
        for (int ch = 0; ch < 2; ++ch) {
            const double* ring = ch == 0 ? left : right;
            const __m256d t0 = _mm256_loadu_pd(ring + first[0]);
            const __m256d t1 = _mm256_loadu_pd(ring + first[1]);
            const __m256d t2 = _mm256_loadu_pd(ring + first[2]);
            const __m256d t3 = _mm256_loadu_pd(ring + first[3]);
            const __m256d lo01 = _mm256_unpacklo_pd(t0, t1), hi01 = _mm256_unpackhi_pd(t0, t1);
            const __m256d lo23 = _mm256_unpacklo_pd(t2, t3), hi23 = _mm256_unpackhi_pd(t2, t3);
            const __m256d ym1 = _mm256_permute2f128_pd(lo01, lo23, 0x20);
            const __m256d y0 = _mm256_permute2f128_pd(hi01, hi23, 0x20);
            const __m256d y1 = _mm256_permute2f128_pd(lo01, lo23, 0x31);
            const __m256d y2 = _mm256_permute2f128_pd(hi01, hi23, 0x31);
            const __m256d half = _mm256_set1_pd(0.5);
            const __m256d c1 = _mm256_mul_pd(half, _mm256_sub_pd(y1, ym1));
            const __m256d c2 = _mm256_sub_pd(
                _mm256_add_pd(_mm256_sub_pd(ym1, _mm256_mul_pd(_mm256_set1_pd(2.5), y0)),
                              _mm256_mul_pd(_mm256_set1_pd(2.0), y1)),
                _mm256_mul_pd(half, y2));
            const __m256d c3 = _mm256_add_pd(_mm256_mul_pd(half, _mm256_sub_pd(y2, ym1)),
                                             _mm256_mul_pd(_mm256_set1_pd(1.5), _mm256_sub_pd(y0, y1)));
            __m256d r = _mm256_add_pd(_mm256_mul_pd(c3, f), c2);
            r = _mm256_add_pd(_mm256_mul_pd(r, f), c1);
            result[ch] = _mm256_add_pd(_mm256_mul_pd(r, f), y0);
        }
        // Back to {left, right} pairs, frame by frame.
        const __m256d lr02 = _mm256_unpacklo_pd(result[0], result[1]);  // L0 R0 L2 R2
        const __m256d lr13 = _mm256_unpackhi_pd(result[0], result[1]);  // L1 R1 L3 R3
        _mm256_storeu_pd(out + 2 * j, _mm256_permute2f128_pd(lr02, lr13, 0x20));
        _mm256_storeu_pd(out + 2 * j + 4, _mm256_permute2f128_pd(lr02, lr13, 0x31));
    }
    readHeads(left, right, w0 + j, delays + j, n - j, out + 2 * j);
}

namespace {

// The four taps from ring index a in the low half, those from b in the high.
__attribute__((target("avx512f"), always_inline)) inline __m512d loadTapPair(const double* ring, int a, int b) {
    return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(ring + a)), _mm256_loadu_pd(ring + b), 1);
}

}  // namespace

// Eight frames at once, one per lane, as in the AVX2 reads: frames k and
// k + 4 share the tap loads of one register, and a two-source permute
// gathers each tap vector in frame order. Every lane does exactly the
// scalar operations, unfused.
__attribute__((target("avx512f"))) void PitchCorrector::readHeadsAvx512(
    const double* left, const double* right, int w0, const double* delays, int n, double* out) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i ringMask = _mm256_set1_epi32(kRingMask);
    // 128-bit quarters 0 of a, 0 of b, 2 of a, 2 of b; and the odd ones.
    const __m512i evenQuarters = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i oddQuarters = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m512d w =
            _mm512_cvtepi32_pd(_mm256_and_si256(_mm256_add_epi32(_mm256_set1_epi32(w0 + j), lanes), ringMask));
        const __m512d x = _mm512_sub_pd(w, _mm512_loadu_pd(delays + j));
        const __m512d fl = _mm512_roundscale_pd(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m512d f = _mm512_sub_pd(x, fl);
        alignas(32) int first[8];  // ring index of each frame's tap y-1
        const __m256i i = _mm512_cvttpd_epi32(fl);
        const __m256i firstTaps = _mm256_and_si256(_mm256_sub_epi32(i, _mm256_set1_epi32(1)), ringMask);
        _mm256_store_si256(reinterpret_cast<__m256i*>(first), firstTaps);
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(firstTaps, _mm256_set1_epi32(kRingSize - 4))) != 0) {
            readHeads(left, right, w0 + j, delays + j, 8, out + 2 * j);
            continue;
        }
        __m512d result[2];
#pragma GCC unroll 2
        for (int ch = 0; ch < 2; ++ch) {
            const double* ring = ch == 0 ? left : right;
            // Frames k and k + 4: their taps y-1, y0, y1, y2 (named, not an
            // array, so that they stay in registers).
            const __m512d t0 = loadTapPair(ring, first[0], first[4]);
            const __m512d t1 = loadTapPair(ring, first[1], first[5]);
            const __m512d t2 = loadTapPair(ring, first[2], first[6]);
            const __m512d t3 = loadTapPair(ring, first[3], first[7]);
            const __m512d lo01 = _mm512_unpacklo_pd(t0, t1), hi01 = _mm512_unpackhi_pd(t0, t1);
            const __m512d lo23 = _mm512_unpacklo_pd(t2, t3), hi23 = _mm512_unpackhi_pd(t2, t3);
            const __m512d ym1 = _mm512_permutex2var_pd(lo01, evenQuarters, lo23);
            const __m512d y0 = _mm512_permutex2var_pd(hi01, evenQuarters, hi23);
            const __m512d y1 = _mm512_permutex2var_pd(lo01, oddQuarters, lo23);
            const __m512d y2 = _mm512_permutex2var_pd(hi01, oddQuarters, hi23);
            const __m512d half = _mm512_set1_pd(0.5);
            const __m512d c1 = _mm512_mul_pd(half, _mm512_sub_pd(y1, ym1));
            const __m512d c2 = _mm512_sub_pd(
                _mm512_add_pd(_mm512_sub_pd(ym1, _mm512_mul_pd(_mm512_set1_pd(2.5), y0)),
                              _mm512_mul_pd(_mm512_set1_pd(2.0), y1)),
                _mm512_mul_pd(half, y2));
            const __m512d c3 = _mm512_add_pd(_mm512_mul_pd(half, _mm512_sub_pd(y2, ym1)),
                                             _mm512_mul_pd(_mm512_set1_pd(1.5), _mm512_sub_pd(y0, y1)));
            __m512d r = _mm512_add_pd(_mm512_mul_pd(c3, f), c2);
            r = _mm512_add_pd(_mm512_mul_pd(r, f), c1);
            result[ch] = _mm512_add_pd(_mm512_mul_pd(r, f), y0);
        }
        // Back to {left, right} pairs, frame by frame: L0 R0 L2 R2 L4 R4 L6 R6
        // and L1 R1 L3 R3 ..., then whole pairs back into order.
        const __m512d even = _mm512_unpacklo_pd(result[0], result[1]);
        const __m512d odd = _mm512_unpackhi_pd(result[0], result[1]);
        _mm512_storeu_pd(out + 2 * j, _mm512_permutex2var_pd(even, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), odd));
        _mm512_storeu_pd(out + 2 * j + 8,
                         _mm512_permutex2var_pd(even, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), odd));
    }
    readHeadsAvx2(left, right, w0 + j, delays + j, n - j, out + 2 * j);
}
#endif

}  // namespace qm
