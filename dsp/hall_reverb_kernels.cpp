#include "dsp/hall_reverb_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "dsp/chain_stereo.h"
#include "dsp/hall_reverb.h"
#include "dsp/hall_reverb_rings.h"

namespace qm::hall_kernels {

#if QM_SIMD_X86
void lateAvx512(const Run& net, const Decay& decay, const Output& run, const OutputState& state);  // hall_reverb_kernels_avx512.cpp
void tapsAvx512(const double* const* tap, const double* gain, int n, double* sumL, double* sumR);
void modulatedAvx512(const double* ring, int32_t write, int32_t size, double length, const double* offset, double r,
                     double deepest, int n, double* out);
void splitAvx512(const double* pairs, int count, double scale, double* left, double* right);
void lfoEmitAvx512(const HallLfo& lfo, int first, int count, double* out0, double* out3, double* out6);
void diffuseAvx512(const double* inL, const double* inR, double* cells0, double* cells1, int count, double g1,
                   double g2, double* netL, double* netR);
#endif

// Two passes: the decay and the wet pair sample by sample (lines two to a
// pair), then the feedback two samples at a time with each line's samples
// side by side.
void runPortable(const Run& run, const Decay& decay) {
    const int n = run.n;
    alignas(64) double decayed[kLines][HallReverb::kMaxRun];  // y of each line and sample
    const Stereo dc = both(decay.dampCoef), dcRest = both(1.0 - decay.dampCoef);
    Stereo lowPassed[kLines / 2], high[kLines / 2], lowExtra[kLines / 2];
    for (std::size_t j = 0; j < kLines / 2; ++j) {
        lowPassed[j] = loadStereo(decay.damped + 2 * j);
        high[j] = loadStereo(decay.gainHigh + 2 * j);
        lowExtra[j] = loadStereo(decay.gainLowExtra + 2 * j);
    }
    // The wet sums are y0 + y2 - y4 + y6 on the left and y1 - y3 + y5 + y7 on
    // the right: a sign of -1 is exact, and a + (-b) is a - b.
    const Stereo signs23 = {1.0, -1.0}, signs45 = {-1.0, 1.0};
    for (int t = 0; t < n; ++t) {
        Stereo y[kLines / 2];
#pragma GCC unroll 8
        for (std::size_t j = 0; j < kLines / 2; ++j) {
            const Stereo d = {run.lineOut[2 * j][t], run.lineOut[2 * j + 1][t]};
            const Stereo lp = lowPassed[j] * dc + dcRest * d;
            lowPassed[j] = lp;
            y[j] = high[j] * d + lowExtra[j] * lp;
            decayed[2 * j][t] = y[j][0];
            decayed[2 * j + 1][t] = y[j][1];
        }
        const Stereo lines4 = ((y[0] + signs23 * y[1]) + signs45 * y[2]) + y[3];
        storeStereo(run.wetPairs + 2 * t, 0.5 * lines4 + 0.16 * Stereo{run.earlyL[t], run.earlyR[t]});
    }
    for (std::size_t j = 0; j < kLines / 2; ++j) storeStereo(decay.damped + 2 * j, lowPassed[j]);

    // Left feeds the even lines and right the odd ones, with signs that
    // decorrelate the two.
    auto feedback = [&](auto load, auto store, int t) {
        using V = decltype(load(decayed[0] + t));
        V y[kLines], fb[kLines];
#pragma GCC unroll 8
        for (std::size_t i = 0; i < kLines; ++i) y[i] = load(decayed[i] + t);
        HallReverb::mixLines(y, fb);
        const V eL = load(run.netL + t), eR = load(run.netR + t);
        const V added[kLines] = {eL, -eR, eL, -eR, eL, eR, -eL, -eR};
#pragma GCC unroll 8
        for (std::size_t i = 0; i < kLines; ++i) store(run.lineIn[i] + t, fb[i] + added[i]);
    };
    int t = 0;
    for (; t + 1 < n; t += 2) feedback(loadStereo, storeStereo, t);
    if (t < n) feedback([](const double* p) { return *p; }, [](double* p, double v) { *p = v; }, t);
}

void outputPortable(const Output& run, const OutputState& state) {
    StereoSection highPass(*state.sections[0]), lowShelf(*state.sections[1]), highShelf(*state.sections[2]);
    const Stereo plusMinus = {1.0, -1.0}, widthGains = {0.84, 1.15};
    // The mix law's cache and the wet gain in locals: the stores to pairs
    // could otherwise alias them and force a reload every sample.
    const double outGain = state.wetGain;
    double cachedMix = *state.lawMix, cachedDry = *state.lawDry, cachedWet = *state.lawWet;
    for (int t = 0; t < run.n; ++t) {
        // Dark EQ: trim the rumble, thin the low mids, roll off the top.
        const Stereo wet = highShelf.step(lowShelf.step(highPass.step(loadStereo(run.wetPairs + 2 * t)))) * outGain;

        // Width: mid at 0.84, side at 1.15, both computed in one pair:
        // (mid, side) = ((l + r, l - r) · 0.5) · (0.84, 1.15); a sign of -1 is
        // exact and a + (-b) is a - b.
        const Stereo l = both(wet[0]), rr = both(wet[1]);
        const Stereo midSide = (l + plusMinus * rr) * 0.5 * widthGains;
        const Stereo widened = both(midSide[0]) + plusMinus * both(midSide[1]);  // (mid + side, mid - side)

        // Equal-power mix; the duck gain touches the wet signal only.
        if (run.mix[t] != cachedMix) {  // the smoothed mix mostly sits still
            cachedMix = run.mix[t];
            cachedDry = std::sqrt(std::max(1.0 - cachedMix, 0.0));
            cachedWet = std::sqrt(std::max(cachedMix, 0.0));
        }
        const double wetMix = run.duckGain[t] * cachedWet;
        double* x = run.pairs + 2 * t;
        storeStereo(x, loadStereo(x) * cachedDry + wetMix * widened);
    }
    *state.lawMix = cachedMix;
    *state.lawDry = cachedDry;
    *state.lawWet = cachedWet;
    highPass.save(*state.sections[0]);
    lowShelf.save(*state.sections[1]);
    highShelf.save(*state.sections[2]);
}

namespace {

// One channel's eight early-reflection taps, summed in tap order for each
// sample of a run, two samples at a time: tap[k] points at tap k's cell for
// the run's first sample, and the run's cells of every tap lie side by side.
// Eight pointers and eight gains held in registers.
void channelTaps(const double* const* tap, const double* gain, int n, double* sum) {
    const double *p0 = tap[0], *p1 = tap[1], *p2 = tap[2], *p3 = tap[3];
    const double *p4 = tap[4], *p5 = tap[5], *p6 = tap[6], *p7 = tap[7];
    const Stereo g0 = both(gain[0]), g1 = both(gain[1]), g2 = both(gain[2]), g3 = both(gain[3]);
    const Stereo g4 = both(gain[4]), g5 = both(gain[5]), g6 = both(gain[6]), g7 = both(gain[7]);
    int t = 0;
    for (; t + 1 < n; t += 2) {
        Stereo v = both(0.0);
        v += g0 * loadStereo(p0 + t);
        v += g1 * loadStereo(p1 + t);
        v += g2 * loadStereo(p2 + t);
        v += g3 * loadStereo(p3 + t);
        v += g4 * loadStereo(p4 + t);
        v += g5 * loadStereo(p5 + t);
        v += g6 * loadStereo(p6 + t);
        v += g7 * loadStereo(p7 + t);
        storeStereo(sum + t, v);
    }
    if (t < n) {  // the odd last sample
        double v = 0.0;
        for (int k = 0; k < kTaps; ++k) v += gain[k] * tap[k][t];
        sum[t] = v;
    }
}

}  // namespace

void tapsPortable(const double* const* tap, const double* gain, int n, double* sumL, double* sumR) {
    channelTaps(tap, gain, n, sumL);
    channelTaps(tap + kTaps, gain + kTaps, n, sumR);
}

void splitPortable(const double* pairs, int count, double scale, double* left, double* right) {
    for (int t = 0; t < count; ++t) {
        const Stereo v = scale * loadStereo(pairs + 2 * t);
        left[t] = v[0];
        right[t] = v[1];
    }
}

void diffusePortable(const double* inL, const double* inR, double* cells0, double* cells1, int count, double g1,
                     double g2, double* netL, double* netR) {
    for (int t = 0; t < count; ++t) {
        const Stereo o0 = loadStereo(cells0 + 2 * t);
        const Stereo v0 = Stereo{inL[t], inR[t]} + g1 * o0;
        storeStereo(cells0 + 2 * t, v0);
        const Stereo first = o0 - g1 * v0;
        const Stereo o1 = loadStereo(cells1 + 2 * t);
        const Stereo v1 = first + g2 * o1;
        storeStereo(cells1 + 2 * t, v1);
        const Stereo net = 0.25 * (o1 - g2 * v1);
        netL[t] = net[0];
        netR[t] = net[1];
    }
}

void latePortable(const Run& net, const Decay& decay, const Output& run, const OutputState& state) {
    runPortable(net, decay);
    outputPortable(run, state);
}

Kernels kernelsFor(simd::Level level) {
    Kernels k;
#if QM_SIMD_X86
    if (level >= simd::Level::Avx512) {
        k.late = lateAvx512;
        k.taps = tapsAvx512;
        k.modulated = modulatedAvx512;
        k.split = splitAvx512;
        k.lfoEmit = lfoEmitAvx512;
        k.diffuse = diffuseAvx512;
    }
#endif
    (void)level;
    return k;
}

}  // namespace qm::hall_kernels
