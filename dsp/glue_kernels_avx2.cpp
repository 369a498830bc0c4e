// The glue kernels with AVX2 and FMA.
//
// Gain computer: four values side by side in one register, with vector
// log10 and exp: the three bands of one sample, or in a block four samples
// of one band, through the same code.
//
// Saturation: each lane runs a whole block at once, four consecutive
// samples per register, through the phase-split filters of
// dsp/glue_lane_block.h; a single step runs the same arithmetic per sample
// with the four phases of the sample side by side instead, so a block gives
// exactly what sample after sample gives. Only the rounding of the sums differs from the portable kernel, and
// the vector tanh, exp and log10.
#include "dsp/glue_kernels.h"

#if QM_SIMD_X86

#include <immintrin.h>

#include <algorithm>

#include "dsp/simd_math_avx2.h"

#define QM_AVX2 __attribute__((target("avx2,fma")))
#define QM_GLUE_TARGET QM_AVX2

namespace hsg {
namespace {

// Four doubles, for the run-at-once lane kernel (dsp/glue_lane_block.h).
struct Avx2Vector {
    using T = __m256d;
    static constexpr int kWidth = 4;
    static constexpr int kBlock = 3;  // output registers sharing each coefficient: 9 accumulators of 16 registers
    QM_AVX2 static T zero() { return _mm256_setzero_pd(); }
    QM_AVX2 static T set1(double v) { return _mm256_set1_pd(v); }
    QM_AVX2 static T loadu(const double* p) { return _mm256_loadu_pd(p); }
    QM_AVX2 static void storeu(double* p, T v) { _mm256_storeu_pd(p, v); }
    QM_AVX2 static T add(T a, T b) { return _mm256_add_pd(a, b); }
    QM_AVX2 static T sub(T a, T b) { return _mm256_sub_pd(a, b); }
    QM_AVX2 static T mul(T a, T b) { return _mm256_mul_pd(a, b); }
    QM_AVX2 static T div(T a, T b) { return _mm256_div_pd(a, b); }
    QM_AVX2 static T min(T a, T b) { return _mm256_min_pd(a, b); }
    QM_AVX2 static T max(T a, T b) { return _mm256_max_pd(a, b); }
    QM_AVX2 static T fmadd(T a, T b, T c) { return _mm256_fmadd_pd(a, b, c); }
    QM_AVX2 static T fmsub(T a, T b, T c) { return _mm256_fmsub_pd(a, b, c); }
    QM_AVX2 static T tanh(T v) { return qm::simd::avx2::tanh(v); }
};

}  // namespace
}  // namespace hsg

#include "dsp/glue_lane_block.h"

