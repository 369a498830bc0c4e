// One oversampling lane through a whole run of base-rate samples, with the
// samples of the run side by side in the vector registers.
//
// Included only by the vector kernel files, each of which defines
// QM_GLUE_TARGET (its target attribute) and a vector type V first; every
// function here has internal linkage, so each file gets its own copy for its
// own instructions. Nothing allocates: the buffers are a few kB of stack.
//
// Why it is cheap: split by phase, both the interpolator and the decimator
// are three 40-tap FIR filters running at the base rate (phase 0 is a pure
// delay: its other taps are below 1e-16 of the centre one and are left out).
// A FIR over consecutive samples is one broadcast coefficient times one
// unaligned window load per tap, so the whole run costs 240 fused
// multiply-adds per sample and lane divided by the register width, with
// several output registers sharing each coefficient. The sums keep their tap
// order but not the portable kernel's rounding (fused multiply-adds, the
// decimator without its symmetric pairing), far inside the 1e-12 of the
// signal the tests allow.
#pragma once

#include <cstring>

#include "dsp/glue_kernels.h"

#ifndef QM_GLUE_TARGET
#error "define QM_GLUE_TARGET before including dsp/glue_lane_block.h"
#endif

namespace hsg {

namespace {

namespace laneblock {

constexpr int kHistory = 40;  // base samples of history either filter reaches back
static_assert(kHistory <= 2 * kOSPhaseTaps && 4 * kHistory <= 2 * OsLane::kResRing, "history fits the lane");
constexpr int kPad = 8;  // room for the last register of a run that is not a whole number of registers
constexpr int kBuf = kHistory + kGlueMaxRun + kPad;
// Runs shorter than this go sample by sample through the one-sample kernel.
constexpr int kShortRun = 2;

// Linear working copy of one lane over a run: x[kHistory + s] is input
// sample s of the run (negative s: the lane's history), phase[p][kHistory +
// s] the shaped 4x-rate value of phase p (quarter-sample offset p) of sample
// s. Old entries come from the lane's history, new ones from the run.
struct Window {
    alignas(64) double x[kBuf];
    alignas(64) double phase[4][kBuf];
};

// Interpolation of samples s0 .. s0 + B*W - 1 into their four phases.
template <class V, int B>
QM_GLUE_TARGET inline void interpolate(Window& w, int s0) {
    using T = typename V::T;
    constexpr int W = V::kWidth;
    T acc[B][3];
    for (int b = 0; b < B; ++b)
        for (int p = 0; p < 3; ++p) acc[b][p] = V::zero();
    const double* x = w.x + kHistory + s0;
    for (int j = 0; j < kHistory; ++j) {
        const T c1 = V::set1(kOSP[1][j]);
        const T c2 = V::set1(kOSP[2][j]);
        const T c3 = V::set1(kOSP[3][j]);
#pragma GCC unroll 4
        for (int b = 0; b < B; ++b) {
            const T v = V::loadu(x + b * W - j);  // input j samples before each
            acc[b][0] = V::fmadd(c1, v, acc[b][0]);
            acc[b][1] = V::fmadd(c2, v, acc[b][1]);
            acc[b][2] = V::fmadd(c3, v, acc[b][2]);
        }
    }
    const T centre = V::set1(kOSP[0][kHistory / 2]);
    for (int b = 0; b < B; ++b) {
        const int at = kHistory + s0 + b * W;
        V::storeu(w.phase[0] + at, V::mul(centre, V::loadu(w.x + at - kHistory / 2)));
        for (int p = 1; p < 4; ++p) V::storeu(w.phase[p] + at, acc[b][p - 1]);
    }
}

// Decimation of samples s0 .. s0 + B*W - 1: phase p of the sample m before
// takes tap 4m - p of the prototype, phase 0 only its centre tap (m = 20).
template <class V, int B>
QM_GLUE_TARGET inline void decimate(const Window& w, int s0, double* z) {
    using T = typename V::T;
    constexpr int W = V::kWidth;
    T acc[B][3];
    for (int b = 0; b < B; ++b)
        for (int p = 0; p < 3; ++p) acc[b][p] = V::zero();
    const int at = kHistory + s0;
    for (int m = 1; m <= kHistory; ++m) {
        const T c1 = V::set1(kOSH[4 * m - 1]);
        const T c2 = V::set1(kOSH[4 * m - 2]);
        const T c3 = V::set1(kOSH[4 * m - 3]);
#pragma GCC unroll 4
        for (int b = 0; b < B; ++b) {
            acc[b][0] = V::fmadd(c1, V::loadu(w.phase[1] + at + b * W - m), acc[b][0]);
            acc[b][1] = V::fmadd(c2, V::loadu(w.phase[2] + at + b * W - m), acc[b][1]);
            acc[b][2] = V::fmadd(c3, V::loadu(w.phase[3] + at + b * W - m), acc[b][2]);
        }
    }
    const T centre = V::set1(kOSH[2 * kHistory]);
    for (int b = 0; b < B; ++b) {
        const T sum = V::add(V::add(acc[b][0], acc[b][1]), acc[b][2]);
        V::storeu(z + s0 + b * W, V::fmadd(centre, V::loadu(w.phase[0] + at + b * W - kHistory / 2), sum));
    }
}

// Runs `Step<B>` over samples 0 .. n-1 in groups of B registers, then single
// registers for the rest (the last one may reach into the padding).
template <class V, class Fn>
QM_GLUE_TARGET inline void overRun(int n, Fn&& fn) {
    constexpr int W = V::kWidth;
    constexpr int B = V::kBlock;
    int s = 0;
    for (; s + B * W <= n; s += B * W) fn.template operator()<B>(s);
    for (; s < n; s += W) fn.template operator()<1>(s);
}

// The residue shapes sat(K y) / K - y on one register of samples, each with
// its own drive.
struct Cubic {  // low and mid bands: v - v^3/3 of K y clamped to [-1, 1]
    template <class V>
    QM_GLUE_TARGET static typename V::T apply(typename V::T y, typename V::T K, typename V::T invK) {
        const typename V::T v = V::max(V::min(V::mul(K, y), V::set1(1.0)), V::set1(-1.0));
        const typename V::T cube = V::mul(V::mul(V::mul(v, v), v), V::set1(1.0 / 3.0));
        return V::fmsub(V::sub(v, cube), invK, y);
    }
};

struct Tanh {  // high band
    template <class V>
    QM_GLUE_TARGET static typename V::T apply(typename V::T y, typename V::T K, typename V::T invK) {
        return V::fmsub(V::tanh(V::mul(K, y)), invK, y);
    }
};

// Lane (band, channel) through n samples (1 <= n <= kGlueMaxRun), its drive
// on for all of them.
template <class V, class Shape>
QM_GLUE_TARGET void runLane(OsLane& lane, int band, int channel, const double (*u)[kGlueBands][2],
                            GlueRows rows, int n, double (*z)[kGlueBands][2]) {
    constexpr int W = V::kWidth;
    Window w;
    alignas(64) double drive[kGlueMaxRun + kPad];
    alignas(64) double out[kGlueMaxRun + kPad];

    // The history in the vector kernels' layout (see OsLane).
    lane.linearHistory();
    std::memcpy(w.x, lane.in, sizeof(double) * kHistory);
    for (int p = 0; p < 4; ++p) std::memcpy(w.phase[p], lane.res + kHistory * p, sizeof(double) * kHistory);
    for (int s = 0; s < n; ++s) {
        w.x[kHistory + s] = u[s][band][channel];
        drive[s] = rows[s].K[band];
    }
    for (int s = n; s < n + kPad; ++s) {  // padding: harmless values, never used
        w.x[kHistory + s] = 0.0;
        drive[s] = 1.0;
    }

    overRun<V>(n, [&]<int B>(int s0) { interpolate<V, B>(w, s0); });
    for (int s = 0; s < n; s += W) {
        const typename V::T K = V::loadu(drive + s);
        const typename V::T invK = V::div(V::set1(1.0), K);
        for (int p = 0; p < 4; ++p) {
            double* at = w.phase[p] + kHistory + s;
            V::storeu(at, Shape::template apply<V>(V::loadu(at), K, invK));
        }
    }
    overRun<V>(n, [&]<int B>(int s0) { decimate<V, B>(w, s0, out); });
    for (int s = 0; s < n; ++s) z[s][band][channel] = out[s];

    // The last kHistory samples become the history.
    std::memcpy(lane.in, w.x + n, sizeof(double) * kHistory);
    for (int p = 0; p < 4; ++p) std::memcpy(lane.res + kHistory * p, w.phase[p] + n, sizeof(double) * kHistory);
}

// A run of n samples through every band whose drive is on: whole runs lane
// by lane where a band's drive stays on or off for the whole run; otherwise
// (the drive crosses the skip threshold inside the run) every band sample
// by sample through the one-sample kernel.
template <class V>
QM_GLUE_TARGET void saturateRun(OsLane (&lanes)[kGlueBands][2], const double (*u)[kGlueBands][2],
                                GlueRows rows, int n, double (*z)[kGlueBands][2],
                                GlueSaturationKernel oneSample) {
    int running[kGlueBands];
    glueCountRunning(rows, n, running);
    bool bySample = n < kShortRun;  // a lone sample costs less through the one-sample kernel
    for (int b = 0; b < kGlueBands; ++b) bySample = bySample || (running[b] != 0 && running[b] != n);
    if (bySample) {
        for (int s = 0; s < n; ++s) oneSample(lanes, u[s], rows[s], z[s]);
        return;
    }
    for (int b = 0; b < kGlueBands; ++b) {
        if (running[b] == 0) continue;
        for (int c = 0; c < 2; ++c) {
            if (b == 2)
                runLane<V, Tanh>(lanes[b][c], b, c, u, rows, n, z);
            else
                runLane<V, Cubic>(lanes[b][c], b, c, u, rows, n, z);
        }
    }
}

}  // namespace laneblock

}  // namespace

}  // namespace hsg
