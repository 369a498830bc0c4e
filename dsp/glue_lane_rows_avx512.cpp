// One oversampling lane through a whole run of 8R base-rate samples (R = 8
// or 4: runs of 64 or 32) with AVX-512, the run held as R rows of eight:
// row t, lane i is sample t + R i. Row t - j then holds, lane by lane, the
// samples j before those of row t; for t - j below zero it is a row moved
// up by whole lanes with the samples before the run coming in at the
// bottom: one register shift of two aligned rows, the history held as the
// rows of the runs before (as many as reach 40 samples back). So the 40-tap
// filters of both directions read every window from registers or aligned
// memory, where a window over consecutive samples would be an unaligned
// load split across two cache lines nearly every time, the cost that
// bounded the consecutive-sample kernel of dsp/glue_lane_block.h. With
// four rows each filter runs its three phases in one pass, so that enough
// sums are in flight, and the decimator reads its moved-up rows with loads:
// a 32-sample run costs per sample little more than a 64-sample one. The
// code takes any R from 1 to 8; other lengths (8 to 56) would pay too, but
// each length adds much compile time, so only the two a host's blocks give
// most are made.
//
// Every sum keeps that kernel's order (the taps in turn from zero with
// fused multiply-adds, the phases added as there) and the shaping is the
// same code, so every value comes out bit for bit as from it. The run is
// left behind as the lane's history in rows, ready for the next run of the
// same length; a history in the other kernels' layout (or in rows of
// another length) is taken too, and they take back one in rows (see OsLane),
// so any kernel may take the next run.
#include "dsp/glue_kernels.h"

#if QM_SIMD_X86

#include <cstring>

#include "dsp/glue_vector_avx512.h"

#include "dsp/glue_lane_block.h"

