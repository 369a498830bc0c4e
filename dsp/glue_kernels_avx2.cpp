// The glue kernels with AVX2 and FMA.
//
// Gain computer: the three bands side by side in one register (the fourth
// lane idles), with vector log10 and exp.
//
// Saturation: in each oversampling lane the four phases of a base-rate
// sample are one register. Interpolation sums the 41 taps with each tap's
// four phase coefficients against the broadcast input; the shaping runs on
// the four 4x-rate values at once; decimation sums the 161-tap prototype four
// taps at a time straight from the lane's doubled ring, whose layout is the
// portable one. The lanes of all running bands go through each step together
// and every sum is split in two, so a dozen independent chains of fused
// multiply-adds keep both FMA units busy. Only the order of the sums differs
// from the portable kernel, and the vector tanh.
#include "dsp/glue_kernels.h"

#if QM_SIMD_X86

#include <immintrin.h>

#include "dsp/simd_math_avx2.h"

#define QM_AVX2 __attribute__((target("avx2,fma")))

namespace hsg {

namespace {

namespace vm = qm::simd::avx2;

constexpr int kTaps = kOSPhaseTaps;  // 41 taps per interpolation phase
constexpr int kRing = OsLane::kResRing;  // shaped 4x-rate values in a lane's ring, a multiple of 4

QM_AVX2 inline double horizontalSum(__m256d v) {
    const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

// The lanes take inputs u; y receives each lane's four phases (0..3). Each
// phase sums its 40 nonzero taps four at a time along the lane's doubled
// input ring (tap 40, zero in three phases, is added on its own), the lanes
// in passes of up to three so that each coefficient load serves them all.
template <int Lanes>
QM_AVX2 inline void interpolate(OsLane* const (&lanes)[Lanes], const double (&u)[Lanes], __m256d (&y)[Lanes]) {
    const double* x[Lanes];
    for (int l = 0; l < Lanes; ++l) {
        OsLane& lane = *lanes[l];
        lane.inPos = (lane.inPos == 0) ? kTaps - 1 : lane.inPos - 1;
        lane.in[lane.inPos] = u[l];
        lane.in[lane.inPos + kTaps] = u[l];
        x[l] = lane.in + lane.inPos;  // x[l][j]: the input j samples old
    }
    constexpr int kPass = Lanes % 3 == 0 ? 3 : 2;
    static_assert(Lanes % kPass == 0, "whole passes");
    for (int first = 0; first < Lanes; first += kPass) {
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
            // {sum of acc[0], ..., sum of acc[3]}, then tap 40 of all phases.
            const __m256d h01 = _mm256_hadd_pd(acc[l][0], acc[l][1]);
            const __m256d h23 = _mm256_hadd_pd(acc[l][2], acc[l][3]);
            const __m256d sums =
                _mm256_add_pd(_mm256_permute2f128_pd(h01, h23, 0x20), _mm256_permute2f128_pd(h01, h23, 0x31));
            y[first + l] =
                _mm256_fmadd_pd(_mm256_loadu_pd(kOSPT[kTaps - 1]), _mm256_broadcast_sd(x[first + l] + kTaps - 1), sums);
        }
    }
}

// Stores each lane's four shaped values f[l] (phases 0..3) into its ring as
// the portable step does, then decimates: z[l] = the sum over k = 0..160 of
// kOSH[k] * res[resPos + 3 + k]. The newest value (k = 0) comes from the
// register, the rest from the ring where nothing was just stored, in aligned
// groups of four taps for all lanes together so that each coefficient load
// serves them all.
template <int Lanes>
QM_AVX2 inline void decimate(OsLane* const (&lanes)[Lanes], const __m256d (&f)[Lanes], double (&z)[Lanes]) {
    const double* r[Lanes];
    double newest[Lanes];
    for (int l = 0; l < Lanes; ++l) {
        OsLane& lane = *lanes[l];
        newest[l] = _mm256_cvtsd_f64(f[l]);
        // Phases 0..3 land at resPos - 1 .. resPos - 4 (wrapping as a group,
        // the ring being a multiple of four long): one reversed store, twice.
        const __m256d reversed = _mm256_permute4x64_pd(f[l], 0x1B);
        lane.resPos = (lane.resPos == 0 ? kRing : lane.resPos) - 4;
        _mm256_store_pd(lane.res + lane.resPos, reversed);
        _mm256_store_pd(lane.res + lane.resPos + kRing, reversed);
        r[l] = lane.res + lane.resPos + 4;  // taps 1.. : r[l][k - 1] pairs with kOSH[k]; aligned
    }
    // Two accumulators per lane: twenty-deep chains of fused multiply-adds.
    constexpr int kSplit = 2;
    __m256d acc[kSplit][Lanes];
    for (int a = 0; a < kSplit; ++a)
        for (int l = 0; l < Lanes; ++l) acc[a][l] = _mm256_setzero_pd();
    for (int k = 0; k < kOSVectorTaps * 4; k += 4 * kSplit) {
#pragma GCC unroll 2
        for (int a = 0; a < kSplit; ++a) {
            const __m256d h = _mm256_load_pd(kOSHV + k + 4 * a);
#pragma GCC unroll 6
            for (int l = 0; l < Lanes; ++l)
                acc[a][l] = _mm256_fmadd_pd(h, _mm256_load_pd(r[l] + k + 4 * a), acc[a][l]);
        }
    }
    for (int l = 0; l < Lanes; ++l) {
        const __m256d sum = kSplit == 2 ? _mm256_add_pd(acc[0][l], acc[kSplit - 1][l]) : acc[0][l];
        z[l] = horizontalSum(sum) + kOSH[0] * newest[l];
    }
}

// The residue sat(K y) / K - y on four values of one band.
struct CubicResidue {
    QM_AVX2 __m256d operator()(__m256d y, double K, double invK) const {
        const __m256d v = _mm256_max_pd(_mm256_min_pd(_mm256_mul_pd(_mm256_set1_pd(K), y), _mm256_set1_pd(1.0)),
                                        _mm256_set1_pd(-1.0));
        const __m256d cube = _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(v, v), v), _mm256_set1_pd(3.0));
        return _mm256_fmsub_pd(_mm256_sub_pd(v, cube), _mm256_set1_pd(invK), y);
    }
};

