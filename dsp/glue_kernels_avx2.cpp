// The glue kernels with AVX2 and FMA.
//
// Gain computer: four values side by side in one register, with vector
// log10 and exp: the three bands of one sample, or in a block four samples
// of one band, through the same code.
//
// Saturation: in each oversampling lane the four phases of a base-rate
// sample are one register. Interpolation sums each phase's taps four at a
// time along the doubled input ring; the shaping runs on the four 4x-rate
// values at once; decimation sums the 161-tap prototype four taps at a time
// from aligned groups of the shaped ring. Several sums go through each step
// side by side (the channels of the running bands, or in a block successive
// samples) so that independent chains of fused multiply-adds keep both FMA
// units busy; a sum's own order is the same either way, so a block gives the
// same output as sample after sample. Only the order of the sums differs
// from the portable kernel, and the vector tanh, exp and log10.
#include "dsp/glue_kernels.h"

#if QM_SIMD_X86

#include <immintrin.h>

#include "dsp/simd_math_avx2.h"

#define QM_AVX2 __attribute__((target("avx2,fma")))

namespace hsg {

namespace {

namespace vm = qm::simd::avx2;

constexpr int kTaps = kOSPhaseTaps;      // 41 taps per interpolation phase
constexpr int kRing = OsLane::kResRing;  // shaped 4x-rate values in a lane's ring, a multiple of 4
constexpr int kDecimTaps = 4 * kOSVectorTaps;  // taps 1..160 of the decimator, read from memory

QM_AVX2 inline double horizontalSum(__m256d v) {
    const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

// ---- oversampling sums, N at a time ----

// Interpolation: x[l][j] is the input j samples old (j = 0..40) of sum l;
// y[l] receives its four phases. Each phase sums taps 0..39 four at a time
// (one accumulator per phase), gathered into one register, then tap 40 of
// all phases is added. The sums run in passes of up to three so that each
// coefficient load serves them all.
template <int N>
QM_AVX2 inline void interpolateSums(const double* const (&x)[N], __m256d (&y)[N]) {
    constexpr int kPass = (N % 3 == 0) ? 3 : (N % 2 == 0) ? 2 : 1;
    for (int first = 0; first < N; first += kPass) {
        __m256d acc[kPass][4];
        for (int l = 0; l < kPass; ++l)
            for (int p = 0; p < 4; ++p) acc[l][p] = _mm256_setzero_pd();
        for (int j = 0; j < kOSVectorTaps; j += 4) {
#pragma GCC unroll 3
            for (int l = 0; l < kPass; ++l) {
                const __m256d xs = _mm256_loadu_pd(x[first + l] + j);
#pragma GCC unroll 4
                for (int p = 0; p < 4; ++p) acc[l][p] = _mm256_fmadd_pd(_mm256_load_pd(kOSPV[p] + j), xs, acc[l][p]);
            }
        }
        for (int l = 0; l < kPass; ++l) {
            const __m256d h01 = _mm256_hadd_pd(acc[l][0], acc[l][1]);  // {p0 01, p1 01, p0 23, p1 23}
            const __m256d h23 = _mm256_hadd_pd(acc[l][2], acc[l][3]);
            const __m256d sums =
                _mm256_add_pd(_mm256_permute2f128_pd(h01, h23, 0x20), _mm256_permute2f128_pd(h01, h23, 0x31));
            y[first + l] =
                _mm256_fmadd_pd(_mm256_load_pd(kOSPT[kTaps - 1]), _mm256_broadcast_sd(x[first + l] + kTaps - 1), sums);
        }
    }
}

// Decimation: r[l][k - 1] is the shaped value paired with kOSH[k] for
// k = 1..160 (32-byte aligned), newest[l] the one paired with kOSH[0]
// (phase 0 of the sample itself). Groups of four taps go alternately into
// two accumulators per sum.
template <int N>
QM_AVX2 inline void decimateSums(const double* const (&r)[N], const double (&newest)[N], double (&z)[N]) {
    __m256d acc[2][N];
    for (int a = 0; a < 2; ++a)
        for (int l = 0; l < N; ++l) acc[a][l] = _mm256_setzero_pd();
    for (int k = 0; k < kDecimTaps; k += 8) {
#pragma GCC unroll 2
        for (int a = 0; a < 2; ++a) {
            const __m256d h = _mm256_load_pd(kOSHV + k + 4 * a);
#pragma GCC unroll 6
            for (int l = 0; l < N; ++l) acc[a][l] = _mm256_fmadd_pd(h, _mm256_load_pd(r[l] + k + 4 * a), acc[a][l]);
        }
    }
    for (int l = 0; l < N; ++l) z[l] = horizontalSum(_mm256_add_pd(acc[0][l], acc[1][l])) + kOSH[0] * newest[l];
}

// ---- the lane rings, exactly as the portable step keeps them ----

// Stores input u; returns the input window, newest first.
QM_AVX2 inline const double* pushInput(OsLane& lane, double u) {
    lane.inPos = (lane.inPos == 0) ? kTaps - 1 : lane.inPos - 1;
    lane.in[lane.inPos] = u;
    lane.in[lane.inPos + kTaps] = u;
    return lane.in + lane.inPos;
}

// Stores the shaped phases 0..3 at resPos - 1 .. resPos - 4 (wrapping as a
// group, the ring being a multiple of four long): one reversed store, twice.
// Returns where the decimator's taps 1.. start (aligned).
QM_AVX2 inline const double* pushShaped(OsLane& lane, __m256d f) {
    const __m256d reversed = _mm256_permute4x64_pd(f, 0x1B);
    lane.resPos = (lane.resPos == 0 ? kRing : lane.resPos) - 4;
    _mm256_store_pd(lane.res + lane.resPos, reversed);
    _mm256_store_pd(lane.res + lane.resPos + kRing, reversed);
    return lane.res + lane.resPos + 4;
}

// ---- the residue shapes, sat(K y) / K - y on four values ----

struct CubicResidue {  // low and mid bands: v - v^3/3 of K y clamped to [-1, 1]
    QM_AVX2 __m256d operator()(__m256d y, double K, double invK) const {
        const __m256d v = _mm256_max_pd(_mm256_min_pd(_mm256_mul_pd(_mm256_set1_pd(K), y), _mm256_set1_pd(1.0)),
                                        _mm256_set1_pd(-1.0));
        const __m256d cube = _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(v, v), v), _mm256_set1_pd(3.0));
        return _mm256_fmsub_pd(_mm256_sub_pd(v, cube), _mm256_set1_pd(invK), y);
    }
};

struct TanhResidue {  // high band
    QM_AVX2 __m256d operator()(__m256d y, double K, double invK) const {
        return _mm256_fmsub_pd(vm::tanh(_mm256_mul_pd(_mm256_set1_pd(K), y)), _mm256_set1_pd(invK), y);
    }
};

QM_AVX2 inline __m256d shapeResidue(int band, __m256d y, double K, double invK) {
    return band == 2 ? TanhResidue{}(y, K, invK) : CubicResidue{}(y, K, invK);
}

// The running bands listed in `bands` (count Bands) for one sample, both
// channels each: sum 2i + c is channel c of band bands[i].
template <int Bands>
QM_AVX2 void saturateBands(const int (&bands)[kGlueBands], OsLane (&lanes)[kGlueBands][2],
                           const double (&u)[kGlueBands][2], const GlueRow& row, double (&z)[kGlueBands][2]) {
    constexpr int kSums = 2 * Bands;
    const double* x[kSums];
    for (int i = 0; i < Bands; ++i)
        for (int c = 0; c < 2; ++c) x[2 * i + c] = pushInput(lanes[bands[i]][c], u[bands[i]][c]);
    __m256d y[kSums];
    interpolateSums<kSums>(x, y);
    const double* r[kSums];
    double newest[kSums];
    for (int i = 0; i < Bands; ++i) {
        const int b = bands[i];
        const double invK = 1.0 / row.K[b];
        for (int c = 0; c < 2; ++c) {
            const __m256d f = shapeResidue(b, y[2 * i + c], row.K[b], invK);
            newest[2 * i + c] = _mm256_cvtsd_f64(f);
            r[2 * i + c] = pushShaped(lanes[b][c], f);
        }
    }
    double out[kSums];
    decimateSums<kSums>(r, newest, out);
    for (int i = 0; i < Bands; ++i)
        for (int c = 0; c < 2; ++c) z[bands[i]][c] = out[2 * i + c];
}

// One band and channel through a block of n samples (n <= kGlueMaxRun).
// The window of every sample is laid out in two linear buffers first: the
// inputs newest first (the block's own, then the ring's last 40), and the
// shaped values newest first (the block's, then the ring's last 160). The
// samples then go through the sums six at a time; the rings end as the
// portable steps leave them.
template <int Group>
QM_AVX2 void interpolateGroup(const double* inputs, int n, int first, __m256d* y) {
    const double* x[Group];
    for (int g = 0; g < Group; ++g) x[g] = inputs + (n - 1 - (first + g));
    __m256d out[Group];
    interpolateSums<Group>(x, out);
    for (int g = 0; g < Group; ++g) y[first + g] = out[g];
}

template <int Group>
QM_AVX2 void decimateGroup(const double* shaped, int n, int first, const double* newest, double (*z)[kGlueBands][2],
                           int band, int channel) {
    const double* r[Group];
    double nw[Group];
    for (int g = 0; g < Group; ++g) {
        r[g] = shaped + 4 * (n - 1 - (first + g)) + 4;
        nw[g] = newest[first + g];
    }
    double out[Group];
    decimateSums<Group>(r, nw, out);
    for (int g = 0; g < Group; ++g) z[first + g][band][channel] = out[g];
}

template <class Shape>
QM_AVX2 void saturateLaneBlock(OsLane& lane, int band, int channel, const double (*u)[kGlueBands][2],
                               const GlueRow* rows, int n, double (*z)[kGlueBands][2]) {
    alignas(32) double inputs[kGlueMaxRun + kTaps - 1];
    alignas(32) double shaped[4 * kGlueMaxRun + kDecimTaps];
    __m256d y[kGlueMaxRun];
    double newest[kGlueMaxRun];

    const double* oldInputs = lane.in + lane.inPos;
    for (int m = 0; m < n; ++m) inputs[m] = u[n - 1 - m][band][channel];
    for (int j = 0; j < kTaps - 1; ++j) inputs[n + j] = oldInputs[j];
    const double* oldShaped = lane.res + lane.resPos;  // newest first, phase 3 of the last sample
    for (int k = 0; k < kDecimTaps; k += 4)
        _mm256_store_pd(shaped + 4 * n + k, _mm256_load_pd(oldShaped + k));

    int j = 0;
    for (; j + 6 <= n; j += 6) interpolateGroup<6>(inputs, n, j, y);
    switch (n - j) {
        case 5: interpolateGroup<5>(inputs, n, j, y); break;
        case 4: interpolateGroup<4>(inputs, n, j, y); break;
        case 3: interpolateGroup<3>(inputs, n, j, y); break;
        case 2: interpolateGroup<2>(inputs, n, j, y); break;
        case 1: interpolateGroup<1>(inputs, n, j, y); break;
        default: break;
    }
    for (int s = 0; s < n; ++s) {
        const double K = rows[s].K[band];
        const __m256d f = Shape{}(y[s], K, 1.0 / K);
        newest[s] = _mm256_cvtsd_f64(f);
        _mm256_store_pd(shaped + 4 * (n - 1 - s), _mm256_permute4x64_pd(f, 0x1B));
        pushInput(lane, u[s][band][channel]);
        pushShaped(lane, f);
    }
    j = 0;
    for (; j + 6 <= n; j += 6) decimateGroup<6>(shaped, n, j, newest, z, band, channel);
    switch (n - j) {
        case 5: decimateGroup<5>(shaped, n, j, newest, z, band, channel); break;
        case 4: decimateGroup<4>(shaped, n, j, newest, z, band, channel); break;
        case 3: decimateGroup<3>(shaped, n, j, newest, z, band, channel); break;
        case 2: decimateGroup<2>(shaped, n, j, newest, z, band, channel); break;
        case 1: decimateGroup<1>(shaped, n, j, newest, z, band, channel); break;
        default: break;
    }
}

// ---- gain computer ----

// Three per-band values and a spare for the unused fourth lane.
QM_AVX2 inline __m256d bands(const double (&v)[kGlueBands], double spare) {
    return _mm256_setr_pd(v[0], v[1], v[2], spare);
}

// One sample of the detector envelopes, the bands side by side.
QM_AVX2 inline void envelopeStep(const double (&detect)[kGlueBands][2], const GlueDetectorCoefs& coefs,
                                 GlueEnvelopes& env) {
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d e = _mm256_max_pd(
        _mm256_andnot_pd(signBit, _mm256_setr_pd(detect[0][0], detect[1][0], detect[2][0], 0.0)),
        _mm256_andnot_pd(signBit, _mm256_setr_pd(detect[0][1], detect[1][1], detect[2][1], 0.0)));
    __m256d env1 = bands(env.env1, 0.0);
    __m256d env2 = bands(env.env2, 0.0);
    const __m256d rising = _mm256_cmp_pd(e, env1, _CMP_GT_OQ);
    const __m256d coef = _mm256_blendv_pd(bands(coefs.release, 0.0), bands(coefs.attack, 0.0), rising);
    env1 = _mm256_fmadd_pd(_mm256_sub_pd(e, env1), coef, env1);
    env2 = _mm256_fmadd_pd(_mm256_sub_pd(env1, env2), bands(coefs.smooth, 0.0), env2);
    alignas(32) double v[4];
    _mm256_store_pd(v, env1);
    for (int b = 0; b < kGlueBands; ++b) env.env1[b] = v[b];
    _mm256_store_pd(v, env2);
    for (int b = 0; b < kGlueBands; ++b) env.env2[b] = v[b];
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

QM_AVX2 void glueSaturateAvx2(OsLane (&lanes)[kGlueBands][2], const double (&u)[kGlueBands][2], const GlueRow& row,
                              double (&z)[kGlueBands][2]) {
    int bands[kGlueBands] = {0, 0, 0};
    int count = 0;
    for (int b = 0; b < kGlueBands; ++b)
        if (row.K[b] > kMinDrive) bands[count++] = b;
    switch (count) {
        case 3: saturateBands<3>(bands, lanes, u, row, z); break;
        case 2: saturateBands<2>(bands, lanes, u, row, z); break;
        case 1: saturateBands<1>(bands, lanes, u, row, z); break;
        default: break;
    }
}

QM_AVX2 void glueSaturateBlockAvx2(OsLane (&lanes)[kGlueBands][2], const double (*u)[kGlueBands][2],
                                   const GlueRow* rows, int n, double (*z)[kGlueBands][2]) {
    for (int b = 0; b < kGlueBands; ++b) {
        int running = 0;
        for (int s = 0; s < n; ++s) running += rows[s].K[b] > kMinDrive ? 1 : 0;
        if (running == n) {
            for (int c = 0; c < 2; ++c) {
                if (b == 2)
                    saturateLaneBlock<TanhResidue>(lanes[b][c], b, c, u, rows, n, z);
                else
                    saturateLaneBlock<CubicResidue>(lanes[b][c], b, c, u, rows, n, z);
            }
        } else if (running > 0) {
            // The drive crosses the skip threshold inside the block: sample by sample.
            const int only[kGlueBands] = {b, 0, 0};
            for (int s = 0; s < n; ++s)
                if (rows[s].K[b] > kMinDrive) saturateBands<1>(only, lanes, u[s], rows[s], z[s]);
        }
    }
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

QM_AVX2 void glueGainsBlockAvx2(const double (*detect)[kGlueBands][2], const GlueRow* rows,
                                const double* enableSmoothed, int n, const GlueDetectorCoefs& coefs,
                                GlueEnvelopes& env, float (&grDb)[kGlueBands], GlueBandGains* out) {
    // The envelopes sample after sample (a recursion), then the law for four
    // samples of one band at a time.
    alignas(32) double env2[kGlueBands][kGlueMaxRun + 4];  // rows padded to whole registers
    for (int s = 0; s < n; ++s) {
        envelopeStep(detect[s], coefs, env);
        for (int b = 0; b < kGlueBands; ++b) env2[b][s] = env.env2[b];
    }
    static constexpr BandCurve curve{};
    for (int b = 0; b < kGlueBands; ++b)
        for (int s = n; s < n + 3; ++s) env2[b][s] = 0.0;
    for (int s = 0; s < n; s += 4) {
        bool dry = true;  // no wet share in any band (amount 0): every factor is exactly 1
        for (int g = s; g < s + 4 && g < n; ++g)
            dry = dry && rows[g].mix[0] == 0.0 && rows[g].mix[1] == 0.0 && rows[g].mix[2] == 0.0;
        if (dry) {
            for (int g = s; g < s + 4 && g < n; ++g)
                for (int b = 0; b < kGlueBands; ++b)
                    publish(b, 0.0, enableSmoothed[g], 0.0, 1.0, 1.0, 1.0, grDb, out[g]);
            continue;
        }
        // Samples s..s+3 of all three bands; those past the block run on
        // harmless values.
        // (Built in registers: a vector load of values just stored one by
        // one would wait for the stores.)
        auto pick = [&](int g, int b, bool wantMix) {
            return s + g < n ? (wantMix ? rows[s + g].mix[b] : rows[s + g].dT[b]) : 0.0;
        };
        LawIn in[kGlueBands];
        double mix[kGlueBands][4];
        for (int b = 0; b < kGlueBands; ++b) {
            for (int g = 0; g < 4; ++g) mix[b][g] = pick(g, b, true);
            in[b] = {_mm256_load_pd(env2[b] + s),
                     _mm256_set1_pd(curve.threshold[b]),
                     _mm256_setr_pd(pick(0, b, false), pick(1, b, false), pick(2, b, false), pick(3, b, false)),
                     _mm256_set1_pd(curve.knee[b]),
                     _mm256_set1_pd(curve.slope[b]),
                     _mm256_set1_pd(curve.makeup[b]),
                     _mm256_setr_pd(mix[b][0], mix[b][1], mix[b][2], mix[b][3])};
        }
        LawOut law[kGlueBands];
        gainLaw<kGlueBands>(in, law);
        for (int b = 0; b < kGlueBands; ++b) {
            alignas(32) double r[4], gain[4], pre[4], quarter[4];
            _mm256_store_pd(r, law[b].r);
            _mm256_store_pd(gain, law[b].gain);
            _mm256_store_pd(pre, law[b].pre);
            _mm256_store_pd(quarter, law[b].quarter);
            for (int g = 0; g < 4 && s + g < n; ++g)
                publish(b, mix[b][g], enableSmoothed[s + g], r[g], gain[g], pre[g], quarter[g], grDb, out[s + g]);
        }
    }
}

}  // namespace hsg

#endif  // QM_SIMD_X86
