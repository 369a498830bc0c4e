// The glue's 4x oversampling: one process-wide linear-phase FIR prototype
// (`kOSH`), its four polyphase interpolation branches (`kOSP`), and the
// per-lane step that interpolates one base-rate sample into four, shapes
// each, and decimates back to one.
//
// Life cycle: `osPoly` (reached from the glue's prepare; it runs `osDesign`
// first) builds both tables exactly once per process, safely from any number
// of threads at once; afterwards they are read-only. An `OsLane` is cleared
// by `clear` and run by `step`, which never allocates or fails.
#pragma once

namespace hsg {

// 161 taps of a Kaiser-windowed low-pass at the 4x rate, cut off at the
// base-rate Nyquist frequency, unit gain at DC; entries 161..163 are zero so
// the table splits evenly into four phases of 41 taps.
constexpr int kOSTaps = 161;
constexpr int kOSPhaseTaps = 41;
extern const double (&kOSH)[164];
// kOSP[p][j] = 4 * kOSH[4j + p]: phase p of the interpolator (the factor 4
// restores the gain lost by inserting three zeros between input samples).
extern const double (&kOSP)[4][kOSPhaseTaps];
// Layouts of the same taps for vector kernels, 32-byte aligned. kOSPT[j][p]
// = kOSP[p][j], the four phases of one tap side by side; kOSPV[p] = taps
// 0..39 of phase p (tap 40 is zero but in phase 0); kOSHV[k] = kOSH[k + 1].
constexpr int kOSVectorTaps = 40;
extern const double (&kOSPT)[kOSPhaseTaps][4];
extern const double (&kOSPV)[4][kOSVectorTaps];
extern const double (&kOSHV)[4 * kOSVectorTaps];

// Designs the prototype into kOSH; only the first call in the process works.
void osDesign();
// Splits the prototype into kOSP and kOSPT (running osDesign first if needed); only
// the first call in the process works. Every caller returns after both
// tables are complete.
void osPoly();

// One oversampled signal lane. The round trip delays by exactly 40
// base-rate samples at any rate: 20 for the interpolator's centre tap and
// 20 for the decimator's.
struct OsLane {
    // The last 41 inputs, each stored twice (at i and i + 41) so that 41
    // consecutive entries can be read from any start without a wrap test.
    // Both arrays start on a cache line: the row kernel reads its history
    // from them a whole row of eight at a time.
    alignas(64) double in[2 * kOSPhaseTaps] = {};
    // The last 168 shaped 4x-rate values, stored twice the same way. The
    // decimator reads 161 of them; a multiple of four keeps the four values
    // of each base-rate sample together, so vector kernels store and read
    // them as aligned groups of four.
    static constexpr int kResRing = 168;
    // Rows of this many per run keep phases 1..3 as strips (see below),
    // which take more room than the ring.
    static constexpr int kStripRows = 4;
    static constexpr int kResStorage = 2 * 32 + 3 * 4 * 5 * 8;  // phase 0's two runs, then the strips
    alignas(64) double res[kResStorage] = {};
    int inPos = 0;   // newest input; counts down 40..0, then wraps to 40
    int resPos = 0;  // newest shaped value; counts down 167..0, then wraps to 167
    // The vector kernels (dsp/glue_lane_block.h), which run whole blocks,
    // keep the history in the same storage in a layout of their own: in[i]
    // for i = 0..39 the last 40 inputs, oldest first, and res[40 p + i]
    // phase p of the sample in in[i]; inPos and resPos stay 0. A glue keeps
    // one kind of kernel from one prepare to the next, and all-zero is the
    // cleared state in both layouts.
    //
    // After a whole run of 8R samples (R = 8 or 4) through the AVX-512 row
    // kernel (dsp/glue_lane_rows_avx512.cpp) the history is held as that
    // kernel's rows instead, rowLayout = R: with S = 8R samples a run and A
    // runs kept (as many as reach 40 samples back, A S <= 64) in A slots,
    // in[S k + 8r + i] is sample r + R i of the run in slot k, and res[A S p
    // + S k + 8r + i] phase p of it. The last run is in slot newestRun, the
    // one a runs before it in slot newestRun - a (modulo A): each run
    // replaces only the oldest, where moving every kept run down a slot
    // would store them all again. The next run of the same length takes the
    // history as it is; every other kernel first brings it back with
    // `linearHistory`. Both fields are 0 in the vector kernels' layout.
    //
    // With R = kStripRows (A = 2) phases 1..3 are kept as strips instead,
    // laid out so that the decimator reads every window of the run and its
    // history with one load where the runs left them, with no strip to build
    // per run: per phase and row r, 2A + 1 positions of eight side by side,
    // res[A S + (2A + 1) 8 R (p - 1) + (2A + 1) 8 r + 8 j + i], a ring of
    // the A + 1 runs the decimator reaches (the history and the run) in
    // which run k takes position k mod (A + 1) and, below A, that plus A + 1
    // as well; so the A + 1 runs up to any one lie in order side by side.
    // newestRun then counts runs modulo A (A + 1): the last run's slot of
    // the input and phase 0 is newestRun mod A, its ring position of the
    // strips newestRun mod (A + 1).
    int rowLayout = 0;  // rows per run of the history's layout; 0: the vector kernels' layout
    int newestRun = 0;  // the slot of the last run, in rows (with strips, the count of runs)