struct TanhResidue {
    QM_AVX2 __m256d operator()(__m256d y, double K, double invK) const {
        return _mm256_fmsub_pd(vm::tanh(_mm256_mul_pd(_mm256_set1_pd(K), y)), _mm256_set1_pd(invK), y);
    }
};

// Three per-band values and a spare for the unused fourth lane.
QM_AVX2 inline __m256d bands(const double (&v)[kGlueBands], double spare) {
    return _mm256_setr_pd(v[0], v[1], v[2], spare);
}

// The running bands listed in `bands` (count Bands), both channels each:
// lane 2i + c is channel c of band bands[i].
template <int Bands>
QM_AVX2 void saturateBands(const int (&bands)[kGlueBands], OsLane (&lanes)[kGlueBands][2],
                           const double (&u)[kGlueBands][2], const GlueRow& row, double (&z)[kGlueBands][2]) {
    constexpr int kLanes = 2 * Bands;
    OsLane* lane[kLanes];
    double in[kLanes];
    for (int i = 0; i < Bands; ++i)
        for (int c = 0; c < 2; ++c) {
            lane[2 * i + c] = &lanes[bands[i]][c];
            in[2 * i + c] = u[bands[i]][c];
        }
    __m256d y[kLanes];
    interpolate<kLanes>(lane, in, y);
    for (int i = 0; i < Bands; ++i) {
        const double K = row.K[bands[i]];
        const double invK = 1.0 / K;
        for (int c = 0; c < 2; ++c) {
            __m256d& v = y[2 * i + c];
            v = bands[i] == 2 ? TanhResidue{}(v, K, invK) : CubicResidue{}(v, K, invK);
        }
    }
    double out[kLanes];
    decimate<kLanes>(lane, y, out);
    for (int i = 0; i < Bands; ++i)
        for (int c = 0; c < 2; ++c) z[bands[i]][c] = out[2 * i + c];
}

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

