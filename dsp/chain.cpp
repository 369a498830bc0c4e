/*
 * Holds the tuning defaults of the vocal chain and everything that happens to it outside block
 * processing. `prepare` stores the rate first, because the lookahead length, the components and
 * the filter designs all depend on it; it then sizes the rings, builds the interpolation taps, and
 * ends with `design` and `reset`. `design` only writes coefficients, while `reset` only clears
 * state and snaps the smoothed gains to the current settings. `setLowLatency` later changes the
 * limiter's lookahead inside the rings that `prepare` sized.
 */
#include "dsp/chain.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm {

double Chain::hcThr = -37.7513;
double Chain::hcKnee = 1.2517;
double Chain::hcSlope = 0.6323;
double Chain::hcAtT = 0.0018945;
double Chain::hcRlT = 0.106889;
double Chain::hcDrT = 0.000509;
double Chain::hcMake = 9.076;
double Chain::hcMix = 0.681;
double Chain::hcOut = 9.615;
double Chain::hcLimRel = 0.035;
double Chain::deThr = -29.587;
double Chain::deKnee = 1.306;
double Chain::deSlope = 1.0;
double Chain::dePkT = 0.0006;
double Chain::deAtT = 0.0008;
double Chain::deRlT = 0.00353;
// This and the next two are read by `design`, so a new value reaches the filters only when
// `design` runs again.
double Chain::deScF = 5173.0;
double Chain::deScQ = 1.141;
double Chain::deSpF = 2127.1;
double Chain::l1GainDb = 6.5;
double Chain::l1CeilDb = -0.5;
double Chain::l1AtT = 0.0004;
double Chain::l1RlT = 0.0045;
int Chain::dbgOnly = 0;

namespace {

// An exact power of two returns itself, and any n up to 1 gives 1. The result must fit 32 bits, so
// n may not exceed 2^30.
int32_t nextPow2AtLeast(int64_t n) {
    int64_t p = 1;
    while (p < n) p <<= 1;
    return static_cast<int32_t>(p);
}

}  // namespace

int32_t Chain::fullLookahead() const {
    // Halves round away from zero: 44.1 kHz gives 73.5, hence 74 samples. The floor of 1 keeps a
    // delay at very low rates.
    return std::max<int32_t>(1, static_cast<int32_t>(std::lround(80.0 * sampleRate / 48000.0)));
}

void Chain::prepare(double rate) {
    sampleRate = rate;
    lookahead = fullLookahead();

    pitch.prepare(sampleRate);
    glue.prepare(sampleRate);
    hall.prepare(sampleRate);
    lofi.prepare(sampleRate);

    lookaheadLine.allocate(lookahead, 16);
    levels = chainLevelKernels(simd::activeLevel());
    lofi.useVectorKernels(simd::activeLevel());
    truePeak = truePeakKernel(simd::activeLevel());

    // The rings keep the full-lookahead size in low-latency mode, so that the
    // switch between blocks never allocates.
    minWindow = std::max(lookahead, 0) + 1;
    // At 48 kHz, 80 + 6 = 86 gives 128 slots.
    minCap = nextPow2AtLeast(int64_t{lookahead} + 6);  // strictly greater than lookahead + 5
    minGain.assign(static_cast<size_t>(minCap), 0.0);
    minStamp.assign(static_cast<size_t>(minCap), 0);
    minClock = 0;
    minHead = minTail = 0;
    if (lowLatency) {
        lookahead = 1;
        minWindow = 2;
    }

    // Windowed-sinc fractional delays for the true-peak estimate: phase k
    // estimates the signal 8 - k/4 samples back; tap j weighs the sample j old.
    for (int k = 1; k <= 3; ++k) {
        const double f = k / 4.0;
        double sum = 0.0;
        for (int j = 0; j < 16; ++j) {
            const double t = (8 - j) - f;
            const double pt = std::numbers::pi * t;
            const double sinc = std::abs(t) < 1e-9 ? 1.0 : std::sin(pt) / pt;
            // A Blackman window centred on t = 0. With |t| at most 7.75 it stays inside the
            // half-width of 8.5, so no tap falls beyond the window's edge.
            const double w = 0.42 + 0.5 * std::cos(pt / 8.5) + 0.08 * std::cos(2.0 * pt / 8.5);
            tpTaps[k - 1][j] = sinc * w;
            sum += tpTaps[k - 1][j];
        }
        // Scales each phase to a tap sum of 1, so a constant signal is estimated at its own level.
        for (int j = 0; j < 16; ++j) tpTaps[k - 1][j] /= sum;
    }

    design();
    reset();
}

void Chain::design() {
    toneEq[0].set("hp1", sampleRate, 123.4681, 0.0, 0.7071);
    toneEq[1].set("hp", sampleRate, 113.7198, 0.0, 1.0354);
    toneEq[2].set("hs", sampleRate, 4816.871, 6.6059, 0.4936);
    toneEq[3].set("bell", sampleRate, 14780.7599, 3.5613, 0.3691);
    deessDetect[0].set("bp", sampleRate, deScF, 0.0, deScQ);
    deessDetect[1].set("bp", sampleRate, deScF, 0.0, deScQ);
    deessSplit.set("hp1", sampleRate, deSpF, 0.0, 0.7071);
    toneTrim = 0.7371909584243906;  // -2.65 dB
}

void Chain::reset() {
    pitch.reset();
    glue.reset();
    for (auto& g : glue.grDb) g = 0.0f;
    hall.reset();
    lofi.reset();

    for (BQ& f : toneEq) f.clear();
    for (BQ& f : deessDetect) f.clear();
    deessSplit.clear();

    lookaheadLine.clear();
    minClock = 0;
    minHead = minTail = 0;  // head == tail: empty, the contents need no clearing

    punchEnv = punchGr = 0.0;
    punchClip = 1.0;
    gateHold = 0;
    deessEnv = deessGr = 0.0;
    duckEnv = duckGr = 0.0;
    gateEnv = gateGainDb = 0.0;
    limGain = 1.0;
    for (double& v : tpHist) v = 0.0;

    // The gains start at their targets instead of gliding there, so `settings` must be filled in
    // before this call.
    inGain = std::pow(10.0, settings.inputDb / 20.0);
    outGain = std::pow(10.0, settings.outputDb / 20.0);
    reverbSend = settings.reverbOn ? settings.reverbAmt : 0.0;
    delaySend = settings.delayOn ? settings.delayAmt : 0.0;

    grPunch = grDeess = grLimit = grDuck = grGate = 0.0f;
    grGlue[0] = grGlue[1] = grGlue[2] = 0.0f;
    energyHp = energyShelf = 0.0;
}

void Chain::setLowLatency(bool on) {
    if (on == lowLatency) return;
    lowLatency = on;
    pitch.setLowLat(on);
    // `fullLookahead` uses the stored rate, so the restored length matches what `prepare`
    // allocated.
    lookahead = on ? 1 : fullLookahead();
    minWindow = lookahead + 1;
    // Emptying the minimum ring drops targets stamped under the old window length.
    minClock = 0;
    minHead = minTail = 0;
    lookaheadLine.clear();
}

}  // namespace qm