    void clear();
    // Puts a history held as rows back into the vector kernels' layout.
    void linearHistory() {
        if (rowLayout != 0) linearFromRows();
    }
    void linearFromRows();

    // One base-rate sample u through interpolation, `shape` at each of the
    // four 4x-rate samples, and decimation. Returns the decimated shaped
    // signal, aligned with u as it was 40 samples ago.
    template <class Shape>
    double step(double u, const Shape& shape) {
        OsLane* self[1] = {this};
        const double in1[1] = {u};
        double out[1];
        stepLanes<1>(self, in1, shape, out);
        return out[0];
    }

    // N lanes (the channels of one band) stepped together with the same
    // shaping: lane n takes u[n] and yields z[n]. Each lane's sums run in
    // the same order as a lone step, so results are identical; the lanes and
    // phases are merely interleaved, which keeps N * 4 independent
    // accumulators in flight instead of one long chain of dependent adds.
    template <int N, class Shape>
    static void stepLanes(OsLane* const lanes[N], const double u[N], const Shape& shape, double z[N]) {
        const double* x[N];
        for (int n = 0; n < N; ++n) {
            OsLane& l = *lanes[n];
            l.inPos = (l.inPos == 0) ? kOSPhaseTaps - 1 : l.inPos - 1;
            l.in[l.inPos] = u[n];
            l.in[l.inPos + kOSPhaseTaps] = u[n];
            x[n] = l.in + l.inPos;  // x[n][j]: lane n's input j samples old
        }

        // Interpolation: y[n][p] is the 4x-rate sample at a quarter-sample
        // offset p, summed over j = 0..40.
        double y[N][4] = {};
        for (int j = 0; j < kOSPhaseTaps; ++j) {
#pragma GCC unroll 8
            for (int n = 0; n < N; ++n) {
#pragma GCC unroll 4
                for (int p = 0; p < 4; ++p) y[n][p] += kOSP[p][j] * x[n][j];
            }
        }

        const double* r[N];
        for (int n = 0; n < N; ++n) {
            OsLane& l = *lanes[n];
            for (int p = 0; p < 4; ++p) {
                l.resPos = (l.resPos == 0) ? kResRing - 1 : l.resPos - 1;
                const double v = shape(y[n][p]);
                l.res[l.resPos] = v;
                l.res[l.resPos + kResRing] = v;
            }
            // res[resPos + 3] is phase 0 of this sample.
            r[n] = l.res + l.resPos + 3;
        }

        // Decimation aligned with phase 0; the prototype is symmetric, so the
        // taps pair up around the centre r[n][80].
        double acc[N] = {};
        for (int k = 0; k < 80; ++k) {
#pragma GCC unroll 8
            for (int n = 0; n < N; ++n) acc[n] += kOSH[k] * (r[n][k] + r[n][160 - k]);
        }
        for (int n = 0; n < N; ++n) z[n] = acc[n] + kOSH[80] * r[n][80];
    }
};

}  // namespace hsg
