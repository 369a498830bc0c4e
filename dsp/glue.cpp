#include "dsp/glue.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace hsg {

namespace {

// Detector time constants per band (low, mid, high), seconds.
constexpr double kAttackSec[kGlueBands] = {0.001, 0.020, 0.0005};
constexpr double kReleaseSec[kGlueBands] = {8.0, 0.250, 0.200};
constexpr double kSmoothSec[kGlueBands] = {0.005, 0.005, 0.001};
constexpr double kParamSmoothSec = 0.010;

// Per-sample step towards a target for a time constant T: 1 - exp(-1/(T fs)).
double stepCoefficient(double seconds, double sampleRate) { return 1.0 - std::exp(-1.0 / (seconds * sampleRate)); }

// Shorter bypassed runs (`step`'s single samples) stay in the glue's own
// loop, which costs less than the call.
constexpr int kBypassKernelRun = 4;

// n copies of v, two at a time: the fill the compiler leaves one by one.
void fillPairs(double* out, int n, double v) {
    const Pair both = {v, v};
    int j = 0;
    for (; j + 2 <= n; j += 2) qm::simd::storePair(out + j, both);
    if (j < n) out[j] = v;
}

}  // namespace

void Glue::prepare(double sampleRate) {
    osPoly();

    split.design(sampleRate);

    for (int b = 0; b < kGlueBands; ++b) {
        detector.attack[b] = stepCoefficient(kAttackSec[b], sampleRate);
        detector.release[b] = stepCoefficient(kReleaseSec[b], sampleRate);
        detector.smooth[b] = stepCoefficient(kSmoothSec[b], sampleRate);
    }
    k10 = stepCoefficient(kParamSmoothSec, sampleRate);
    kernels = glueKernels(qm::simd::activeLevel());

    reset();
}

void Glue::clearSignalState() {
    // Every member is a double or an int, for which all-zero bytes are zero.
    static_assert(std::is_trivially_copyable_v<SignalState>);
    std::memset(static_cast<void*>(&st), 0, sizeof st);
}

void Glue::reset() {
    clearSignalState();
    std::memset(dryIn, 0, sizeof dryIn);
    ringPos = 0;
    enableSmoothed = enable;
    amountSmoothed = amount;
}

bool Glue::settledAt(double value, double target) const {
    // One smoothing step leaves the value exactly as it is (bit for bit,
    // the sign of a zero too), so every later step does as well.
    const double next = value + k10 * (target - value);
    return std::bit_cast<std::uint64_t>(next) == std::bit_cast<std::uint64_t>(value);
}

void Glue::runBypassed(double* pairs, int n, double* enableAfter, double* amountAfter) {
    // Called only while switched off with the smoothed on/off already under
    // the bypass threshold, where it stays 0: every sample is the plain delay.
    // The ring is swapped in the stretches between its wraps.
    int pos = ringPos;
    if (kernels.bypass && n >= kBypassKernelRun) {
        pos = kernels.bypass(dryIn, pos, kDelay, pairs, n);
    } else {
        for (int j = 0; j < n;) {
            const int stretch = std::min(n - j, kDelay - pos);
            for (int t = 0; t < stretch; ++t) {
                double* frame = pairs + 2 * (j + t);
                const Pair old = qm::simd::loadPair(dryIn[pos + t]);
                qm::simd::storePair(dryIn[pos + t], qm::simd::loadPair(frame));
                qm::simd::storePair(frame, old);
            }
            j += stretch;
            pos = (pos + stretch == kDelay) ? 0 : pos + stretch;
        }
    }
    ringPos = pos;
    enableSmoothed = 0.0;
    // Once a step of the smoothed amount rounds away it stays put, so the
    // rest of the run is that value.
    double a = amountSmoothed;
    int j = 0;
    for (; j < n; ++j) {
        const double next = a + k10 * (amount - a);
        if (next == a) break;
        a = next;
        if (amountAfter) amountAfter[j] = a;
    }
    const GlueFillKernel fill = kernels.fill ? kernels.fill : fillPairs;
    if (amountAfter) fill(amountAfter + j, n - j, a);
    if (enableAfter) fill(enableAfter, n, 0.0);
    amountSmoothed = a;
    stale = true;
}

void Glue::filterResidue(int b, const double z[2], double out[2]) {
    double (&f)[2][2] = st.residue[b];
    const Pair zz = qm::simd::loadPair(z);
    Pair y;
    if (b == 2) {
        y = onePoleHp(f[0], zz, split.g2200);
    } else {
        const Pair first = (b == 0) ? onePoleLp(f[0], zz, split.g200) : onePoleHp(f[0], zz, split.g200);
        y = onePoleLp(f[1], first, split.g2200);
    }
    qm::simd::storePair(out, y);
}

