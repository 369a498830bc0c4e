// The glue's gain computer and block saturation with AVX-512. A run of 64
// or 32 samples of a lane goes through the row kernel
// (dsp/glue_lane_rows_avx512.cpp); other runs, and runs in which a drive
// crosses the skip threshold, through the lane kernel of
// dsp/glue_lane_block.h with eight samples per register, four registers
// sharing each coefficient. Every operation on a sample is the one the AVX2
// kernel does (the tanh too), so both levels give the same output bit for
// bit.
#include "dsp/glue_kernels.h"

#if QM_SIMD_X86

#include "dsp/glue_vector_avx512.h"

#include "dsp/glue_lane_block.h"

namespace hsg {

namespace {

// The gain law of the AVX2 kernel (gainLaw there) on eight samples of each
// band: the soft-knee reduction r, the band factor and its quarter power.
struct WideLaw {
    __m512d r, gain, pre, quarter;
};

// All three bands, each step over every band before the next, so that the
// bands' long chains of dependent operations (log10, divisions, exp, square
// roots) overlap.
QM_AVX512 inline void gainLaw(const __m512d (&env2)[kGlueBands], const __m512d (&dT)[kGlueBands],
                              const __m512d (&mix)[kGlueBands], WideLaw (&out)[kGlueBands]) {
    const __m512d signBit = _mm512_set1_pd(-0.0);
    __m512d over[kGlueBands], halfKnee[kGlueBands], inKnee[kGlueBands], r[kGlueBands], gain[kGlueBands];
#pragma GCC unroll 3
    for (int b = 0; b < kGlueBands; ++b) {
        const __m512d level = _mm512_sub_pd(
            _mm512_mul_pd(_mm512_set1_pd(20.0), wide::log10(_mm512_add_pd(env2[b], _mm512_set1_pd(1e-12)))),
            _mm512_set1_pd(3.0103));
        over[b] = _mm512_sub_pd(_mm512_sub_pd(level, _mm512_set1_pd(kChC[b][kThresholdDb])), dT[b]);
    }
#pragma GCC unroll 3
    for (int b = 0; b < kGlueBands; ++b) {
        const __m512d knee = _mm512_set1_pd(kChC[b][kKneeDb]);
        const __m512d slope = _mm512_set1_pd(kChC[b][kSlope]);
        halfKnee[b] = _mm512_mul_pd(_mm512_set1_pd(0.5), knee);
        const __m512d d = _mm512_add_pd(over[b], halfKnee[b]);
        inKnee[b] = _mm512_div_pd(_mm512_mul_pd(_mm512_mul_pd(slope, d), d), _mm512_add_pd(knee, knee));
    }
#pragma GCC unroll 3
    for (int b = 0; b < kGlueBands; ++b) {
        const __m512d slope = _mm512_set1_pd(kChC[b][kSlope]);
        r[b] = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(over[b], halfKnee[b], _CMP_GE_OQ), inKnee[b],
                                    _mm512_mul_pd(slope, over[b]));
        const __mmask8 below =
            _mm512_cmp_pd_mask(over[b], _mm512_sub_pd(_mm512_setzero_pd(), halfKnee[b]), _CMP_LE_OQ);
        r[b] = _mm512_maskz_mov_pd(static_cast<__mmask8>(~below), r[b]);
    }
    constexpr double kLn10Over20 = 0.11512925464970229;
#pragma GCC unroll 3
    for (int b = 0; b < kGlueBands; ++b) {
        const __m512d oneMinusMix = _mm512_sub_pd(_mm512_set1_pd(1.0), mix[b]);
        const __m512d wet = wide::exp(
            _mm512_mul_pd(_mm512_set1_pd(kLn10Over20), _mm512_sub_pd(_mm512_set1_pd(kChC[b][kMakeupDb]), r[b])));
        gain[b] = _mm512_fmadd_pd(wet, mix[b], oneMinusMix);
    }
    out[0] = {r[0], gain[0], gain[0], _mm512_set1_pd(1.0)};  // the low band takes all of it before
#pragma GCC unroll 2
    for (int b = 1; b < kGlueBands; ++b) {
        const __m512d quarter =
            _mm512_maskz_sqrt_pd(wide::kAll, _mm512_maskz_sqrt_pd(wide::kAll, _mm512_andnot_pd(signBit, gain[b])));
        const __m512d pre = _mm512_or_pd(_mm512_mul_pd(_mm512_mul_pd(quarter, quarter), quarter),
                                         _mm512_and_pd(signBit, gain[b]));
        out[b] = {r[b], gain[b], pre, quarter};
    }
}

// One sample of the detector envelopes, the bands side by side: the AVX2
// kernel's envelope step.
QM_AVX512 inline void envelopeStep(const double (&detect)[kGlueBands][2], __m256d attack, __m256d release,
                                   __m256d smooth, __m256d& env1, __m256d& env2) {
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d e = _mm256_max_pd(
        _mm256_andnot_pd(signBit, _mm256_setr_pd(detect[0][0], detect[1][0], detect[2][0], 0.0)),
        _mm256_andnot_pd(signBit, _mm256_setr_pd(detect[0][1], detect[1][1], detect[2][1], 0.0)));
    const __m256d rising = _mm256_cmp_pd(e, env1, _CMP_GT_OQ);
    const __m256d coef = _mm256_blendv_pd(release, attack, rising);
    env1 = _mm256_fmadd_pd(_mm256_sub_pd(e, env1), coef, env1);
    env2 = _mm256_fmadd_pd(_mm256_sub_pd(env1, env2), smooth, env2);
}

QM_AVX512 inline __m256d bandsOf(const double (&v)[kGlueBands]) { return _mm256_setr_pd(v[0], v[1], v[2], 0.0); }

// Eight rows of eight into eight columns: out[c] lane r = in[r] lane c.
QM_AVX512 inline void transpose(const __m512d (&in)[8], __m512d (&out)[8]) {
    __m512d a[8], b[8];
    for (int r = 0; r < 8; r += 2) {
        a[r] = _mm512_maskz_unpacklo_pd(0xFF, in[r], in[r + 1]);      // lanes 0, 2, 4, 6 of rows r, r + 1
        a[r + 1] = _mm512_maskz_unpackhi_pd(0xFF, in[r], in[r + 1]);  // lanes 1, 3, 5, 7
    }
    for (int h = 0; h < 8; h += 4)
        for (int k = 0; k < 2; ++k) {
            b[h + k] = _mm512_maskz_shuffle_f64x2(0xFF, a[h + k], a[h + 2 + k], 0x88);
            b[h + 2 + k] = _mm512_maskz_shuffle_f64x2(0xFF, a[h + k], a[h + 2 + k], 0xDD);
        }
    for (int k = 0; k < 4; ++k) {
        out[k] = _mm512_maskz_shuffle_f64x2(0xFF, b[k], b[4 + k], 0x88);
        out[4 + k] = _mm512_maskz_shuffle_f64x2(0xFF, b[k], b[4 + k], 0xDD);
    }
}

// The factors of `count` samples (up to eight, one per lane) into out[0 ..
// count): each sample's nine values are one store of its first eight and
// one of the last, where writing them one by one from memory would take
// nine loads and nine stores per sample.
QM_AVX512 inline void storeGains(const WideLaw (&laws)[kGlueBands], int count, GlueBandGains* out) {
    static_assert(sizeof(GlueBandGains) == 9 * sizeof(double), "nine doubles per sample, gain, pre, post");
    const __m512d fields[8] = {laws[0].gain, laws[1].gain, laws[2].gain,    laws[0].pre,
                               laws[1].pre,  laws[2].pre,  laws[0].quarter, laws[1].quarter};
    __m512d bySample[8];
    transpose(fields, bySample);
    for (int g = 0; g < count; ++g) _mm512_storeu_pd(&out[g].gain[0], bySample[g]);
    const __m256i at = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(9));
    _mm512_mask_i32scatter_pd(&out[0].post[2], static_cast<__mmask8>((1u << count) - 1u), at, laws[2].quarter,
                              sizeof(double));
}

}  // namespace

