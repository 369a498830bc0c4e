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

// Asks for the ring's cells that the next call's taps read, so that they
// are in the cache when it comes (a hint only: nothing is read or written;
// the cells it writes cost less, as the stores wait in their buffer). A call
// of `frames` samples follows one that asked for all but the last `frames`
// of the cells up to kRun + 1 past its oldest tap: only those are asked for,
// so that short calls ask for little. Always inlined: a function holding
// nothing but prefetches looks free of effects to the optimiser, which would
// drop its calls.
__attribute__((always_inline)) inline void requestTaps(const DelayLine& echo, double delaySamples, int frames) {
    const double* left = echo.left.data();
    const double* right = echo.right.data();
    const int32_t mask = echo.mask;
    const int32_t first = echo.write + frames;  // the next call's first tap is read from here
    // Its taps at the current delay time (a glide moves them by a few cells
    // at most) and their older neighbours: up to kRun + 1 cells from the
    // oldest.
    const int32_t oldest = first - static_cast<int32_t>(delaySamples) - 1;
    constexpr int kRun = 64, kLine = 8;  // doubles per 64-byte line
    // Every line from the first new cell on, and the line of the last one.
    for (int k = kRun - std::min(frames, kRun);; k = std::min(k + kLine, kRun)) {
        const auto at = static_cast<std::size_t>((oldest + k) & mask);
        __builtin_prefetch(left + at);
        __builtin_prefetch(right + at);
        if (k == kRun) break;
    }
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

void LoFiDelay::useVectorKernels(simd::Level level) {
    saturate = saturatePortable;
    colour = colourPortable;
    readSettled = tapsPortable;
    mixRun = mixPortable;
    storeRun = storePortable;
#if QM_SIMD_X86
    if (level >= simd::Level::Avx2) {
        saturate = saturateAvx2;
        colour = colourAvx2;
        readSettled = tapsAvx2;
        mixRun = mixAvx2;
        storeRun = storeAvx2;
    }
    if (level >= simd::Level::Avx512) saturate = saturateAvx512;
#else
    (void)level;
#endif
}

void LoFiDelay::readTaps(double (*taps)[2], int frames) {
    const double* left = echo.left.data();
    const double* right = echo.right.data();
    const int32_t mask = echo.mask;
    const int32_t first = echo.write;  // the position written just before the run
    double d = delaySamples;
    int t = 0;
    for (; t < frames; ++t) {
        // The delay time bends towards its target along a 40 ms exponential,
        // so a tempo or division change briefly bends the echo's pitch.
        const double next = d + (target - d) * glideStep;
        if (next == d) break;  // settled: the same time for the rest of the run
        d = next;
        // Read before the write: h is the position written on the previous
        // sample, so an input comes back n + 1 samples later (plus the
        // filters). The delay time is at least 64 samples, so truncation is
        // its floor.
        const auto whole = static_cast<int32_t>(d);
        const double f = d - whole;
        const int32_t h = (first + t) & mask;
        const auto a = static_cast<std::size_t>((h - whole) & mask);
        const auto b = static_cast<std::size_t>((h - whole - 1) & mask);
        storeStereo(taps[t], (1.0 - f) * Stereo{left[a], right[a]} + f * Stereo{left[b], right[b]});
    }
    delaySamples = d;
    if (t == frames) return;
    // A settled delay time reads two stretches of neighbours, one sample
    // apart: in one piece unless the stretch wraps around the ring's end.
    const auto whole = static_cast<int32_t>(d);
    const double f = d - whole;
    const int32_t newest = (first + t - whole) & mask;  // newer sample of tap t
    if (newest >= 1 && newest + (frames - t - 1) <= mask) {
        readSettled(left + newest, right + newest, 1.0 - f, f, taps + t, frames - t);
        return;
    }
    const Stereo newerWeight = both(1.0 - f), olderWeight = both(f);
    for (; t < frames; ++t) {
        const int32_t h = (first + t) & mask;
        const auto a = static_cast<std::size_t>((h - whole) & mask);
        const auto b = static_cast<std::size_t>((h - whole - 1) & mask);
        storeStereo(taps[t], newerWeight * Stereo{left[a], right[a]} + olderWeight * Stereo{left[b], right[b]});
    }
}

void LoFiDelay::tapsPortable(const double* left, const double* right, double newerWeight, double olderWeight,
                             double (*taps)[2], int frames) {
    const Stereo wNew = both(newerWeight), wOld = both(olderWeight);
    for (int t = 0; t < frames; ++t)
        storeStereo(taps[t], wNew * Stereo{left[t], right[t]} + wOld * Stereo{left[t - 1], right[t - 1]});
}

void LoFiDelay::storePortable(const double (*pairs)[2], double* left, double* right, int frames) {
    for (int t = 0; t < frames; ++t) {
        left[t] = pairs[t][0];
        right[t] = pairs[t][1];
    }
}

void LoFiDelay::mixPortable(double* pairs, const double (*echo)[2], double dry, double wetLaw,
                            const double* duckGain, double feedback, double (*fed)[2], int frames) {
    const Stereo gain = both(feedback);
    for (int t = 0; t < frames; ++t) {
        const Stereo x = gatherStereo(pairs + 2 * t);
        const Stereo e = loadStereo(echo[t]);
        storeStereo(fed[t], x + gain * e);
        storeStereo(pairs + 2 * t, both(dry) * x + both(wetLaw * duckGain[t]) * e);
    }
}

void LoFiDelay::writeRun(const double (*v)[2], int frames) {
    double* left = echo.left.data();
    double* right = echo.right.data();
    const int32_t mask = echo.mask;
    int32_t w = echo.write;
    if (w + frames <= mask) {  // positions w + 1 .. w + frames, in one piece
        storeRun(v, left + w + 1, right + w + 1, frames);
        echo.write = w + frames;
        return;
    }
    for (int t = 0; t < frames; ++t) {
        w = (w + 1) & mask;
        left[w] = v[t][0];
        right[w] = v[t][1];
    }
    echo.write = w;
}

void LoFiDelay::colourPortable(BQ& highPass, BQ& lowPass1, BQ& lowPass2, BQ& lowPass3, double (*v)[2],
                               int frames) {
    // The states stay in registers through the run.
    StereoSection s0(highPass), s1(lowPass1), s2(lowPass2), s3(lowPass3);
    for (int t = 0; t < frames; ++t) storeStereo(v[t], s3.step(s2.step(s1.step(s0.step(loadStereo(v[t]))))));
    s0.save(highPass);
    s1.save(lowPass1);
    s2.save(lowPass2);
    s3.save(lowPass3);
}

void LoFiDelay::process(double* pairs, const double* mix, double bpm, int delaySync, const double* duckGain,
                        int frames) {
    if (bpm != targetBpm || delaySync != targetSync) {
        targetBpm = bpm;
        targetSync = delaySync;
        target = targetDelaySamples(bpm, delaySync);
    }
    // In runs of up to kRun samples: every tap of a run reads what was
    // written before it (the delay is at least 64 samples), so the whole
    // run's taps are read first, coloured section by section, and the run's
    // saturated feedback is written after it.
    constexpr int kRun = 64;
    alignas(32) double echoRun[kRun][2];  // the taps, then the coloured echo e
    alignas(32) double fed[kRun][2];      // x + feedback · e, then its tangent
    // The mix law's cache in locals: the stores into the pairs could
    // otherwise alias it and force it back into memory on every sample.
    double lastMix = lawMix, dry = lawDry, wetLaw = lawWet;
    const Stereo gain = both(feedback);
    // The cells the next call's taps read were written a delay time ago and
    // are far out of the cache by then: asked for now, they arrive while
    // this call's filters and the rest of the chain run.
    requestTaps(echo, delaySamples, frames);
    for (int start = 0; start < frames; start += kRun) {
        const int n = std::min(kRun, frames - start);
        double* run = pairs + 2 * start;
        readTaps(echoRun, n);
        colour(hp, lpA, lpB, lpC, echoRun, n);
        // Most runs have one mix throughout (the chain's smoothed mix sits
        // still): one pass of the mix kernel. Otherwise sample by sample.
        const double runMix = mix[start];
        bool steady = runMix > 1e-5;
        for (int t = 1; t < n; ++t) steady &= mix[start + t] == runMix;  // branch-free: no early exit
        if (steady) {
            if (runMix != lastMix) {
                lastMix = runMix;
                dry = std::cos(kHalfPi * runMix);  // equal-power dry law
                wetLaw = std::pow(runMix, 0.96);
            }
            mixRun(run, echoRun, dry, wetLaw, duckGain + start, feedback, fed, n);
        } else {
            for (int t = 0; t < n; ++t) {
                const Stereo x = gatherStereo(run + 2 * t);
                const Stereo e = loadStereo(echoRun[t]);
                storeStereo(fed[t], x + gain * e);
                const double m = mix[start + t];
                if (m <= 1e-5) continue;  // dry untouched; ring and filters keep running
                if (m != lastMix) {
                    lastMix = m;
                    dry = std::cos(kHalfPi * m);
                    wetLaw = std::pow(m, 0.96);
                }
                const double wet = wetLaw * duckGain[start + t];
                storeStereo(run + 2 * t, both(dry) * x + both(wet) * e);
            }
        }
        // Saturated feedback: the ring never holds more than full scale.
        saturate(&fed[0][0], 2 * n);
        writeRun(fed, n);
    }
    lawMix = lastMix;
    lawDry = dry;
    lawWet = wetLaw;
}

}  // namespace qm