void Glue::step(double* frame) {
    if (enableSmoothed < 1e-6 && enable < 0.5) {
        runBypassed(frame, 1, nullptr, nullptr);
        return;
    }
    if (stale) {
        // Back from bypass: start from silence (the delayed input is kept, it
        // is the dry side of the fade-in) and fade in from the dry signal.
        clearSignalState();
        enableSmoothed = 0.0;
        stale = false;
    }

    const double x[2] = {frame[0], frame[1]};
    double audio[kGlueBands][2], detect[kGlueBands][2], sat[kGlueBands][2];
    glueSplit(split, st.split, x, audio, detect, sat);
    const GlueRow row = glueRow(amountSmoothed);

    // Gain computer per band, one gain for both channels; each band's
    // post-saturation factor waits kDelay samples for its residue.
    GlueBandGains g;
    kernels.gains(detect, row, enableSmoothed, detector, st.env, grDb, g);
    double postOld[kGlueBands];
    for (int b = 0; b < kGlueBands; ++b) {
        postOld[b] = st.postGain[ringPos][b];
        st.postGain[ringPos][b] = g.post[b];
    }

    // Saturation residues, kDelay samples late like the delayed bands.
    double u[kGlueBands][2], z[kGlueBands][2];
    for (int b = 0; b < kGlueBands; ++b) {
        u[b][0] = sat[b][0] * g.pre[b];
        u[b][1] = sat[b][1] * g.pre[b];
    }
    kernels.saturate(st.lane, u, row, z);
    double residue[kGlueBands][2] = {};
    for (int b = 0; b < kGlueBands; ++b)
        if (row.K[b] > kMinDrive) filterResidue(b, z[b], residue[b]);  // else lane and filter stay as they are

    for (int c = 0; c < 2; ++c) {
        double sum = 0.0;
        for (int b = 0; b < kGlueBands; ++b) {
            double& slot = st.bandDelay[ringPos][b][c];
            double out = slot;  // the gained band from kDelay samples ago
            slot = audio[b][c] * g.gain[b];
            if (row.K[b] > kMinDrive) out += postOld[b] * residue[b][c];
            sum += out;
        }
        const double old = dryIn[ringPos][c];
        dryIn[ringPos][c] = x[c];
        frame[c] = old + (sum - old) * enableSmoothed;
    }

    ringPos = (ringPos + 1 == kDelay) ? 0 : ringPos + 1;
    enableSmoothed += k10 * (enable - enableSmoothed);
    amountSmoothed += k10 * (amount - amountSmoothed);
}

void Glue::process(double* pairs, int frames, double* enableAfter, double* amountAfter) {
    for (int i = 0; i < frames;) {
        const int n = std::min(frames - i, kGlueMaxRun);
        if (enable >= 0.5) {
            processOn(pairs + 2 * i, n, enableAfter ? enableAfter + i : nullptr,
                      amountAfter ? amountAfter + i : nullptr);
        } else if (enableSmoothed < 1e-6) {
            runBypassed(pairs + 2 * i, n, enableAfter ? enableAfter + i : nullptr,
                        amountAfter ? amountAfter + i : nullptr);
        } else {
            // Switched off: the fade-out and the bypass, sample by sample.
            for (int j = 0; j < n; ++j) {
                step(pairs + 2 * (i + j));
                if (enableAfter) enableAfter[i + j] = enableSmoothed;
                if (amountAfter) amountAfter[i + j] = amountSmoothed;
            }
        }
        i += n;
    }
}