namespace hsg {

namespace {

constexpr int kLanes = 8;                   // samples per register
constexpr int kTaps = laneblock::kHistory;  // taps per phase of either filter, and the history they reach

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

// One signal of a lane (its input or one shaped phase) as rows: run[r] the
// run's R rows, and before[a - 1] the R rows of eight of the run a runs
// before (lane i of row r: sample r + R i - 8 R a), as many runs back as
// the filters reach. The runs before are read where the lane keeps them.
template <int R>
struct RowSignal {
    static constexpr int kRun = kLanes * R;                         // samples of a run
    static constexpr int kBefore = (kTaps + kRun - 1) / kRun;       // runs of history
    static constexpr int kStored = kBefore * kRun;                  // doubles of history kept per signal
    __m512d run[R];
    const double* before[kBefore];
};

// Phases 1..3 of a lane kept as strips (see OsLane): each row's ring of
// the run and the kBefore runs before it, whose windows the decimator loads
// where they lie.
template <int R>
struct Strips {
    static constexpr bool kUsed = R == OsLane::kStripRows;
    static constexpr int kBefore = RowSignal<R>::kBefore;
    static constexpr int kRing = kBefore + 1;              // runs in a ring
    static constexpr int kRow = kLanes * (2 * kBefore + 1);  // doubles per row: the ring, its first kBefore twice
    static constexpr int kPhase = R * kRow;                // doubles per phase
    static constexpr int kRuns = kBefore * kRing;          // newestRun counts modulo this
    // Where a run of ring position c lies: at c, and at c + kRing below kBefore.
    static constexpr int secondPosition(int c) { return c < kBefore ? c + kRing : -1; }
    // The position a window starts at for a run at ring position c: the one
    // kBefore before the run's last place.
    static constexpr int windowStart(int c) { return (c < kBefore ? c + kRing : c) - kBefore; }
};

// Row r of the run a runs back (a = 0: the run itself).
template <int R>
QM_AVX512 inline __m512d rowOfRun(const RowSignal<R>& sig, int a, int r) {
    return a == 0 ? sig.run[r] : _mm512_loadu_pd(sig.before[a - 1] + kLanes * r);
}

// Row D of a signal (D < 0: D samples before the run). Moving a row up by b
// lanes takes the b lanes from the top of the same row a run further back.
template <int R, int D>
QM_AVX512 inline __m512d rowAt(const RowSignal<R>& sig) {
    if constexpr (D >= 0) {
        return sig.run[D];
    } else {
        constexpr int k = (-D + R - 1) / R;  // whole lanes to move up
        constexpr int r = D + R * k;
        constexpr int a = k / kLanes, b = k % kLanes;
        static_assert(r >= 0 && r < R && a + (b != 0 ? 1 : 0) <= RowSignal<R>::kBefore);
        if constexpr (b == 0) {
            return rowOfRun<R>(sig, a, r);
        } else {
            // The zero-masked form with a full mask: the plain one passes an
            // "undefined" register that GCC 12 reports as uninitialised.
            return _mm512_castsi512_pd(_mm512_maskz_alignr_epi64(0xFF, _mm512_castpd_si512(rowOfRun<R>(sig, a, r)),
                                                                 _mm512_castpd_si512(rowOfRun<R>(sig, a + 1, r)),
                                                                 kLanes - b));
        }
    }
}

// Eight rows of eight into eight columns: out[c] lane r = in[r] lane c.
QM_AVX512 inline void transpose(const __m512d (&in)[kLanes], __m512d (&out)[kLanes]) {
    __m512d a[kLanes], b[kLanes];
    for (int r = 0; r < kLanes; r += 2) {
        a[r] = _mm512_maskz_unpacklo_pd(0xFF, in[r], in[r + 1]);      // r0 r1 | r0 r1 ... lanes 0, 2, 4, 6
        a[r + 1] = _mm512_maskz_unpackhi_pd(0xFF, in[r], in[r + 1]);  // lanes 1, 3, 5, 7
    }
    // Pairs of 128-bit blocks: rows 0-1 with 2-3, 4-5 with 6-7.
    for (int h = 0; h < kLanes; h += 4)
        for (int k = 0; k < 2; ++k) {
            b[h + k] = _mm512_maskz_shuffle_f64x2(0xFF, a[h + k], a[h + 2 + k], 0x88);      // blocks 0, 2 of each
            b[h + 2 + k] = _mm512_maskz_shuffle_f64x2(0xFF, a[h + k], a[h + 2 + k], 0xDD);  // blocks 1, 3 of each
        }
    for (int k = 0; k < 4; ++k) {
        out[k] = _mm512_maskz_shuffle_f64x2(0xFF, b[k], b[4 + k], 0x88);
        out[4 + k] = _mm512_maskz_shuffle_f64x2(0xFF, b[k], b[4 + k], 0xDD);
    }
}

// The history of one signal from the other kernels' layout into this
// length's rows, the last run in slot 0 (see OsLane): `linear` holds kTaps
// values oldest first (value k is sample k - kTaps), `rows` receives
// kStored, and may overlap `linear` (all of it is read first). Lanes before
// the history are zero and never read.
template <int R>
QM_AVX512 inline void signalRowsFromLinear(const double* linear, double* rows) {
    constexpr int kRun = RowSignal<R>::kRun;
    constexpr int kBefore = RowSignal<R>::kBefore;
    if constexpr (R == kLanes && kBefore == 1) {
        // One run back: the 64 samples before, by sample, turned into rows.
        __m512d bySample[kLanes], byRow[kLanes];
        constexpr int kZero = (kRun - kTaps) / kLanes;  // registers before the history
        static_assert((kRun - kTaps) % kLanes == 0);
        for (int i = 0; i < kLanes; ++i)
            bySample[i] = i < kZero ? _mm512_setzero_pd() : _mm512_loadu_pd(linear + kLanes * (i - kZero));
        transpose(bySample, byRow);
        for (int r = 0; r < R; ++r) _mm512_storeu_pd(rows + kLanes * r, byRow[r]);
    } else {
        alignas(64) double made[RowSignal<R>::kStored];
        for (int a = 1; a <= kBefore; ++a)
            for (int r = 0; r < R; ++r)
                for (int i = 0; i < kLanes; ++i) {
                    const int s = r + R * i - kRun * a;
                    made[kRun * (a - 1) + kLanes * r + i] = s >= -kTaps ? linear[s + kTaps] : 0.0;
                }
        std::memcpy(rows, made, sizeof made);
    }
}

// A lane's history from the other kernels' layout into this length's rows,
// in place. Each signal's rows reach into the next one's linear history, so
// the phases go from the last down, each read before it is written.
template <int R>
QM_AVX512 void rowsFromLinear(OsLane& lane) {
    constexpr int kStored = RowSignal<R>::kStored;
    if constexpr (Strips<R>::kUsed) {
        // Phases 1..3 through rows of their own into the strips, the last
        // run at ring position 0 (newestRun 0), each run in both its places.
        using Strip = Strips<R>;
        static_assert(kStored + 3 * Strip::kPhase <= OsLane::kResStorage, "the strips fit the lane");
        alignas(64) double rows[3][kStored];
        for (int p = 1; p < 4; ++p) signalRowsFromLinear<R>(lane.res + kTaps * p, rows[p - 1]);
        signalRowsFromLinear<R>(lane.res, lane.res);
        for (int p = 1; p < 4; ++p)
            for (int a = 1; a <= Strip::kBefore; ++a) {
                const int c = (Strip::kRing - (a - 1)) % Strip::kRing;
                for (int r = 0; r < R; ++r) {
                    const __m512d row = _mm512_load_pd(rows[p - 1] + RowSignal<R>::kRun * (a - 1) + kLanes * r);
                    double* at = lane.res + kStored + Strip::kPhase * (p - 1) + Strip::kRow * r;
                    _mm512_store_pd(at + kLanes * c, row);
                    if (Strip::secondPosition(c) >= 0) _mm512_store_pd(at + kLanes * Strip::secondPosition(c), row);
                }
            }
    } else {
        for (int p = 3; p >= 0; --p) signalRowsFromLinear<R>(lane.res + kTaps * p, lane.res + kStored * p);
    }
    signalRowsFromLinear<R>(lane.in, lane.in);
    lane.rowLayout = R;
    lane.newestRun = 0;
}

// The run's rows of phases 1..3 into their ring position c of the strips.
template <int R>
QM_AVX512 inline void storeStrips(const RowSignal<R> (&ph)[4], double* strips, int c) {
    using Strip = Strips<R>;
    const int second = Strip::secondPosition(c);
    for (int p = 1; p < 4; ++p)
        for (int r = 0; r < R; ++r) {
            double* at = strips + Strip::kPhase * (p - 1) + Strip::kRow * r;
            _mm512_store_pd(at + kLanes * c, ph[p].run[r]);
            if (second >= 0) _mm512_store_pd(at + kLanes * second, ph[p].run[r]);
        }
}

// The run's rows into a slot of the lane, where the next runs of this
// length take them back.
template <int R>
QM_AVX512 inline void storeRun(const RowSignal<R>& sig, double* slot) {
    for (int r = 0; r < R; ++r) _mm512_storeu_pd(slot + kLanes * r, sig.run[r]);
}

// Phases First .. First + Count - 1 of the interpolator (of 1..3), taps j =
// 0..39 of kOSP[p] on the input rows: out[p - First][t] for each row t, the
// taps in turn as in laneblock::interpolate. Eight rows run one phase per
// pass (three would not fit the registers); four rows run all three in one
// pass, sharing each moved-up row and keeping twelve sums in flight, where
// one phase alone would wait on the latency of its four chains of dependent
// multiply-adds.
template <int R, int First, int Count>
QM_AVX512 void interpolatePhases(const RowSignal<R>& x, __m512d (*out)[R]) {
    __m512d acc[Count][R];
    for (int p = 0; p < Count; ++p)
        for (int t = 0; t < R; ++t) acc[p][t] = _mm512_setzero_pd();
    // Row D feeds output row T through tap j = T - D; D falling, so each
    // output takes its taps rising.
    auto input = [&]<int D>() QM_ROWS_INLINE {
        const __m512d v = rowAt<R, D>(x);
        auto tap = [&]<int T>() QM_ROWS_INLINE {
#pragma GCC unroll 3
            for (int p = 0; p < Count; ++p)
                acc[p][T] = _mm512_fmadd_pd(_mm512_set1_pd(kOSP[First + p][T - D]), v, acc[p][T]);
        };
        countUp<(D > 0 ? D : 0), (D + kTaps - 1 < R - 1 ? D + kTaps - 1 : R - 1)>(tap);
    };
    countDown<R - 1, -(kTaps - 1)>(input);
    for (int p = 0; p < Count; ++p)
        for (int t = 0; t < R; ++t) out[p][t] = acc[p][t];
}

// Phase 0 of the interpolator: its centre tap alone.
template <int R>
QM_AVX512 void interpolateCentre(const RowSignal<R>& x, __m512d (&out)[R]) {
    const __m512d centre = _mm512_set1_pd(kOSP[0][kTaps / 2]);
    auto row = [&]<int T>() QM_ROWS_INLINE { out[T] = _mm512_mul_pd(centre, rowAt<R, T - kTaps / 2>(x)); };
    countUp<0, R - 1>(row);
}

// Phases First .. First + Count - 1 of the decimator (of 1..3), taps m =
// 1..40 of coefficient kOSH[4m - q] on phase q's rows ph[q]: sum[q - First][t]
// for each row t, the taps in turn; one or three per pass as the
// interpolator's.
template <int R, int First, int Count>
QM_AVX512 void decimatePhases(const RowSignal<R> (&ph)[4], __m512d (*sum)[R]) {
    __m512d acc[Count][R];
    for (int q = 0; q < Count; ++q)
        for (int t = 0; t < R; ++t) acc[q][t] = _mm512_setzero_pd();
    // Row D feeds output row T through tap m = T - D.
    auto input = [&]<int D>() QM_ROWS_INLINE {
        __m512d v[Count];
        for (int q = 0; q < Count; ++q) v[q] = rowAt<R, D>(ph[First + q]);
        auto tap = [&]<int T>() QM_ROWS_INLINE {
#pragma GCC unroll 3
            for (int q = 0; q < Count; ++q)
                acc[q][T] = _mm512_fmadd_pd(_mm512_set1_pd(kOSH[4 * (T - D) - (First + q)]), v[q], acc[q][T]);
        };
        countUp<(D + 1 > 0 ? D + 1 : 0), (D + kTaps < R - 1 ? D + kTaps : R - 1)>(tap);
    };
    countDown<R - 2, -kTaps>(input);
    for (int q = 0; q < Count; ++q)
        for (int t = 0; t < R; ++t) sum[q][t] = acc[q][t];
}

// All three phases of each filter, in one pass or one per pass (see
// interpolatePhases).
template <int R>
constexpr bool kPhasesApart = R >= 7;  // measured: six rows still gain from one pass

template <int R>
QM_AVX512 inline void interpolateShifted(const RowSignal<R>& x, RowSignal<R> (&ph)[4]) {
    if constexpr (kPhasesApart<R>) {
        interpolatePhases<R, 1, 1>(x, &ph[1].run);
        interpolatePhases<R, 2, 1>(x, &ph[2].run);
        interpolatePhases<R, 3, 1>(x, &ph[3].run);
    } else {
        __m512d out[3][R];
        interpolatePhases<R, 1, 3>(x, out);
        for (int p = 1; p < 4; ++p)
            for (int t = 0; t < R; ++t) ph[p].run[t] = out[p - 1][t];
    }
}

// Phases First .. First + Count - 1 of the decimator as decimatePhases, but
// every row read from the lane's strips (see OsLane), a row moved up with
// one unaligned load: the window from position `start` holds, for phase
// First + q and row r, lanes 8 (B - a) + i: lane i of that row a runs back
// (B runs of history, the run itself at a = 0). Three phases in one pass
// need three moved-up rows per step, which as register shifts would compete
// with the multiply-adds for the same execution port; with one phase per
// pass (eight rows) the shifts cost less than the loads.
template <int R, int First, int Count>
QM_AVX512 void decimateStrips(const double* strips, int start, __m512d (&sum)[Count][R]) {
    using Strip = Strips<R>;
    constexpr int B = RowSignal<R>::kBefore;
    // Every row's window at a fixed distance from one base.
    const double* const window = strips + Strip::kPhase * (First - 1) + kLanes * (start + B);
    __m512d acc[Count][R];
    for (int q = 0; q < Count; ++q)
        for (int t = 0; t < R; ++t) acc[q][t] = _mm512_setzero_pd();
    // Row D feeds output row T through tap m = T - D.
    auto input = [&]<int D>() QM_ROWS_INLINE {
        __m512d v[Count];
        for (int q = 0; q < Count; ++q) {
            if constexpr (D >= 0) {
                v[q] = _mm512_load_pd(window + Strip::kPhase * q + Strip::kRow * D);
            } else {
                constexpr int k = (-D + R - 1) / R;  // whole lanes to move up
                constexpr int r = D + R * k;
                static_assert(k <= kLanes * B);
                v[q] = _mm512_loadu_pd(window + Strip::kPhase * q + Strip::kRow * r - k);
            }
        }
        auto tap = [&]<int T>() QM_ROWS_INLINE {
#pragma GCC unroll 3
            for (int q = 0; q < Count; ++q)
                acc[q][T] = _mm512_fmadd_pd(_mm512_set1_pd(kOSH[4 * (T - D) - (First + q)]), v[q], acc[q][T]);
        };
        countUp<(D + 1 > 0 ? D + 1 : 0), (D + kTaps < R - 1 ? D + kTaps : R - 1)>(tap);
    };
    countDown<R - 2, -kTaps>(input);
    for (int q = 0; q < Count; ++q)
        for (int t = 0; t < R; ++t) sum[q][t] = acc[q][t];
}

template <int R>
QM_AVX512 inline void decimateShifted(const RowSignal<R> (&ph)[4], __m512d (&sum)[3][R]) {
    if constexpr (kPhasesApart<R>) {
        decimatePhases<R, 1, 1>(ph, &sum[0]);
        decimatePhases<R, 2, 1>(ph, &sum[1]);
        decimatePhases<R, 3, 1>(ph, &sum[2]);
    } else {
        decimatePhases<R, 1, 3>(ph, sum);
    }
}

template <int R, class Shape>
QM_AVX512 void runRows(OsLane& lane, int band, int channel, const double (*u)[kGlueBands][2], GlueRows rows,
                       double (*z)[kGlueBands][2]) {
    using Signal = RowSignal<R>;
    constexpr int kRun = Signal::kRun;
    constexpr int kBefore = Signal::kBefore;
    constexpr int kStored = Signal::kStored;
    static_assert(sizeof lane.in >= sizeof(double) * kStored && sizeof lane.res >= 4 * sizeof(double) * kStored,
                  "the rows fit the lane");
    // The history as this length's rows where the lane keeps them, after
    // turning any other layout into them.
    if (lane.rowLayout != R) {
        lane.linearHistory();
        rowsFromLinear<R>(lane);
    }
    const int newest = lane.newestRun;
    auto attach = [&](Signal& sig, const double* slots) {
        for (int a = 1; a <= kBefore; ++a) sig.before[a - 1] = slots + kRun * ((newest - (a - 1) + kBefore) % kBefore);
    };

    // The run's input and drive as rows: lane i of row t from sample t + R i.
    // The input goes through a copy in rows: gathering it, each gather
    // waiting on the stores that just wrote it, costs more.
    constexpr int kSampleStride = kGlueBands * 2;  // doubles from one sample's u or z to the next
    static_assert(sizeof(GlueRow) % sizeof(double) == 0);
    constexpr int kRowStride = sizeof(GlueRow) / sizeof(double);
    const __m256i uLanes =
        _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(R * kSampleStride));
    const __m256i kLanesAt =
        _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(R * kRowStride));
    Signal x;
    __m512d drive[R];
    alignas(64) double input[R][kLanes];
    for (int t = 0; t < R; ++t)
        for (int i = 0; i < kLanes; ++i) input[t][i] = u[t + R * i][band][channel];
    for (int t = 0; t < R; ++t) {
        x.run[t] = _mm512_load_pd(input[t]);
        drive[t] = rows.constant() ? _mm512_set1_pd(rows[0].K[band])
                                   : _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, kLanesAt, &rows[t].K[band],
                                                              sizeof(double));
    }
    attach(x, lane.in);

    Signal ph[4];
    interpolateCentre<R>(x, ph[0].run);
    interpolateShifted<R>(x, ph);
    __m512d oneOverK = _mm512_setzero_pd();
    for (int t = 0; t < R; ++t) {
        // One drive for the whole run: its reciprocal once (the same value).
        const __m512d K = drive[t];
        const __m512d invK = (rows.constant() && t > 0) ? oneOverK : _mm512_div_pd(_mm512_set1_pd(1.0), K);
        oneOverK = invK;
        for (int p = 0; p < 4; ++p) ph[p].run[t] = Shape::template apply<Avx512Vector>(ph[p].run[t], K, invK);
    }

    using Strip = Strips<R>;
    const int count = (newest + 1) % (Strip::kUsed ? Strip::kRuns : kBefore);
    __m512d d[3][R];
    attach(ph[0], lane.res);
    if constexpr (Strip::kUsed) {
        // The run into the strips first: the decimator reads it there,
        // beside its history.
        const int ring = count % Strip::kRing;
        storeStrips<R>(ph, lane.res + kStored, ring);
        decimateStrips<R, 1, 3>(lane.res + kStored, Strip::windowStart(ring), d);
    } else {
        for (int p = 1; p < 4; ++p) attach(ph[p], lane.res + kStored * p);
        decimateShifted<R>(ph, d);
    }
    const __m512d centre = _mm512_set1_pd(kOSH[2 * kTaps]);
    auto finish = [&]<int T>() QM_ROWS_INLINE {
        const __m512d sum = _mm512_add_pd(_mm512_add_pd(d[0][T], d[1][T]), d[2][T]);
        _mm512_i32scatter_pd(&z[T][band][channel], uLanes,
                             _mm512_fmadd_pd(centre, rowAt<R, T - kTaps / 2>(ph[0]), sum), sizeof(double));
    };
    countUp<0, R - 1>(finish);

    // This run replaces the oldest one kept; the others stay where they are
    // (see OsLane).
    const int slot = count % kBefore;
    storeRun<R>(x, lane.in + kRun * slot);
    storeRun<R>(ph[0], lane.res + kRun * slot);
    if constexpr (!Strip::kUsed)
        for (int p = 1; p < 4; ++p) storeRun<R>(ph[p], lane.res + kStored * p + kRun * slot);
    lane.newestRun = count;
}

template <int R>
QM_AVX512 void runLaneRows(OsLane& lane, int band, int channel, const double (*u)[kGlueBands][2], GlueRows rows,
                           double (*z)[kGlueBands][2]) {
    if (band == 2)
        runRows<R, laneblock::Tanh>(lane, band, channel, u, rows, z);
    else
        runRows<R, laneblock::Cubic>(lane, band, channel, u, rows, z);
}

}  // namespace

QM_AVX512 void glueLaneRunAvx512(OsLane& lane, int band, int channel, const double (*u)[kGlueBands][2],
                                 GlueRows rows, int n, double (*z)[kGlueBands][2]) {
    switch (n / kLanes) {
        case 4: runLaneRows<4>(lane, band, channel, u, rows, z); break;
        default: runLaneRows<8>(lane, band, channel, u, rows, z); break;
    }
}

}  // namespace hsg

#endif  // QM_SIMD_X86
