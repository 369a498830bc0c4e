#include "dsp/lofi_delay.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include "dsp/chain_stereo.h"
#include "dsp/lofi_delay_tanh.h"

namespace qm {

namespace {

constexpr double kHalfPi = 1.57079632679489661923;

// Beats per echo for each division: quarter, eighth, dotted eighth.
double beatsForDivision(int delaySync) {
    switch (delaySync) {
        case 1: return 0.5;
        case 2: return 0.75;
        default: return 1.0;
    }
}

// Both channels' taps, by linear interpolation between the sample n back and
// the one n + 1 back.
Stereo tap(const DelayLine& ring, int32_t h, int32_t n, double f) {
    const auto a = static_cast<std::size_t>((h - n) & ring.mask);
    const auto b = static_cast<std::size_t>((h - n - 1) & ring.mask);
    const Stereo newer = {ring.left[a], ring.right[a]};
    const Stereo older = {ring.left[b], ring.right[b]};
    return (1.0 - f) * newer + f * older;
}

}  // namespace

void LoFiDelay::prepare(double rate) {
    sampleRate = rate;
    echo.allocate(static_cast<int32_t>(std::lround(2.5 * rate)), 16);
    hp.set("hp", rate, 155.0, 0.0, 0.7071);
    lpA.set("lp", rate, 5200.0, 0.0, 0.54);
    lpB.set("lp", rate, 5200.0, 0.0, 1.31);
    lpC.set("lp", rate, 5600.0, 0.0, 0.71);
    glideStep = 1.0 - std::exp(-1.0 / (0.04 * rate));
    delaySamples = 0.5 * rate;
    targetBpm = std::numeric_limits<double>::quiet_NaN();
    reset();
}

void LoFiDelay::reset() {
    echo.clear();
    hp.clear();
    lpA.clear();
    lpB.clear();
    lpC.clear();
}

double LoFiDelay::targetDelaySamples(double bpm, int delaySync) const {
    // Constants first: a NaN tempo then falls to 240 bpm instead of poisoning
    // the delay time.
    const double tempo = std::max(40.0, std::min(240.0, bpm));
    const double d = 60.0 / tempo * beatsForDivision(delaySync) * sampleRate - 6.0 * sampleRate / 48000.0;
    return std::max(64.0, std::min(2.4 * sampleRate, d));
}

void LoFiDelay::step(double* x, double mix, double bpm, int delaySync, double duckGain) {
    process(x, &mix, bpm, delaySync, &duckGain, 1);
}

void LoFiDelay::saturatePortable(double* v, int count) {
    int i = 0;
    for (; i + 2 <= count; i += 2) storeStereo(v + i, tanhStereo(loadStereo(v + i)));
    for (; i < count; ++i) v[i] = tanhStereo(both(v[i]))[0];
}

void LoFiDelay::useVectorSaturator(bool avx2) {
#if QM_SIMD_X86
    saturate = avx2 ? saturateAvx2 : saturatePortable;
#else
    (void)avx2;
#endif
}

void LoFiDelay::process(double* pairs, const double* mix, double bpm, int delaySync, const double* duckGain,
                        int frames) {
    if (bpm != targetBpm || delaySync != targetSync) {
        targetBpm = bpm;
        targetSync = delaySync;
        target = targetDelaySamples(bpm, delaySync);
    }
    // The colour filters' states stay in registers through the block.
    StereoSection highPass(hp), lowPass1(lpA), lowPass2(lpB), lowPass3(lpC);
    // In runs of up to kRun samples: every tap of a run reads what was
    // written before it (the delay is at least 64 samples), so the run's
    // saturator values are worked out together and written after it.
    constexpr int kRun = 64;
    double fed[kRun][2];  // x + feedback · echo, then its tangent
    for (int start = 0; start < frames; start += kRun) {
        const int n = std::min(kRun, frames - start);
        const int32_t first = echo.write;  // the position written just before the run
        for (int t = 0; t < n; ++t) {
            double* x = pairs + 2 * (start + t);
            // The delay time bends towards its target along a 40 ms
            // exponential, so a tempo or division change briefly bends the
            // echo's pitch.
            delaySamples += (target - delaySamples) * glideStep;

            // Read before the write: h is the position written on the
            // previous sample, so an input comes back n + 1 samples later
            // (plus the filters). The delay time is at least 64 samples, so
            // truncation is its floor.
            const auto whole = static_cast<int32_t>(delaySamples);
            const double f = delaySamples - whole;
            const int32_t h = (first + t) & echo.mask;
            const Stereo e =
                lowPass3.step(lowPass2.step(lowPass1.step(highPass.step(tap(echo, h, whole, f)))));
            storeStereo(fed[t], gatherStereo(x) + feedback * e);

            const double m = mix[start + t];
            if (m <= 1e-5) continue;  // dry untouched; ring and filters keep running
            if (m != lawMix) {
                lawMix = m;
                lawDry = std::cos(kHalfPi * lawMix);  // equal-power dry law
                lawWet = std::pow(lawMix, 0.96);
            }
            const double wet = lawWet * duckGain[start + t];
            x[0] = lawDry * x[0] + wet * e[0];
            x[1] = lawDry * x[1] + wet * e[1];
        }
        // Saturated feedback: the ring never holds more than full scale.
        saturate(&fed[0][0], 2 * n);
        for (int t = 0; t < n; ++t) echo.push(fed[t][0], fed[t][1]);
    }
    highPass.save(hp);
    lowPass1.save(lpA);
    lowPass2.save(lpB);
    lowPass3.save(lpC);
}

}  // namespace qm