QM_AVX512 void glueGainsBlockAvx512(const double (*detect)[kGlueBands][2], GlueRows rows,
                                    const double* enableSmoothed, int n, const GlueDetectorCoefs& coefs,
                                    GlueEnvelopes& env, float (&grDb)[kGlueBands], GlueBandGains* out) {
    // Band-major copies padded to whole registers with harmless values, as
    // in the AVX2 block kernel.
    constexpr int kLen = kGlueMaxRun + 8;
    alignas(64) double env2[kGlueBands][kLen], mix[kGlueBands][kLen], dT[kGlueBands][kLen], fade[kLen];
    {
        alignas(32) double bySample[kGlueMaxRun][4];
        const __m256d attack = bandsOf(coefs.attack), release = bandsOf(coefs.release), smooth = bandsOf(coefs.smooth);
        __m256d e1 = bandsOf(env.env1);
        __m256d e2 = bandsOf(env.env2);
        for (int s = 0; s < n; ++s) {
            envelopeStep(detect[s], attack, release, smooth, e1, e2);
            _mm256_store_pd(bySample[s], e2);
        }
        alignas(32) double v[4];
        _mm256_store_pd(v, e1);
        for (int b = 0; b < kGlueBands; ++b) env.env1[b] = v[b];
        _mm256_store_pd(v, e2);
        for (int b = 0; b < kGlueBands; ++b) env.env2[b] = v[b];
        if (rows.constant() && rows[0].mix[0] == 0.0 && rows[0].mix[1] == 0.0 && rows[0].mix[2] == 0.0) {
            // No wet share in any band for the whole block (amount 0): every
            // factor is exactly 1 and nothing is shown.
            if (out)
                for (int s = 0; s < n; ++s)
                    for (int b = 0; b < kGlueBands; ++b) out[s].gain[b] = out[s].pre[b] = out[s].post[b] = 1.0;
            for (int b = 0; b < kGlueBands; ++b) grDb[b] = grDb[b] > 0.0f ? grDb[b] : 0.0f;
            return;
        }
        for (int s = 0; s < n; ++s)
            for (int b = 0; b < kGlueBands; ++b) env2[b][s] = bySample[s][b];
    }
    if (!rows.constant())
        for (int s = 0; s < n; ++s)
            for (int b = 0; b < kGlueBands; ++b) {
                mix[b][s] = rows[s].mix[b];
                dT[b][s] = rows[s].dT[b];
            }
    for (int s = 0; s < n; ++s) fade[s] = enableSmoothed[s];
    for (int s = n; s < n + 7; ++s) {
        for (int b = 0; b < kGlueBands; ++b) env2[b][s] = mix[b][s] = dT[b][s] = 0.0;
        fade[s] = 0.0;
    }
    // One row for the whole block: its values in every lane (the padding
    // lanes too, where the fade of 0 keeps them from being shown).
    __m512d mixOf[kGlueBands], dTOf[kGlueBands];
    for (int b = 0; b < kGlueBands; ++b) {
        mixOf[b] = _mm512_set1_pd(rows[0].mix[b]);
        dTOf[b] = _mm512_set1_pd(rows[0].dT[b]);
    }

    const __m512d zero = _mm512_setzero_pd();
    const __m512d one = _mm512_set1_pd(1.0);
    __m512d shownMax[kGlueBands] = {zero, zero, zero};
    for (int s = 0; s < n; s += 8) {
        __m512d m[kGlueBands];
        __mmask8 wet = 0;
#pragma GCC unroll 3
        for (int b = 0; b < kGlueBands; ++b) {
            m[b] = rows.constant() ? mixOf[b] : _mm512_load_pd(mix[b] + s);
            wet = static_cast<__mmask8>(wet | _mm512_cmp_pd_mask(m[b], zero, _CMP_NEQ_UQ));
        }
        if (wet == 0) {  // no wet share in any band (amount 0): every factor is exactly 1
            if (out)
                for (int g = s; g < s + 8 && g < n; ++g)
                    for (int b = 0; b < kGlueBands; ++b) out[g].gain[b] = out[g].pre[b] = out[g].post[b] = 1.0;
            continue;
        }
        const __m512d e = _mm512_load_pd(fade + s);
        __m512d level[kGlueBands], offset[kGlueBands];
#pragma GCC unroll 3
        for (int b = 0; b < kGlueBands; ++b) {
            level[b] = _mm512_load_pd(env2[b] + s);
            offset[b] = rows.constant() ? dTOf[b] : _mm512_load_pd(dT[b] + s);
        }
        WideLaw laws[kGlueBands];
        gainLaw(level, offset, m, laws);
        storeGains(laws, n - s < 8 ? n - s : 8, out + s);
#pragma GCC unroll 3
        for (int b = 0; b < kGlueBands; ++b) {
            const WideLaw& law = laws[b];
            const __m512d shows = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(m[b], _mm512_set1_pd(0.001), _CMP_GT_OQ), one);
            shownMax[b] = _mm512_maskz_max_pd(wide::kAll, shownMax[b], _mm512_mul_pd(_mm512_mul_pd(shows, e), law.r));
        }
    }
    for (int b = 0; b < kGlueBands; ++b) {
        alignas(64) double v[8];
        _mm512_store_pd(v, shownMax[b]);
        double largest = v[0];
        for (int i = 1; i < 8; ++i) largest = largest > v[i] ? largest : v[i];
        grDb[b] = grDb[b] > static_cast<float>(largest) ? grDb[b] : static_cast<float>(largest);
    }
}

QM_AVX512 void glueSaturateBlockAvx512(OsLane (&lanes)[kGlueBands][2], const double (*u)[kGlueBands][2],
                                       GlueRows rows, int n, double (*z)[kGlueBands][2]) {
    if (glueRowRunLength(n)) {
        // A run the row kernel takes: it serves every band whose drive stays on.
        int running[kGlueBands];
        glueCountRunning(rows, n, running);
        bool steady = true;
        for (int b = 0; b < kGlueBands; ++b) steady = steady && (running[b] == 0 || running[b] == n);
        if (steady) {
            for (int b = 0; b < kGlueBands; ++b)
                if (running[b] == n)
                    for (int c = 0; c < 2; ++c) glueLaneRunAvx512(lanes[b][c], b, c, u, rows, n, z);
            return;
        }
    }
    laneblock::saturateRun<Avx512Vector>(lanes, u, rows, n, z, glueSaturateAvx2);
}

}  // namespace hsg

#endif  // QM_SIMD_X86