QM_AVX2 void glueGainsAvx2(const double (&detect)[kGlueBands][2], const GlueRow& row, double enableSmoothed,
                           const GlueDetectorCoefs& coefs, GlueEnvelopes& env, float (&grDb)[kGlueBands],
                           GlueBandGains& out) {
    // Lane b = band b; lane 3 runs on harmless values and is dropped.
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

    // The soft-knee reduction of glueReductionDb, all branches computed.
    double threshold[kGlueBands], knee[kGlueBands], slope[kGlueBands], makeup[kGlueBands];
    for (int b = 0; b < kGlueBands; ++b) {
        threshold[b] = kChC[b][kThresholdDb];
        knee[b] = kChC[b][kKneeDb];
        slope[b] = kChC[b][kSlope];
        makeup[b] = kChC[b][kMakeupDb];
    }
    const __m256d kneeV = bands(knee, 1.0);
    const __m256d slopeV = bands(slope, 0.0);
    const __m256d level = _mm256_sub_pd(
        _mm256_mul_pd(_mm256_set1_pd(20.0), vm::log10(_mm256_add_pd(env2, _mm256_set1_pd(1e-12)))),
        _mm256_set1_pd(3.0103));
    const __m256d over = _mm256_sub_pd(_mm256_sub_pd(level, bands(threshold, 0.0)), bands(row.dT, 0.0));
    const __m256d halfKnee = _mm256_mul_pd(_mm256_set1_pd(0.5), kneeV);
    const __m256d d = _mm256_add_pd(over, halfKnee);
    const __m256d inKnee = _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(slopeV, d), d), _mm256_add_pd(kneeV, kneeV));
    __m256d r = _mm256_blendv_pd(inKnee, _mm256_mul_pd(slopeV, over), _mm256_cmp_pd(over, halfKnee, _CMP_GE_OQ));
    r = _mm256_andnot_pd(_mm256_cmp_pd(over, _mm256_sub_pd(_mm256_setzero_pd(), halfKnee), _CMP_LE_OQ), r);

    // Band factor and its split (as glueBandFactor and glueSplitFactor).
    const __m256d mix = bands(row.mix, 0.0);
    const __m256d oneMinusMix = _mm256_sub_pd(_mm256_set1_pd(1.0), mix);
    constexpr double kLn10Over20 = 0.11512925464970229;
    const __m256d gain = _mm256_fmadd_pd(
        vm::exp(_mm256_mul_pd(_mm256_set1_pd(kLn10Over20), _mm256_sub_pd(bands(makeup, 0.0), r))), mix, oneMinusMix);
    const __m256d quarter = _mm256_sqrt_pd(_mm256_sqrt_pd(_mm256_andnot_pd(signBit, gain)));
    const __m256d pre = _mm256_or_pd(_mm256_mul_pd(_mm256_mul_pd(quarter, quarter), quarter),
                                     _mm256_and_pd(signBit, gain));

    alignas(32) double v[4];
    _mm256_store_pd(v, env1);
    for (int b = 0; b < kGlueBands; ++b) env.env1[b] = v[b];
    _mm256_store_pd(v, env2);
    for (int b = 0; b < kGlueBands; ++b) env.env2[b] = v[b];
    alignas(32) double rv[4], gv[4], pv[4], qv[4];
    _mm256_store_pd(rv, r);
    _mm256_store_pd(gv, gain);
    _mm256_store_pd(pv, pre);
    _mm256_store_pd(qv, quarter);
    for (int b = 0; b < kGlueBands; ++b) {
        const double shown = (row.mix[b] > 0.001 ? 1.0 : 0.0) * enableSmoothed * rv[b];
        grDb[b] = grDb[b] > static_cast<float>(shown) ? grDb[b] : static_cast<float>(shown);
        out.gain[b] = gv[b];
        // The low band takes all of Gb before its saturator.
        out.pre[b] = b == 0 ? gv[b] : pv[b];
        out.post[b] = b == 0 ? 1.0 : qv[b];
    }
}

}  // namespace hsg

#endif  // QM_SIMD_X86