// `step` taken apart into passes over the block, each sample's arithmetic
// unchanged: splits and smoothing, gain computer, saturation, output. While
// switched on, no sample of the block takes the bypass.
void Glue::processOn(double* pairs, int n, double* enableAfter, double* amountAfter) {
    BlockScratch& w = block;
    if (stale) {
        clearSignalState();
        enableSmoothed = 0.0;
        stale = false;
    }
    kernels.splitBlock(split, st.split, pairs, n, w.audio, w.detect, w.sat);
    GlueRows rows{w.rows, 1};
    if (settledAt(enableSmoothed, enable) && settledAt(amountSmoothed, amount)) {
        // Both smoothed values stay exactly where they are for the whole
        // block: one row and the same fade for every sample, no recursion.
        w.rows[0] = glueRow(amountSmoothed);
        rows.step = 0;
        const GlueFillKernel fill = kernels.fill ? kernels.fill : fillPairs;
        fill(w.enableSmoothed, n, enableSmoothed);
        if (enableAfter) fill(enableAfter, n, enableSmoothed);
        if (amountAfter) fill(amountAfter, n, amountSmoothed);
    } else {
        // The row changes only while the amount moves (a settled smoothed
        // amount stays exactly where it is).
        GlueRow current = glueRow(amountSmoothed);
        double rowAmount = amountSmoothed;
        for (int j = 0; j < n; ++j) {
            if (amountSmoothed != rowAmount) {
                current = glueRow(amountSmoothed);
                rowAmount = amountSmoothed;
            }
            w.rows[j] = current;
            w.enableSmoothed[j] = enableSmoothed;
            enableSmoothed += k10 * (enable - enableSmoothed);
            amountSmoothed += k10 * (amount - amountSmoothed);
            if (enableAfter) enableAfter[j] = enableSmoothed;
            if (amountAfter) amountAfter[j] = amountSmoothed;
        }
    }
    int runningFor[kGlueBands];  // samples of the block with the band's saturator on
    glueCountRunning(rows, n, runningFor);
    // One row with no wet share (amount 0): every band's factor is exactly 1
    // and no saturator runs, so the gains are not written out and the
    // output pass takes the bands as they are.
    const bool dry = rows.constant() && rows[0].mix[0] == 0.0 && rows[0].mix[1] == 0.0 && rows[0].mix[2] == 0.0 &&
                     runningFor[0] == 0 && runningFor[1] == 0 && runningFor[2] == 0;
    kernels.gainsBlock(w.detect, rows, w.enableSmoothed, n, detector, st.env, grDb, dry ? nullptr : w.gains);
    if (dry) {
        mixDry(pairs, n);
        return;
    }

    // The saturators' inputs replace their bands in `sat`; a band whose
    // saturator stays off for the whole block never reads its input.
    for (int b = 0; b < kGlueBands; ++b) {
        if (runningFor[b] == 0) continue;
        for (int j = 0; j < n; ++j)
            qm::simd::storePair(w.sat[j][b], qm::simd::loadPair(w.sat[j][b]) * w.gains[j].pre[b]);
    }
    kernels.saturateBlock(st.lane, w.sat, rows, n, w.residue);

    bool steady = true;
    bool running[kGlueBands];
    for (int b = 0; b < kGlueBands; ++b) {
        steady = steady && (runningFor[b] == 0 || runningFor[b] == n);
        running[b] = runningFor[b] == n;
    }
    if (steady) {
        mixSteady(pairs, n, running);
        return;
    }
    for (int j = 0; j < n; ++j) {
        const GlueRow& row = rows[j];
        const GlueBandGains& g = w.gains[j];
        double residue[kGlueBands][2] = {};
        double postOld[kGlueBands];
        for (int b = 0; b < kGlueBands; ++b) {
            postOld[b] = st.postGain[ringPos][b];
            st.postGain[ringPos][b] = g.post[b];
            if (row.K[b] > kMinDrive) filterResidue(b, w.residue[j][b], residue[b]);
        }
        double* frame = pairs + 2 * j;
        for (int c = 0; c < 2; ++c) {
            double sum = 0.0;
            for (int b = 0; b < kGlueBands; ++b) {
                double& slot = st.bandDelay[ringPos][b][c];
                double out = slot;
                slot = w.audio[j][b][c] * g.gain[b];
                if (row.K[b] > kMinDrive) out += postOld[b] * residue[b][c];
                sum += out;
            }
            const double old = dryIn[ringPos][c];
            dryIn[ringPos][c] = frame[c];
            frame[c] = old + (sum - old) * w.enableSmoothed[j];
        }
        ringPos = (ringPos + 1 == kDelay) ? 0 : ringPos + 1;
    }
}

