#include "dsp/glue.h"

#include <algorithm>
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

// Drive at or below which a band's saturator is skipped.
constexpr double kMinDrive = 0.001;

// Per-sample step towards a target for a time constant T: 1 - exp(-1/(T fs)).
double stepCoefficient(double seconds, double sampleRate) { return 1.0 - std::exp(-1.0 / (seconds * sampleRate)); }

// The saturator's residue, sat(K y) / K - y: only what the saturation adds,
// so the clean band can travel through its own delay ring untouched.
// Low and mid bands: a cubic soft clip of K y clamped to [-1, 1].
struct CubicResidue {
    double K, invK;
    double operator()(double y) const {
        const double v = std::clamp(K * y, -1.0, 1.0);
        return (v - v * v * v / 3.0) * invK - y;
    }
};

// High band: tanh.
struct TanhResidue {
    double K, invK;
    double operator()(double y) const { return std::tanh(K * y) * invK - y; }
};

}  // namespace

void Glue::prepare(double sampleRate) {
    osPoly();

    g120 = onePoleGain(120.0, sampleRate);
    g160 = onePoleGain(160.0, sampleRate);
    g200 = onePoleGain(200.0, sampleRate);
    g1800 = onePoleGain(1800.0, sampleRate);
    g2200 = onePoleGain(2200.0, sampleRate);
    g3200 = onePoleGain(3200.0, sampleRate);

    // Fourth-order Butterworth high-pass as two sections with Q = 0.5411961
    // and 1.30656296 (alpha = sin(w0) / 2Q), kept below Nyquist at low rates.
    const double highCornerHz = std::min(0.45 * sampleRate, 3200.0);
    detectHigh[0].design(sampleRate, highCornerHz, 1.0823922);
    detectHigh[1].design(sampleRate, highCornerHz, 2.61312592);

    for (int b = 0; b < kGlueBands; ++b) {
        attack[b] = stepCoefficient(kAttackSec[b], sampleRate);
        release[b] = stepCoefficient(kReleaseSec[b], sampleRate);
        smooth[b] = stepCoefficient(kSmoothSec[b], sampleRate);
    }
    k10 = stepCoefficient(kParamSmoothSec, sampleRate);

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

void Glue::runBypassed(double* frame) {
    for (int c = 0; c < 2; ++c) {
        const double old = dryIn[ringPos][c];
        dryIn[ringPos][c] = frame[c];
        frame[c] = old;
    }
    ringPos = (ringPos + 1 == kDelay) ? 0 : ringPos + 1;
    enableSmoothed = 0.0;
    amountSmoothed += k10 * (amount - amountSmoothed);
    stale = true;
}

void Glue::splitBands(const double x[2], double audio[kGlueBands][2], double detect[kGlueBands][2],
                      double sat[kGlueBands][2]) {
    SignalState& s = st;
    for (int c = 0; c < 2; ++c) {
        const double in = x[c];

        // Audio split: the three bands add up to the input exactly.
        const double below1800 = onePoleLp(s.audio[0][c], in, g1800);
        audio[0][c] = onePoleLp(s.audio[1][c], below1800, g160);
        audio[1][c] = below1800 - audio[0][c];
        audio[2][c] = in - below1800;

        // Detector split: steeper bands, so each gain follows its own range.
        detect[0][c] = onePoleLp(s.detectLow[1][c], onePoleLp(s.detectLow[0][c], in, g120), g120);
        double m = onePoleHp(s.detectMid[0][c], in, g120);
        m = onePoleHp(s.detectMid[1][c], m, g120);
        m = onePoleLp(s.detectMid[2][c], m, g3200);
        detect[1][c] = onePoleLp(s.detectMid[3][c], m, g3200);
        const double h = detectHigh[0].step(in, s.detectHighZ[0][0][c], s.detectHighZ[0][1][c]);
        detect[2][c] = detectHigh[1].step(h, s.detectHighZ[1][0][c], s.detectHighZ[1][1][c]);

        // Saturation split: what each band's saturator is fed.
        double l = onePoleLp(s.satLow[0][c], in, g200);
        l = onePoleLp(s.satLow[1][c], l, g2200);
        l = onePoleLp(s.satLow[2][c], l, g200);
        sat[0][c] = onePoleLp(s.satLow[3][c], l, g2200);
        double md = onePoleHp(s.satMid[0][c], in, g200);
        md = onePoleLp(s.satMid[1][c], md, g2200);
        md = onePoleHp(s.satMid[2][c], md, g200);
        sat[1][c] = onePoleLp(s.satMid[3][c], md, g2200);
        sat[2][c] = onePoleHp(s.satHigh[1][c], onePoleHp(s.satHigh[0][c], in, g2200), g2200);
    }
}

void Glue::saturationResidue(int b, const double u[2], double K, double out[2]) {
    OsLane* const lanes[2] = {&st.lane[b][0], &st.lane[b][1]};
    double z[2];
    const double invK = 1.0 / K;
    if (b == 2)
        OsLane::stepLanes<2>(lanes, u, TanhResidue{K, invK}, z);
    else
        OsLane::stepLanes<2>(lanes, u, CubicResidue{K, invK}, z);

    double (&f)[2][2] = st.residue[b];
    for (int c = 0; c < 2; ++c) {
        if (b == 2) {
            out[c] = onePoleHp(f[0][c], z[c], g2200);
        } else {
            const double first = (b == 0) ? onePoleLp(f[0][c], z[c], g200) : onePoleHp(f[0][c], z[c], g200);
            out[c] = onePoleLp(f[1][c], first, g2200);
        }
    }
}

void Glue::step(double* frame) {
    if (enableSmoothed < 1e-6 && enable < 0.5) {
        runBypassed(frame);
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
    splitBands(x, audio, detect, sat);
    const GlueRow row = glueRow(amountSmoothed);

    // Gain computer per band, one gain for both channels.
    double gain[kGlueBands], pre[kGlueBands], postOld[kGlueBands];
    for (int b = 0; b < kGlueBands; ++b) {
        const double e = std::max(std::fabs(detect[b][0]), std::fabs(detect[b][1]));
        double& env1 = st.env1[b];
        double& env2 = st.env2[b];
        env1 += (e - env1) * (e > env1 ? attack[b] : release[b]);
        env2 += (env1 - env2) * smooth[b];
        const double r = glueReductionDb(b, env2, row.dT[b]);
        const double shown = (row.mix[b] > 0.001 ? 1.0 : 0.0) * enableSmoothed * r;
        grDb[b] = std::max(grDb[b], static_cast<float>(shown));

        gain[b] = glueBandFactor(b, r, row.mix[b]);
        double post = 1.0;
        glueSplitFactor(b, gain[b], pre[b], post);
        postOld[b] = st.postGain[ringPos][b];
        st.postGain[ringPos][b] = post;
    }

    // Saturation residues, kDelay samples late like the delayed bands.
    double residue[kGlueBands][2] = {};
    for (int b = 0; b < kGlueBands; ++b) {
        if (row.K[b] <= kMinDrive) continue;  // lane and its filter stay as they are
        const double u[2] = {sat[b][0] * pre[b], sat[b][1] * pre[b]};
        saturationResidue(b, u, row.K[b], residue[b]);
    }

    for (int c = 0; c < 2; ++c) {
        double sum = 0.0;
        for (int b = 0; b < kGlueBands; ++b) {
            double& slot = st.bandDelay[ringPos][b][c];
            double out = slot;  // the gained band from kDelay samples ago
            slot = audio[b][c] * gain[b];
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

}  // namespace hsg
