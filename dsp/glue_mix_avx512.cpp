// The glue's output pass with AVX-512 for a block in which every band's
// saturator runs: one sample at a time as in the glue's own loop, but the
// six values of a sample (three bands, two channels) side by side in one
// register: {low L, low R, mid L, mid R, high L, high R}. The residue
// filters' first stages (LP200, HP200, HP2200) are one eight-lane step, the
// second stages of the low and mid bands (LP2200) another, and each ring is
// read and written once per sample. Every lane does exactly the operations
// of the glue's loop, and the bands are summed in the same order: the same
// results bit for bit. The pragma keeps the compiler from fusing a multiply
// into an add, which would round differently. The same for a block at
// amount 0, every factor 1 and no saturator, and for the bypass's delay
// and its smoothed values (values only moved or copied).
#include "dsp/glue_kernels.h"

#if QM_SIMD_X86

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <immintrin.h>

#define QM_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx2")))

namespace hsg {

namespace {

constexpr __mmask8 kHighPass = 0x3C;    // mid and high bands: the input minus the low-pass
constexpr __mmask8 kSecondStage = 0x0F; // low and mid bands: LP2200 after the first stage

// Lanes 0-2 (one value per band) spread over the bands' pairs.
QM_AVX512 inline __m512d perBand(__m512d v) {
    return _mm512_maskz_permutexvar_pd(0xFF, _mm512_setr_epi64(0, 0, 1, 1, 2, 2, 2, 2), v);
}

// The six values of a sample, or the three of a band ring's slot, loaded
// and stored at exactly their size: nothing is read past an array's end,
// and a full-register store would overlap the next slots, which the next
// samples read, and stall them. The zero-masked inserts with a full mask
// stand where the plain ones pass an "undefined" register that GCC 12
// reports as uninitialised.
QM_AVX512 inline __m512d load6(const double* p) {
    const __m512d low = _mm512_maskz_insertf64x4(0xFF, _mm512_setzero_pd(), _mm256_loadu_pd(p), 0);
    return _mm512_maskz_insertf64x2(0xFF, low, _mm_loadu_pd(p + 4), 2);
}
QM_AVX512 inline __m512d load3(const double* p) {
    const __m512d low = _mm512_maskz_insertf64x2(0xFF, _mm512_setzero_pd(), _mm_loadu_pd(p), 0);
    return _mm512_maskz_insertf64x2(0xFF, low, _mm_load_sd(p + 2), 1);
}
QM_AVX512 inline void store6(double* p, __m512d v) {
    _mm256_storeu_pd(p, _mm512_maskz_extractf64x4_pd(0xF, v, 0));
    _mm_storeu_pd(p + 4, _mm512_maskz_extractf64x2_pd(0x3, v, 2));
}

QM_AVX512 inline __m128d pairAt(__m512d v, int band) {
    switch (band) {
        case 0: return _mm512_maskz_extractf64x2_pd(0x3, v, 0);
        case 1: return _mm512_maskz_extractf64x2_pd(0x3, v, 1);
        default: return _mm512_maskz_extractf64x2_pd(0x3, v, 2);
    }
}

}  // namespace

QM_AVX512 int glueMixAllOnAvx512(const GlueMixRun& run, double* pairs, int n) {
    // Filter states: first stages of all bands, second stages of low and mid.
    alignas(64) double first[8] = {}, second[8] = {};
    for (int b = 0; b < kGlueBands; ++b)
        for (int c = 0; c < 2; ++c) {
            first[2 * b + c] = run.residueState[b][0][c];
            second[2 * b + c] = run.residueState[b][1][c];
        }
    __m512d s1 = _mm512_load_pd(first), s2 = _mm512_load_pd(second);
    const __m512d g1 = _mm512_setr_pd(run.g200, run.g200, run.g200, run.g200, run.g2200, run.g2200, 0.0, 0.0);
    const __m512d g2 = _mm512_set1_pd(run.g2200);

    // The pointers in locals: stores through them could otherwise reach run.
    double (*const postGain)[kGlueBands] = run.postGain;
    double (*const bandDelay)[kGlueBands][2] = run.bandDelay;
    double (*const dryIn)[2] = run.dryIn;
    const double (*const audio)[kGlueBands][2] = run.audio;
    const double (*const residue)[kGlueBands][2] = run.residue;
    const GlueBandGains* const gains = run.gains;
    const double* const fade = run.fade;
    const int length = run.ringLength;
    int pos = run.ringPos;
    for (int j = 0; j < n; ++j) {
        const GlueBandGains& g = gains[j];
        const __m512d postOld = perBand(load3(postGain[pos]));
        for (int b = 0; b < kGlueBands; ++b) postGain[pos][b] = g.post[b];
        __m512d out = load6(&bandDelay[pos][0][0]);  // the gained bands from kDelay samples ago
        store6(&bandDelay[pos][0][0], _mm512_mul_pd(load6(&audio[j][0][0]), perBand(load3(g.gain))));

        // Residue filters: v = (x - s) G, y = s + v, s = y + v.
        const __m512d z = load6(&residue[j][0][0]);
        const __m512d v1 = _mm512_mul_pd(_mm512_sub_pd(z, s1), g1);
        const __m512d lp1 = _mm512_add_pd(s1, v1);
        s1 = _mm512_add_pd(lp1, v1);
        const __m512d in2 = _mm512_mask_sub_pd(lp1, kHighPass, z, lp1);
        const __m512d v2 = _mm512_mul_pd(_mm512_sub_pd(in2, s2), g2);
        const __m512d lp2 = _mm512_add_pd(s2, v2);
        s2 = _mm512_mask_add_pd(s2, kSecondStage, lp2, v2);
        const __m512d y = _mm512_mask_mov_pd(in2, kSecondStage, lp2);
        out = _mm512_add_pd(out, _mm512_mul_pd(postOld, y));

        __m128d sum = _mm_setzero_pd();
#pragma GCC unroll 3
        for (int b = 0; b < kGlueBands; ++b) sum = _mm_add_pd(sum, pairAt(out, b));
        double* frame = pairs + 2 * j;
        const __m128d old = _mm_loadu_pd(dryIn[pos]);
        _mm_storeu_pd(dryIn[pos], _mm_loadu_pd(frame));
        _mm_storeu_pd(frame, _mm_add_pd(old, _mm_mul_pd(_mm_sub_pd(sum, old), _mm_set1_pd(fade[j]))));
        pos = (pos + 1 == length) ? 0 : pos + 1;
    }

    _mm512_store_pd(first, s1);
    _mm512_store_pd(second, s2);
    for (int b = 0; b < kGlueBands; ++b)
        for (int c = 0; c < 2; ++c) {
            run.residueState[b][0][c] = first[2 * b + c];
            if (b < 2) run.residueState[b][1][c] = second[2 * b + c];
        }
    return pos;
}

QM_AVX512 int glueMixDryAvx512(const GlueMixRun& run, double* pairs, int n) {
    // The pointers in locals: stores through them could otherwise reach run.
    double (*const postGain)[kGlueBands] = run.postGain;
    double (*const bandDelay)[kGlueBands][2] = run.bandDelay;
    double (*const dryIn)[2] = run.dryIn;
    const double (*const audio)[kGlueBands][2] = run.audio;
    const double* const fade = run.fade;
    const int length = run.ringLength;
    int pos = run.ringPos;
    for (int j = 0; j < n; ++j) {
        __m128d sum = _mm_setzero_pd();
#pragma GCC unroll 3
        for (int b = 0; b < kGlueBands; ++b) {
            postGain[pos][b] = 1.0;
            sum = _mm_add_pd(sum, _mm_loadu_pd(bandDelay[pos][b]));  // the band from kDelay samples ago
            _mm_storeu_pd(bandDelay[pos][b], _mm_loadu_pd(audio[j][b]));
        }
        double* frame = pairs + 2 * j;
        const __m128d old = _mm_loadu_pd(dryIn[pos]);
        _mm_storeu_pd(dryIn[pos], _mm_loadu_pd(frame));
        _mm_storeu_pd(frame, _mm_add_pd(old, _mm_mul_pd(_mm_sub_pd(sum, old), _mm_set1_pd(fade[j]))));
        pos = (pos + 1 == length) ? 0 : pos + 1;
    }
    return pos;
}

QM_AVX512 int glueBypassAvx512(double (*dryIn)[2], int ringPos, int ringLength, double* pairs, int n) {
    // Each stretch between the ring's wraps four pairs to a register, the
    // last few under a mask; nothing is read or written past a stretch.
    int pos = ringPos;
    for (int j = 0; j < n;) {
        const int stretch = n - j < ringLength - pos ? n - j : ringLength - pos;
        double* ring = dryIn[pos];
        double* frame = pairs + 2 * j;
        int t = 0;
        for (; t + 4 <= stretch; t += 4) {
            const __m512d old = _mm512_loadu_pd(ring + 2 * t);
            _mm512_storeu_pd(ring + 2 * t, _mm512_loadu_pd(frame + 2 * t));
            _mm512_storeu_pd(frame + 2 * t, old);
        }
        if (t < stretch) {
            const __mmask8 m = static_cast<__mmask8>((1u << (2 * (stretch - t))) - 1u);
            const __m512d old = _mm512_maskz_loadu_pd(m, ring + 2 * t);
            _mm512_mask_storeu_pd(ring + 2 * t, m, _mm512_maskz_loadu_pd(m, frame + 2 * t));
            _mm512_mask_storeu_pd(frame + 2 * t, m, old);
        }
        j += stretch;
        pos = (pos + stretch == ringLength) ? 0 : pos + stretch;
    }
    return pos;
}

QM_AVX512 void glueFillAvx512(double* out, int n, double v) {
    const __m512d all = _mm512_set1_pd(v);
    int j = 0;
    for (; j + 8 <= n; j += 8) _mm512_storeu_pd(out + j, all);
    if (j < n) _mm512_mask_storeu_pd(out + j, static_cast<__mmask8>((1u << (n - j)) - 1u), all);
}

}  // namespace hsg

#endif  // QM_SIMD_X86