// mixSteadyFor<0> with every factor exactly 1: the same values (a band
// times 1 is the band), without reading the factors.
void Glue::mixDry(double* pairs, int n) {
    using qm::simd::loadPair;
    using qm::simd::storePair;
    const BlockScratch& w = block;
    if (kernels.mixDry) {
        const GlueMixRun run{w.audio,      nullptr, nullptr,    w.enableSmoothed, st.postGain, st.bandDelay,
                             dryIn,        nullptr, split.g200, split.g2200,      ringPos,     kDelay};
        ringPos = kernels.mixDry(run, pairs, n);
        return;
    }
    int pos = ringPos;
    for (int j = 0; j < n; ++j) {
        Pair sum = {0.0, 0.0};
#pragma GCC unroll 3
        for (int b = 0; b < kGlueBands; ++b) {
            st.postGain[pos][b] = 1.0;
            const Pair out = loadPair(st.bandDelay[pos][b]);  // the band from kDelay samples ago
            storePair(st.bandDelay[pos][b], loadPair(w.audio[j][b]));
            sum = sum + out;
        }
        double* frame = pairs + 2 * j;
        const Pair old = loadPair(dryIn[pos]);
        storePair(dryIn[pos], loadPair(frame));
        storePair(frame, old + (sum - old) * w.enableSmoothed[j]);
        pos = (pos + 1 == kDelay) ? 0 : pos + 1;
    }
    ringPos = pos;
}

namespace {

// Low-pass on a state held in a local: the arithmetic of onePoleLp.
inline Pair lowPassLocal(Pair& s, Pair x, double G) {
    const Pair v = (x - s) * G;
    const Pair y = s + v;
    s = y + v;
    return y;
}

}  // namespace

// The output pass of processOn for a block in which every saturator stays on
// or stays off throughout: the same arithmetic, both channels of a band side
// by side and the residue filters' states held in registers for the block.
void Glue::mixSteady(double* pairs, int n, const bool (&running)[kGlueBands]) {
    const unsigned mask = (running[0] ? 1u : 0u) | (running[1] ? 2u : 0u) | (running[2] ? 4u : 0u);
    switch (mask) {
        case 0: mixSteadyFor<0>(pairs, n); break;
        case 1: mixSteadyFor<1>(pairs, n); break;
        case 2: mixSteadyFor<2>(pairs, n); break;
        case 3: mixSteadyFor<3>(pairs, n); break;
        case 4: mixSteadyFor<4>(pairs, n); break;
        case 5: mixSteadyFor<5>(pairs, n); break;
        case 6: mixSteadyFor<6>(pairs, n); break;
        default:
            if (kernels.mixAllOn) {
                const BlockScratch& w = block;
                const GlueMixRun run{w.audio,      w.residue,        w.gains,     w.enableSmoothed, st.postGain,
                                     st.bandDelay, dryIn,            st.residue,  split.g200,       split.g2200,
                                     ringPos,      kDelay};
                ringPos = kernels.mixAllOn(run, pairs, n);
            } else {
                mixSteadyFor<7>(pairs, n);
            }
            break;
    }
}

template <unsigned Running>
void Glue::mixSteadyFor(double* pairs, int n) {
    using qm::simd::loadPair;
    using qm::simd::storePair;
    const BlockScratch& w = block;
    Pair state[kGlueBands][2];
    for (int b = 0; b < kGlueBands; ++b)
        for (int i = 0; i < 2; ++i) state[b][i] = loadPair(st.residue[b][i]);
    const double g200 = split.g200, g2200 = split.g2200;
    int pos = ringPos;
    for (int j = 0; j < n; ++j) {
        const GlueBandGains& g = w.gains[j];
        Pair sum = {0.0, 0.0};
#pragma GCC unroll 3
        for (int b = 0; b < kGlueBands; ++b) {
            const double postOld = st.postGain[pos][b];
            st.postGain[pos][b] = g.post[b];
            Pair out = loadPair(st.bandDelay[pos][b]);  // the gained band from kDelay samples ago
            storePair(st.bandDelay[pos][b], loadPair(w.audio[j][b]) * g.gain[b]);
            if ((Running >> b) & 1u) {
                const Pair z = loadPair(w.residue[j][b]);
                Pair y;
                if (b == 2) {
                    y = z - lowPassLocal(state[2][0], z, g2200);
                } else {
                    const Pair lp = lowPassLocal(state[b][0], z, g200);
                    y = lowPassLocal(state[b][1], b == 0 ? lp : z - lp, g2200);
                }
                out = out + postOld * y;
            }
            sum = sum + out;
        }
        double* frame = pairs + 2 * j;
        const Pair old = loadPair(dryIn[pos]);
        const Pair x = loadPair(frame);
        storePair(dryIn[pos], x);
        storePair(frame, old + (sum - old) * w.enableSmoothed[j]);
        pos = (pos + 1 == kDelay) ? 0 : pos + 1;
    }
    for (int b = 0; b < kGlueBands; ++b)
        for (int i = 0; i < 2; ++i) storePair(st.residue[b][i], state[b][i]);
    ringPos = pos;
}

}  // namespace hsg