namespace hsg {

namespace {

namespace vm = qm::simd::avx2;

// ---- gain computer ----

// Three per-band values and a spare for the unused fourth lane.
QM_AVX2 inline __m256d bands(const double (&v)[kGlueBands], double spare) {
    return _mm256_setr_pd(v[0], v[1], v[2], spare);
}

// One sample of the detector envelopes, the bands side by side in env1 and
// env2 (lane 3 runs on zeros).
struct EnvelopeCoefs {
    __m256d attack, release, smooth;
};

QM_AVX2 inline EnvelopeCoefs envelopeCoefs(const GlueDetectorCoefs& coefs) {
    return {bands(coefs.attack, 0.0), bands(coefs.release, 0.0), bands(coefs.smooth, 0.0)};
}

QM_AVX2 inline void envelopeStep(const double (&detect)[kGlueBands][2], const EnvelopeCoefs& k, __m256d& env1,
                                 __m256d& env2) {
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d e = _mm256_max_pd(
        _mm256_andnot_pd(signBit, _mm256_setr_pd(detect[0][0], detect[1][0], detect[2][0], 0.0)),
        _mm256_andnot_pd(signBit, _mm256_setr_pd(detect[0][1], detect[1][1], detect[2][1], 0.0)));
    const __m256d rising = _mm256_cmp_pd(e, env1, _CMP_GT_OQ);
    const __m256d coef = _mm256_blendv_pd(k.release, k.attack, rising);
    env1 = _mm256_fmadd_pd(_mm256_sub_pd(e, env1), coef, env1);
    env2 = _mm256_fmadd_pd(_mm256_sub_pd(env1, env2), k.smooth, env2);
}

QM_AVX2 inline void storeEnvelopes(__m256d env1, __m256d env2, GlueEnvelopes& env) {
    alignas(32) double v[4];
    _mm256_store_pd(v, env1);
    for (int b = 0; b < kGlueBands; ++b) env.env1[b] = v[b];
    _mm256_store_pd(v, env2);
    for (int b = 0; b < kGlueBands; ++b) env.env2[b] = v[b];
}

// The envelopes sample by sample, kept in registers between samples.
QM_AVX2 inline void envelopeStep(const double (&detect)[kGlueBands][2], const GlueDetectorCoefs& coefs,
                                 GlueEnvelopes& env) {
    __m256d env1 = bands(env.env1, 0.0);
    __m256d env2 = bands(env.env2, 0.0);
    envelopeStep(detect, envelopeCoefs(coefs), env1, env2);
    storeEnvelopes(env1, env2, env);
}

// The gain law on M groups of four values: the soft-knee reduction r of
// glueReductionDb (every branch computed, then chosen), the band factor of
// glueBandFactor and the quarter power behind glueSplitFactor. Each step
// runs over all groups before the next, so the groups' long chains of
// dependent operations (log10, divisions, exp, square roots) overlap.
struct LawIn {
    __m256d env2, threshold, dT, knee, slope, makeup, mix;
};
struct LawOut {
    __m256d r, gain, pre, quarter;
};

template <int M>
QM_AVX2 inline void gainLaw(const LawIn (&in)[M], LawOut (&out)[M]) {
    const __m256d signBit = _mm256_set1_pd(-0.0);
    __m256d over[M], halfKnee[M], inKnee[M], r[M], gain[M];
    for (int m = 0; m < M; ++m) {
        const __m256d level = _mm256_sub_pd(
            _mm256_mul_pd(_mm256_set1_pd(20.0), vm::log10(_mm256_add_pd(in[m].env2, _mm256_set1_pd(1e-12)))),
            _mm256_set1_pd(3.0103));
        over[m] = _mm256_sub_pd(_mm256_sub_pd(level, in[m].threshold), in[m].dT);
    }
    for (int m = 0; m < M; ++m) {
        halfKnee[m] = _mm256_mul_pd(_mm256_set1_pd(0.5), in[m].knee);
        const __m256d d = _mm256_add_pd(over[m], halfKnee[m]);
        inKnee[m] =
            _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(in[m].slope, d), d), _mm256_add_pd(in[m].knee, in[m].knee));
    }
    for (int m = 0; m < M; ++m) {
        r[m] = _mm256_blendv_pd(inKnee[m], _mm256_mul_pd(in[m].slope, over[m]),
                                _mm256_cmp_pd(over[m], halfKnee[m], _CMP_GE_OQ));
        r[m] = _mm256_andnot_pd(_mm256_cmp_pd(over[m], _mm256_sub_pd(_mm256_setzero_pd(), halfKnee[m]), _CMP_LE_OQ),
                                r[m]);
    }
    constexpr double kLn10Over20 = 0.11512925464970229;
    for (int m = 0; m < M; ++m) {
        const __m256d oneMinusMix = _mm256_sub_pd(_mm256_set1_pd(1.0), in[m].mix);
        const __m256d wet = vm::exp(_mm256_mul_pd(_mm256_set1_pd(kLn10Over20), _mm256_sub_pd(in[m].makeup, r[m])));
        gain[m] = _mm256_fmadd_pd(wet, in[m].mix, oneMinusMix);
    }
    for (int m = 0; m < M; ++m) {
        const __m256d quarter = _mm256_sqrt_pd(_mm256_sqrt_pd(_mm256_andnot_pd(signBit, gain[m])));
        const __m256d pre =
            _mm256_or_pd(_mm256_mul_pd(_mm256_mul_pd(quarter, quarter), quarter), _mm256_and_pd(signBit, gain[m]));
        out[m] = {r[m], gain[m], pre, quarter};
    }
}

