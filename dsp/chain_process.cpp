// The vocal chain's own stages between the gate and the FX duck, in signal
// order: PUNCH compressor, tone EQ, de-esser, glue level trim; the end of
// block meters and the per-block coefficients all the stages share. The
// gate and the duck are in chain_gate_duck.cpp, the limiter in
// chain_limiter.cpp, the loop that runs them all in chain_loop.cpp.
//
// Conventions: a time constant T (seconds) becomes the one-pole coefficient
// c = exp(-1 / (T * rate)) (T is the 1/e time); "smooth v towards t with c" is
// v = v * c + (1 - c) * t. Levels are dB(v) = 20 log10(v + 1e-20); meters
// report attenuation as positive dB. Both channels always get the same gain.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "dsp/chain.h"
#include "dsp/chain_deess_run.h"
#include "dsp/chain_laws.h"
#include "dsp/chain_punch_run.h"
#include "dsp/chain_stereo.h"

namespace qm {

namespace {

using chain_laws::coef;
using chain_laws::kneeGainDb;
using chain_laws::peakOf;

// Amount used by the gate and the duck: min(setting, 1) when positive, else 0
// (NaN gives 0 too).
inline double clampAmount(double a) { return a > 0.0 ? std::min(a, 1.0) : 0.0; }

// The glue's level compensation at amounts 0, 0.25, 0.5, 0.75, 1 (dB).
constexpr double gt[5] = {0.0, -0.73, -1.14, -1.8, -2.44};

// Whether the values now are, bit for bit, the ones kept (so a NaN setting
// matches itself): each value's difference from its kept word folded in as
// it is read, with no branch per word, no library call and no record built
// first for the one comparison every block makes.
template <class... Values>
bool sameBits(const double* kept, Values... now) {
    uint64_t diff = 0;
    int i = 0;
    ((diff |= std::bit_cast<uint64_t>(now) ^ std::bit_cast<uint64_t>(kept[i++])), ...);
    return diff == 0;
}

}  // namespace

void Chain::runPunch(double* pairs, int n, const BlockCoefs& k, BlockMax& m) {
#if QM_SIMD_X86
    if (levels.level >= simd::Level::Avx512) {
        chain_punch::runAvx512(*this, pairs, n, k, m);
        return;
    }
#endif
    chain_punch::run<0>(*this, pairs, n, k, m);
}

void Chain::runToneEq(double* pairs, int n) {
    if (levels.toneEq != nullptr) {  // the same sections as one wavefront
        levels.toneEq(toneEq, toneTrim, pairs, n, &energyHp, &energyShelf);
        return;
    }
    StereoSection hp1(toneEq[0]), hp2(toneEq[1]), shelf(toneEq[2]), bell(toneEq[3]);
    double eHp = energyHp, eShelf = energyShelf;
    for (int t = 0; t < n; ++t) {
        double* x = pairs + 2 * t;
        const Stereo s2 = hp2.step(hp1.step(gatherStereo(x)));
        const Stereo s3 = shelf.step(s2);
        const Stereo s4 = bell.step(s3);
        // Left then right, as the sums have always run.
        eHp += s2[0] * s2[0];
        eShelf += s3[0] * s3[0];
        eHp += s2[1] * s2[1];
        eShelf += s3[1] * s3[1];
        storeStereo(x, s4 * toneTrim);
    }
    energyHp = eHp;
    energyShelf = eShelf;
    hp1.save(toneEq[0]);
    hp2.save(toneEq[1]);
    shelf.save(toneEq[2]);
    bell.save(toneEq[3]);
}

void Chain::runDeess(double* pairs, int n, const BlockCoefs& k, BlockMax& m) {
#if QM_SIMD_X86
    if (levels.level >= simd::Level::Avx512) {
        chain_deess::runAvx512(*this, pairs, n, k, m);
        return;
    }
#endif
    chain_deess::run<0>(*this, pairs, n, k, m);
}

void Chain::runGlueTrim(double* pairs, int n, const double* enableSmoothed, const double* amountSmoothed) {
    // The glue's two usual states first, each found by a pass without
    // branches, two samples at a time: switched off for the whole run (no
    // sample is trimmed), and on with both smoothed values settled (one trim
    // for the run, converted once).
    if (n <= 0) return;
    using Mask = decltype(simd::Pair{} > simd::Pair{});  // a lane is all ones where true
    const simd::Pair threshold = {1e-6, 1e-6};
    Mask on = {0, 0};
    int at = 0;
    for (; at + 2 <= n; at += 2) on |= simd::loadPair(enableSmoothed + at) > threshold;
    bool anyOn = (on[0] | on[1]) != 0;
    for (; at < n; ++at) anyOn |= enableSmoothed[at] > 1e-6;
    if (!anyOn) return;
    const simd::Pair e0 = {enableSmoothed[0], enableSmoothed[0]};
    const simd::Pair a0 = {amountSmoothed[0], amountSmoothed[0]};
    Mask moved = {0, 0};
    for (at = 0; at + 2 <= n; at += 2)
        moved |= (simd::loadPair(enableSmoothed + at) != e0) | (simd::loadPair(amountSmoothed + at) != a0);
    bool settled = (moved[0] | moved[1]) == 0;
    for (; at < n; ++at)
        settled &= (enableSmoothed[at] == enableSmoothed[0]) & (amountSmoothed[at] == amountSmoothed[0]);
    if (settled) {
        // Every sample's dB is the first one's (equal inputs give equal
        // figures), as the general pass below would find.
        const double t = 4.0 * amountSmoothed[0];
        const int i = std::clamp(static_cast<int>(t), 0, 3);
        const double db = enableSmoothed[0] * (gt[i] + (t - i) * (gt[i + 1] - gt[i]));
        double gain;
        levels.gainsFromDb(&db, &gain, 1);
        const simd::Pair both = {gain, gain};
        for (int j = 0; j < n; ++j) simd::storePair(pairs + 2 * j, simd::loadPair(pairs + 2 * j) * both);
        return;
    }
    // The trims in dB, then as gains: a settled trim (the same dB as the one
    // before) is converted only once.
    double packed[kLimiterRun] = {};
    int slot[kLimiterRun];  // each sample's trim in packed, or -1 for none
    double lastDb = std::numeric_limits<double>::quiet_NaN();
    int count = 0;
    for (int j = 0; j < n; ++j) {
        slot[j] = -1;
        const double e = enableSmoothed[j];
        if (!(e > 1e-6)) continue;
        const double t = 4.0 * amountSmoothed[j];
        const int i = std::clamp(static_cast<int>(t), 0, 3);
        const double v = gt[i] + (t - i) * (gt[i + 1] - gt[i]);
        const double db = e * v;
        if (!(db == lastDb)) {
            packed[count++] = db;
            lastDb = db;
        }
        slot[j] = count - 1;
    }
    if (count == 0) return;
    levels.gainsFromDb(packed, packed, count);
    for (int j = 0; j < n; ++j) {
        if (slot[j] < 0) continue;
        double* x = pairs + 2 * j;
        x[0] *= packed[slot[j]];
        x[1] *= packed[slot[j]];
    }
}

void Chain::endOfBlock(const BlockMax& m) {
    grPunch = std::max(grPunch, m.punch);
    grDeess = std::max(grDeess, m.deess);
    grLimit = std::max(grLimit, m.limit);
    limitLowestGain = m.limitGain;
    grDuck = std::max(grDuck, m.duck);
    grGate = std::max(grGate, m.gate);
    for (int b = 0; b < 3; ++b) {
        grGlue[b] = std::max(grGlue[b], static_cast<float>(glue.grDb[b]));
        glue.grDb[b] = 0.0f;
    }
    meterNote = static_cast<float>(pitch.meterNote);
    meterCents = static_cast<float>(pitch.meterCents);
    meterShift = static_cast<float>(pitch.meterShift);
}

const Chain::BlockCoefs& Chain::blockCoefs() const {
    const ChainSettings& s = settings;
    // Every input, in the order CoefsInputs keeps them, handed to `use`.
    const auto inputs = [&](auto use) {
        return use(s.inputDb, s.outputDb, s.reverbOn ? 1.0 : 0.0, s.reverbAmt, s.delayOn ? 1.0 : 0.0, s.delayAmt,
                   s.gateAmt, s.duckAmt, sampleRate, hcDrT, hcAtT, hcRlT, hcOut, hcLimRel, dePkT, deAtT, deRlT,
                   l1GainDb, l1CeilDb, l1AtT, l1RlT);
    };
    static_assert(sizeof(CoefsInputs::v) == 21 * sizeof(double));
    if (!coefsCache.valid || !inputs([this](auto... v) { return sameBits(coefsCache.inputs.v, v...); })) {
        inputs([this](auto... v) {
            coefsCache.inputs = {{v...}};
            return true;
        });
        coefsCache.coefs = computeBlockCoefs();
        coefsCache.valid = true;
    }
    return coefsCache.coefs;
}

Chain::BlockCoefs Chain::computeBlockCoefs() const {
    const ChainSettings& s = settings;
    const double rate = sampleRate;
    BlockCoefs k{};
    k.inTarget = std::pow(10.0, s.inputDb / 20.0);
    k.outTarget = std::pow(10.0, s.outputDb / 20.0);
    k.reverbTarget = s.reverbOn ? s.reverbAmt : 0.0;
    k.delayTarget = s.delayOn ? s.delayAmt : 0.0;
    k.smooth = 1.0 - std::exp(-1.0 / (0.01 * rate));

    // Gate threshold: -86 dBFS at amount 0, -53.5 at 0.5, -24.2 at 0.75, 0 at 1.
    const double gateAmt = clampAmount(s.gateAmt);
    k.gateOn = gateAmt > 1e-4;
    if (!k.gateOn)
        k.gateThrDb = -96.0;
    else if (gateAmt < 0.5)
        k.gateThrDb = 65.0 * gateAmt - 86.0;
    else if (gateAmt < 0.75)
        k.gateThrDb = (gateAmt - 0.5) * 4.0 * 29.3 - 53.5;
    else
        k.gateThrDb = (gateAmt - 0.75) * 4.0 * 24.2 - 24.2;
    k.gateHoldLen = static_cast<int64_t>(0.165 * rate);
    k.gateRise = coef(0.004, rate);
    k.gateFall = coef(0.015, rate);
    k.gateOpen = coef(0.0005, rate);
    k.gateCloseDbPerSample = 69.0 / rate;

    k.punchDecay = coef(hcDrT, rate);
    k.punchAttack = coef(hcAtT, rate);
    k.punchRelease = coef(hcRlT, rate);
    k.punchOut = std::pow(10.0, hcOut / 20.0);
    k.punchClipRelease = coef(hcLimRel, rate);

    k.deessDecay = coef(dePkT, rate);
    k.deessAttack = coef(deAtT, rate);
    k.deessRelease = coef(deRlT, rate);

    const double duckAmt = clampAmount(s.duckAmt);
    k.duckOn = duckAmt > 1e-4;
    k.duckSlope = -1.15 * duckAmt;  // dB per dB
    k.duckFloor = -18.0 * duckAmt;
    k.duckFall = coef(0.01, rate);
    k.duckAttack = coef(0.005, rate);
    k.duckRelease = coef(0.13, rate);

    k.limDrive = std::pow(10.0, l1GainDb / 20.0);
    k.limCeil = std::pow(10.0, l1CeilDb / 20.0);
    k.limAttack = coef(l1AtT, rate);
    k.limRelease = coef(l1RlT, rate);
    return k;
}

}  // namespace qm
