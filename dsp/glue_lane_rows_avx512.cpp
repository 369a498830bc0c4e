// One oversampling lane through a whole run of 64 base-rate samples with
// AVX-512, the run held as eight rows of eight: row t, lane i is sample
// t + 8i. Row t - j then holds, lane by lane, the samples j before those of
// row t; for t - j below zero it is a row moved up by whole lanes with the
// samples before the run (the history, held as the rows of the 64 samples
// before) coming in at the bottom: one register shift of two aligned rows.
// So the 40-tap filters
// of both directions read every window from registers or aligned memory,
// where a window over consecutive samples would be an unaligned load split
// across two cache lines nearly every time, the cost that bounded the
// consecutive-sample kernel of dsp/glue_lane_block.h.
//
// Every sum keeps that kernel's order (the taps in turn from zero with
// fused multiply-adds, the phases added as there) and the shaping is the
// same code, so every value comes out bit for bit as from it. The run is
// left behind as the lane's history in rows, ready for the next run; a
// history in the other kernels' layout is taken too (and they take back
// one in rows, see OsLane), so any kernel may take the next run.
#include "dsp/glue_kernels.h"

#if QM_SIMD_X86

#include "dsp/glue_vector_avx512.h"

#include "dsp/glue_lane_block.h"

namespace hsg {

namespace {

constexpr int kRows = 8;                 // rows of a run, also samples per register
constexpr int kRun = kRows * kRows;      // samples of a run
constexpr int kTaps = laneblock::kHistory;  // taps per phase of either filter
static_assert(kRun == kGlueMaxRun, "a whole run is one block of the block kernels");

// For the unrolled loop bodies: everything of a filter in one function, so
// its accumulators stay in registers.
#define QM_ROWS_INLINE __attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma"), always_inline))

// Calls fn.template operator()<D>() for D = From, From - 1, ..., To.
template <int From, int To, class Fn>
QM_ROWS_INLINE inline void countDown(Fn& fn) {
    if constexpr (From >= To) {
        fn.template operator()<From>();
        countDown<From - 1, To>(fn);
    }
}

// Calls fn.template operator()<T>() for T = From .. To.
template <int From, int To, class Fn>
QM_ROWS_INLINE inline void countUp(Fn& fn) {
    if constexpr (From <= To) {
        fn.template operator()<From>();
        countUp<From + 1, To>(fn);
    }
}

// Row D of a signal (D < 0: D samples before the run): cur holds the run's
// rows, prev the rows of the 64 samples before it (only its upper lanes,
// the ones within the history, are read).
template <int D>
QM_AVX512 inline __m512d rowAt(const __m512d (&cur)[kRows], const __m512d (&prev)[kRows]) {
    if constexpr (D >= 0) {
        return cur[D];
    } else {
        constexpr int k = (-D + kRows - 1) / kRows;  // whole lanes to move up
        constexpr int r = D + kRows * k;
        static_assert(k <= 5 && r >= 0 && r < kRows);
        // The zero-masked form with a full mask: the plain one passes an
        // "undefined" register that GCC 12 reports as uninitialised.
        return _mm512_castsi512_pd(
            _mm512_maskz_alignr_epi64(0xFF, _mm512_castpd_si512(cur[r]), _mm512_castpd_si512(prev[r]), kRows - k));
    }
}

// Eight rows of eight into eight columns: out[c] lane r = in[r] lane c.
QM_AVX512 inline void transpose(const __m512d (&in)[kRows], __m512d (&out)[kRows]) {
    __m512d a[kRows], b[kRows];
    for (int r = 0; r < kRows; r += 2) {
        a[r] = _mm512_maskz_unpacklo_pd(0xFF, in[r], in[r + 1]);      // r0 r1 | r0 r1 ... lanes 0, 2, 4, 6
        a[r + 1] = _mm512_maskz_unpackhi_pd(0xFF, in[r], in[r + 1]);  // lanes 1, 3, 5, 7
    }
    // Pairs of 128-bit blocks: rows 0-1 with 2-3, 4-5 with 6-7.
    for (int h = 0; h < kRows; h += 4)
        for (int k = 0; k < 2; ++k) {
            b[h + k] = _mm512_maskz_shuffle_f64x2(0xFF, a[h + k], a[h + 2 + k], 0x88);      // blocks 0, 2 of each
            b[h + 2 + k] = _mm512_maskz_shuffle_f64x2(0xFF, a[h + k], a[h + 2 + k], 0xDD);  // blocks 1, 3 of each
        }
    for (int k = 0; k < 4; ++k) {
        out[k] = _mm512_maskz_shuffle_f64x2(0xFF, b[k], b[4 + k], 0x88);
        out[4 + k] = _mm512_maskz_shuffle_f64x2(0xFF, b[k], b[4 + k], 0xDD);
    }
}

// History (oldest first, kTaps values, value k is sample k - kTaps) into the
// rows before the run: prev[r] lane i is sample r + 8i - 64 (lanes 0..2,
// before the history, are zero and never read).
QM_AVX512 inline void historyRows(const double* history, __m512d (&prev)[kRows]) {
    __m512d bySample[kRows];
    for (int i = 0; i < kRows; ++i)
        bySample[i] = i < 3 ? _mm512_setzero_pd() : _mm512_loadu_pd(history + kRows * (i - 3));
    transpose(bySample, prev);
}

// One phase of the interpolator, taps j = 0..39 of kOSP[P] on the input
// rows: out[t] for each row t, the taps in turn as in laneblock::interpolate.
template <int P>
QM_AVX512 void interpolatePhase(const __m512d (&x)[kRows], const __m512d (&prev)[kRows], __m512d (&out)[kRows]) {
    __m512d acc[kRows];
    for (int t = 0; t < kRows; ++t) acc[t] = _mm512_setzero_pd();
    // Row D feeds output row T through tap j = T - D; D falling, so each
    // output takes its taps rising.
    auto input = [&]<int D>() QM_ROWS_INLINE {
        const __m512d v = rowAt<D>(x, prev);
        auto tap = [&]<int T>() QM_ROWS_INLINE {
            acc[T] = _mm512_fmadd_pd(_mm512_set1_pd(kOSP[P][T - D]), v, acc[T]);
        };
        countUp<(D > 0 ? D : 0), (D + kTaps - 1 < kRows - 1 ? D + kTaps - 1 : kRows - 1)>(tap);
    };
    countDown<kRows - 1, -(kTaps - 1)>(input);
    for (int t = 0; t < kRows; ++t) out[t] = acc[t];
}

// Phase 0 of the interpolator: its centre tap alone.
QM_AVX512 void interpolateCentre(const __m512d (&x)[kRows], const __m512d (&prev)[kRows], __m512d (&out)[kRows]) {
    const __m512d centre = _mm512_set1_pd(kOSP[0][kTaps / 2]);
    auto row = [&]<int T>() QM_ROWS_INLINE { out[T] = _mm512_mul_pd(centre, rowAt<T - kTaps / 2>(x, prev)); };
    countUp<0, kRows - 1>(row);
}

// One phase of the decimator, taps m = 1..40 of coefficient kOSH[4m - Q]
// on the phase's rows: sum[t] for each row t, the taps in turn.
template <int Q>
QM_AVX512 void decimatePhase(const __m512d (&ph)[kRows], const __m512d (&prev)[kRows], __m512d (&sum)[kRows]) {
    __m512d acc[kRows];
    for (int t = 0; t < kRows; ++t) acc[t] = _mm512_setzero_pd();
    // Row D feeds output row T through tap m = T - D.
    auto input = [&]<int D>() QM_ROWS_INLINE {
        const __m512d v = rowAt<D>(ph, prev);
        auto tap = [&]<int T>() QM_ROWS_INLINE {
            acc[T] = _mm512_fmadd_pd(_mm512_set1_pd(kOSH[4 * (T - D) - Q]), v, acc[T]);
        };
        countUp<(D + 1 > 0 ? D + 1 : 0), (D + kTaps < kRows - 1 ? D + kTaps : kRows - 1)>(tap);
    };
    countDown<kRows - 2, -kTaps>(input);
    for (int t = 0; t < kRows; ++t) sum[t] = acc[t];
}

template <class Shape>
QM_AVX512 void runRows(OsLane& lane, int band, int channel, const double (*u)[kGlueBands][2], GlueRows rows,
                       double (*z)[kGlueBands][2]) {
    // The run's input and drive as rows: lane i of row t from sample t + 8i.
    constexpr int kSampleStride = kGlueBands * 2;  // doubles from one sample's u or z to the next
    static_assert(sizeof(GlueRow) % sizeof(double) == 0);
    constexpr int kRowStride = sizeof(GlueRow) / sizeof(double);
    const __m256i uLanes = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                              _mm256_set1_epi32(kRows * kSampleStride));
    const __m256i kLanes =
        _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(kRows * kRowStride));
    __m512d x[kRows], xPrev[kRows], drive[kRows];
    for (int t = 0; t < kRows; ++t) {
        x[t] = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, uLanes, &u[t][band][channel], sizeof(double));
        drive[t] = rows.constant()
                       ? _mm512_set1_pd(rows[0].K[band])
                       : _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, kLanes, &rows[t].K[band], sizeof(double));
    }
    static_assert(sizeof lane.in >= sizeof xPrev && sizeof lane.res >= 4 * sizeof xPrev, "the rows fit the lane");
    if (lane.rowLayout)
        for (int t = 0; t < kRows; ++t) xPrev[t] = _mm512_loadu_pd(lane.in + kRows * t);
    else
        historyRows(lane.in, xPrev);

    __m512d ph[4][kRows];
    interpolateCentre(x, xPrev, ph[0]);
    interpolatePhase<1>(x, xPrev, ph[1]);
    interpolatePhase<2>(x, xPrev, ph[2]);
    interpolatePhase<3>(x, xPrev, ph[3]);
    __m512d oneOverK = _mm512_setzero_pd();
    for (int t = 0; t < kRows; ++t) {
        // One drive for the whole run: its reciprocal once (the same value).
        const __m512d K = drive[t];
        const __m512d invK = (rows.constant() && t > 0) ? oneOverK : _mm512_div_pd(_mm512_set1_pd(1.0), K);
        oneOverK = invK;
        for (int p = 0; p < 4; ++p) ph[p][t] = Shape::template apply<Avx512Vector>(ph[p][t], K, invK);
    }

    __m512d prev[4][kRows];
    for (int p = 0; p < 4; ++p) {
        if (lane.rowLayout)
            for (int t = 0; t < kRows; ++t) prev[p][t] = _mm512_loadu_pd(lane.res + kRun * p + kRows * t);
        else
            historyRows(lane.res + kTaps * p, prev[p]);
    }
    __m512d d1[kRows], d2[kRows], d3[kRows];
    decimatePhase<1>(ph[1], prev[1], d1);
    decimatePhase<2>(ph[2], prev[2], d2);
    decimatePhase<3>(ph[3], prev[3], d3);
    const __m512d centre = _mm512_set1_pd(kOSH[2 * kTaps]);
    auto finish = [&]<int T>() QM_ROWS_INLINE {
        const __m512d sum = _mm512_add_pd(_mm512_add_pd(d1[T], d2[T]), d3[T]);
        _mm512_i32scatter_pd(&z[T][band][channel], uLanes,
                             _mm512_fmadd_pd(centre, rowAt<T - kTaps / 2>(ph[0], prev[0]), sum), sizeof(double));
    };
    countUp<0, kRows - 1>(finish);

    // This run becomes the history, as it stands (see OsLane).
    for (int t = 0; t < kRows; ++t) {
        _mm512_storeu_pd(lane.in + kRows * t, x[t]);
        for (int p = 0; p < 4; ++p) _mm512_storeu_pd(lane.res + kRun * p + kRows * t, ph[p][t]);
    }
    lane.rowLayout = true;
}

}  // namespace

QM_AVX512 void glueLaneRunAvx512(OsLane& lane, int band, int channel, const double (*u)[kGlueBands][2],
                                 GlueRows rows, double (*z)[kGlueBands][2]) {
    if (band == 2)
        runRows<laneblock::Tanh>(lane, band, channel, u, rows, z);
    else
        runRows<laneblock::Cubic>(lane, band, channel, u, rows, z);
}

}  // namespace hsg

#endif  // QM_SIMD_X86