// Hands band b's law results on: grDb, the factor and its split (the low
// band takes all of Gb before its saturator).
inline void publish(int b, double mix, double enableSmoothed, double r, double gain, double pre, double quarter,
                    float (&grDb)[kGlueBands], GlueBandGains& out) {
    const double shown = (mix > 0.001 ? 1.0 : 0.0) * enableSmoothed * r;
    grDb[b] = grDb[b] > static_cast<float>(shown) ? grDb[b] : static_cast<float>(shown);
    out.gain[b] = gain;
    out.pre[b] = b == 0 ? gain : pre;
    out.post[b] = b == 0 ? 1.0 : quarter;
}

// kChC by quantity, for loading into registers.
struct BandCurve {
    double threshold[kGlueBands], knee[kGlueBands], slope[kGlueBands], makeup[kGlueBands];
    constexpr BandCurve() : threshold{}, knee{}, slope{}, makeup{} {
        for (int b = 0; b < kGlueBands; ++b) {
            threshold[b] = kChC[b][kThresholdDb];
            knee[b] = kChC[b][kKneeDb];
            slope[b] = kChC[b][kSlope];
            makeup[b] = kChC[b][kMakeupDb];
        }
    }
};

}  // namespace

namespace {

// ---- saturation, one sample ----

// One sample through both lanes (channels) of a band: exactly the
// operations of a run of one through laneblock::runLane, with the four
// phases side by side in one register instead of four samples (the lanes'
// history in the vector kernels' layout). The interpolator's sums run over
// the taps in the same order (lane 0 of the register, phase 0's full sum, is
// dropped: phase 0 is the centre tap alone), the decimator's are scalar
// fused multiply-adds in the same order, so every value comes out bit for
// bit as from the run kernel, without its copies of the whole history.
template <class Shape>
QM_AVX2 void stepBand(OsLane (&lane)[2], const double (&u)[2], double K, double (&z)[2]) {
    constexpr int H = laneblock::kHistory;
    for (int c = 0; c < 2; ++c) lane[c].linearHistory();
    __m256d acc[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
    for (int c = 0; c < 2; ++c) {
        const __m256d v = _mm256_set1_pd(u[c]);  // tap 0: this sample
        acc[c] = _mm256_fmadd_pd(_mm256_load_pd(kOSPT[0]), v, acc[c]);
    }
    for (int j = 1; j < H; ++j) {
        const __m256d taps = _mm256_load_pd(kOSPT[j]);
        for (int c = 0; c < 2; ++c) acc[c] = _mm256_fmadd_pd(taps, _mm256_set1_pd(lane[c].in[H - j]), acc[c]);
    }
    const __m256d Kv = _mm256_set1_pd(K);
    const __m256d invK = _mm256_div_pd(_mm256_set1_pd(1.0), Kv);
    const double centreIn = kOSP[0][H / 2];
    const double centreOut = kOSH[2 * H];
    for (int c = 0; c < 2; ++c) {
        OsLane& l = lane[c];
        // Phase 0: the centre tap on the input 20 samples back.
        const __m256d y = _mm256_blend_pd(acc[c], _mm256_set1_pd(centreIn * l.in[H / 2]), 0b0001);
        alignas(32) double shaped[4];
        _mm256_store_pd(shaped, Shape::template apply<Avx2Vector>(y, Kv, invK));

        // Decimation: everything it reaches is history.
        double d1 = 0.0, d2 = 0.0, d3 = 0.0;
        for (int m = 1; m <= H; ++m) {
            d1 = __builtin_fma(kOSH[4 * m - 1], l.res[H + H - m], d1);
            d2 = __builtin_fma(kOSH[4 * m - 2], l.res[2 * H + H - m], d2);
            d3 = __builtin_fma(kOSH[4 * m - 3], l.res[3 * H + H - m], d3);
        }
        z[c] = __builtin_fma(centreOut, l.res[H / 2], (d1 + d2) + d3);

        // The history moves on by one sample.
        std::memmove(l.in, l.in + 1, sizeof(double) * (H - 1));
        l.in[H - 1] = u[c];
        for (int p = 0; p < 4; ++p) {
            std::memmove(l.res + H * p, l.res + H * p + 1, sizeof(double) * (H - 1));
            l.res[H * p + H - 1] = shaped[p];
        }
    }
}

}  // namespace

QM_AVX2 void glueSaturateAvx2(OsLane (&lanes)[kGlueBands][2], const double (&u)[kGlueBands][2], const GlueRow& row,
                              double (&z)[kGlueBands][2]) {
    for (int b = 0; b < kGlueBands; ++b) {
        if (row.K[b] <= kMinDrive) continue;
        if (b == 2)
            stepBand<laneblock::Tanh>(lanes[b], u[b], row.K[b], z[b]);
        else
            stepBand<laneblock::Cubic>(lanes[b], u[b], row.K[b], z[b]);
    }
}

QM_AVX2 void glueSaturateBlockAvx2(OsLane (&lanes)[kGlueBands][2], const double (*u)[kGlueBands][2],
                                   GlueRows rows, int n, double (*z)[kGlueBands][2]) {
    laneblock::saturateRun<Avx2Vector>(lanes, u, rows, n, z, glueSaturateAvx2);
}

QM_AVX2 void glueGainsAvx2(const double (&detect)[kGlueBands][2], const GlueRow& row, double enableSmoothed,
                           const GlueDetectorCoefs& coefs, GlueEnvelopes& env, float (&grDb)[kGlueBands],
                           GlueBandGains& out) {
    // Lane b = band b; lane 3 runs on harmless values and is dropped.
    envelopeStep(detect, coefs, env);
    if (row.mix[0] == 0.0 && row.mix[1] == 0.0 && row.mix[2] == 0.0) {
        // No wet share (amount 0): every factor is exactly 1, nothing is shown.
        for (int b = 0; b < kGlueBands; ++b) publish(b, 0.0, enableSmoothed, 0.0, 1.0, 1.0, 1.0, grDb, out);
        return;
    }
    static constexpr BandCurve curve{};
    const LawIn in[1] = {{bands(env.env2, 0.0), bands(curve.threshold, 0.0), bands(row.dT, 0.0),
                          bands(curve.knee, 1.0), bands(curve.slope, 0.0), bands(curve.makeup, 0.0),
                          bands(row.mix, 0.0)}};
    LawOut law[1];
    gainLaw<1>(in, law);
    alignas(32) double r[4], gain[4], pre[4], quarter[4];
    _mm256_store_pd(r, law[0].r);
    _mm256_store_pd(gain, law[0].gain);
    _mm256_store_pd(pre, law[0].pre);
    _mm256_store_pd(quarter, law[0].quarter);
    for (int b = 0; b < kGlueBands; ++b)
        publish(b, row.mix[b], enableSmoothed, r[b], gain[b], pre[b], quarter[b], grDb, out);
}

QM_AVX2 void glueGainsBlockAvx2(const double (*detect)[kGlueBands][2], GlueRows rows,
                                const double* enableSmoothed, int n, const GlueDetectorCoefs& coefs,
                                GlueEnvelopes& env, float (&grDb)[kGlueBands], GlueBandGains* out) {
    // Band-major copies, padded to whole registers with harmless values: the
    // envelope env2, the row's mix and threshold offset, the on/off fade.
    constexpr int kLen = kGlueMaxRun + 4;
    alignas(32) double env2[kGlueBands][kLen], mix[kGlueBands][kLen], dT[kGlueBands][kLen], fade[kLen];

    // The envelopes sample after sample (a recursion), kept in registers.
    {
        alignas(32) double bySample[kGlueMaxRun][4];  // env2 of each sample, the bands side by side
        const EnvelopeCoefs k = envelopeCoefs(coefs);
        __m256d e1 = bands(env.env1, 0.0);
        __m256d e2 = bands(env.env2, 0.0);
        for (int s = 0; s < n; ++s) {
            envelopeStep(detect[s], k, e1, e2);
            _mm256_store_pd(bySample[s], e2);
        }
        storeEnvelopes(e1, e2, env);
        for (int s = 0; s < n; ++s)
            for (int b = 0; b < kGlueBands; ++b) env2[b][s] = bySample[s][b];
    }
    for (int s = 0; s < n; ++s) {
        for (int b = 0; b < kGlueBands; ++b) {
            mix[b][s] = rows[s].mix[b];
            dT[b][s] = rows[s].dT[b];
        }
        fade[s] = enableSmoothed[s];
    }
    for (int s = n; s < n + 3; ++s) {
        for (int b = 0; b < kGlueBands; ++b) env2[b][s] = mix[b][s] = dT[b][s] = 0.0;
        fade[s] = 0.0;
    }

    // The law for four samples of every band at a time. The largest shown
    // reduction of each band is kept in a register (the largest of the
    // rounded values is the rounded largest).
    static constexpr BandCurve curve{};
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    __m256d shownMax[kGlueBands] = {zero, zero, zero};
    for (int s = 0; s < n; s += 4) {
        __m256d m[kGlueBands];
        __m256d anyWet = zero;
        for (int b = 0; b < kGlueBands; ++b) {
            m[b] = _mm256_load_pd(mix[b] + s);
            anyWet = _mm256_or_pd(anyWet, _mm256_cmp_pd(m[b], zero, _CMP_NEQ_UQ));
        }
        if (_mm256_movemask_pd(anyWet) == 0) {
            // No wet share in any band (amount 0): every factor is exactly 1,
            // nothing is shown.
            if (out)
                for (int g = s; g < s + 4 && g < n; ++g)
                    for (int b = 0; b < kGlueBands; ++b) out[g].gain[b] = out[g].pre[b] = out[g].post[b] = 1.0;
            continue;
        }
        LawIn in[kGlueBands];
        for (int b = 0; b < kGlueBands; ++b)
            in[b] = {_mm256_load_pd(env2[b] + s),      _mm256_set1_pd(curve.threshold[b]),
                     _mm256_load_pd(dT[b] + s),        _mm256_set1_pd(curve.knee[b]),
                     _mm256_set1_pd(curve.slope[b]),   _mm256_set1_pd(curve.makeup[b]),
                     m[b]};
        LawOut law[kGlueBands];
        gainLaw<kGlueBands>(in, law);
        const __m256d e = _mm256_load_pd(fade + s);
        for (int b = 0; b < kGlueBands; ++b) {
            alignas(32) double gain[4], pre[4], post[4];
            _mm256_store_pd(gain, law[b].gain);
            _mm256_store_pd(pre, b == 0 ? law[b].gain : law[b].pre);  // the low band takes all before
            _mm256_store_pd(post, b == 0 ? one : law[b].quarter);
            for (int g = 0; g < 4 && s + g < n; ++g) {
                out[s + g].gain[b] = gain[g];
                out[s + g].pre[b] = pre[g];
                out[s + g].post[b] = post[g];
            }
            // (mix > 0.001 ? 1 : 0) * enableSmoothed * r, as in publish.
            const __m256d shows = _mm256_and_pd(_mm256_cmp_pd(m[b], _mm256_set1_pd(0.001), _CMP_GT_OQ), one);
            shownMax[b] = _mm256_max_pd(shownMax[b], _mm256_mul_pd(_mm256_mul_pd(shows, e), law[b].r));
        }
    }
    for (int b = 0; b < kGlueBands; ++b) {
        alignas(32) double v[4];
        _mm256_store_pd(v, shownMax[b]);
        const double largest = std::max(std::max(v[0], v[1]), std::max(v[2], v[3]));
        grDb[b] = grDb[b] > static_cast<float>(largest) ? grDb[b] : static_cast<float>(largest);
    }
}

}  // namespace hsg

#endif  // QM_SIMD_X86
