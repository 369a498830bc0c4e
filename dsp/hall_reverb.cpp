#include "dsp/hall_reverb.h"

#include "dsp/chain_stereo.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qm {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// All lengths in samples at 48 kHz; `prepare` scales them to the rate.
// The line lengths (about 61 to 126 ms) are mutually prime so their echoes
// do not pile up on common multiples.
constexpr int32_t kBaseLen[HallReverb::kLineCount] = {2927, 3313, 3719, 4153, 4597, 5051, 5527, 6043};
// Early reflections: tap delays into the undelayed input and their gains.
constexpr int32_t kER_L[HallReverb::kTapCount] = {4, 448, 520, 592, 1680, 2110, 2640, 3310};
constexpr double kERG_L[HallReverb::kTapCount] = {-0.28, 0.36, 0.4, -0.24, 0.34, -0.32, 0.3, -0.26};
constexpr int32_t kER_R[HallReverb::kTapCount] = {72, 144, 1488, 1560, 1632, 2290, 2890, 3580};
constexpr double kERG_R[HallReverb::kTapCount] = {0.32, -0.24, 0.36, 0.4, -0.24, -0.33, 0.3, -0.26};

// Deepest excursion of the modulated reads, samples at 48 kHz (line 0).
constexpr double kMaxModDepth = 11.0;

// Decay times of the two bands, seconds.
constexpr double kLowT60 = 3.35;
constexpr double kHighT60 = 2.4;

// Diffuser coefficients of the first and second allpass.
constexpr double kDiffGain1 = 0.58;
constexpr double kDiffGain2 = 0.52;

// 0.55 Hz modulation: phase increment per second, radians.
constexpr double kLfoRadPerSec = 3.455751918948773;

int32_t scaled(double samplesAt48k, double r, int32_t atLeast) {
    return std::max(atLeast, static_cast<int32_t>(std::lround(samplesAt48k * r)));
}

// Schroeder allpass on one ring cell of (left, right) pairs: the cell holds
// v from one ring length ago; out = old - g·v with v = in + g·old.
inline Stereo allpass(double* cell, Stereo in, double g) {
    const Stereo o = loadStereo(cell);
    const Stereo v = in + g * o;
    storeStereo(cell, v);
    return o - g * v;
}

inline int32_t advance(int32_t pos, int32_t size) { return pos + 1 == size ? 0 : pos + 1; }

// The value `delay` samples old (fractional, 1 <= delay < size - 1) in a ring
// whose next write goes to `write`, by linear interpolation.
inline double readFractional(const double* ring, int32_t write, int32_t size, double delay) {
    double q = static_cast<double>(write) - delay;
    if (q < 0.0) q += size;
    if (q >= size) q -= size;  // a tiny negative q can round up to exactly size
    const auto n = static_cast<int32_t>(q);
    const double f = q - n;
    const int32_t n1 = advance(n, size);
    return (1.0 - f) * ring[n] + f * ring[n1];
}

}  // namespace

void HallReverb::prepare(double rate) {
    const double r = rate / 48000.0;
    sampleRate = rate;

    preDelay = std::max<int32_t>(1, static_cast<int32_t>(std::lround(0.017 * rate)));
    pre.allocate(static_cast<int32_t>(std::lround(0.1 * rate)), 16);

    diffLen[0] = scaled(557.0, r, 16);
    diffLen[1] = scaled(941.0, r, 16);
    for (std::size_t a = 0; a < 2; ++a) diffuser[a].assign(2 * static_cast<std::size_t>(diffLen[a]), 0.0);

    // Room beyond `lineLen` for a read up to kMaxModDepth·r older plus its
    // interpolation neighbour; never less than 16.
    const int32_t modRoom = std::max<int32_t>(16, static_cast<int32_t>(std::ceil(kMaxModDepth * r)) + 2);
    for (std::size_t i = 0; i < kLineCount; ++i) {
        lineLen[i] = scaled(kBaseLen[i], r, 32);
        lineSize[i] = isModulated(static_cast<int>(i)) ? lineLen[i] + modRoom : lineLen[i];
        lines[i].assign(static_cast<std::size_t>(lineSize[i]), 0.0);
        // Per-pass gains from T60: -60 dB after T60 seconds of passes.
        const double t = lineLen[i] / rate;
        gainLow[i] = std::pow(10.0, -3.0 * t / kLowT60);
        gainHigh[i] = std::pow(10.0, -3.0 * t / kHighT60);
        gainLowExtra[i] = gainLow[i] - gainHigh[i];
    }

    for (std::size_t k = 0; k < kTapCount; ++k) {
        erTapL[k] = scaled(kER_L[k], r, 0);
        erTapR[k] = scaled(kER_R[k], r, 0);
        erGain[k][0] = kERG_L[k];
        erGain[k][1] = kERG_R[k];
    }

    rateScale = r;
    lfoStep = kLfoRadPerSec / rate;
    lfo.prepare(lfoStep);

    dampCoef = std::exp(-10995.574287564275 / rate);  // 2π · 1750 Hz

    eqHighPass.set("hp1", rate, 195.0, 0.0, 0.7071);
    eqLowShelf.set("ls", rate, 370.0, -6.2, 0.62);
    eqHighShelf.set("hs", rate, 5400.0, -8.0, 0.56);
    wetGain = 1.66;

    reset();
}

void HallReverb::reset() {
    pre.clear();
    eqHighPass.clear();
    eqLowShelf.clear();
    eqHighShelf.clear();
    for (auto& line : lines) std::fill(line.begin(), line.end(), 0.0);
    lineWrite.fill(0);
    damped.fill(0.0);
    for (auto& ring : diffuser) std::fill(ring.begin(), ring.end(), 0.0);
    diffWrite.fill(0);
    lfoPhase = 0.0;
    lfo.reset();
}

void HallReverb::step(double* x, double mix, double duckGain) {
    // Frozen: the dry signal passes untouched and the tail waits.
    if (mix <= 1e-5) return;
    runActive(x, &mix, &duckGain, 1);
}

void HallReverb::process(double* pairs, const double* mix, const double* duckGain, int frames) {
    int t = 0;
    while (t < frames) {
        if (mix[t] <= 1e-5) {  // a frozen sample, as in `step`
            ++t;
            continue;
        }
        int n = 1;
        while (n < kMaxRun && t + n < frames && mix[t + n] > 1e-5) ++n;
        runActive(pairs + 2 * t, mix + t, duckGain + t, n);
        t += n;
    }
}

// The samples of one run go through three passes: the input side (pre-delay,
// diffusers, early reflections, modulation), the network, then the output
// side (dark EQ, width, mix). No pass needs a later pass's result for an
// earlier sample, and each pass keeps the order of the samples, so the run
// gives exactly what one `step` after another gives.
void HallReverb::runActive(double* pairs, const double* mix, const double* duckGain, int n) {
    const double r = rateScale;
    // Per sample of the run: the network input (left, right), the early
    // reflections (left, right), the three modulation offsets and the wet pair.
    double net[kMaxRun][2], mod[kMaxRun][3], wetPair[kMaxRun][2];
    double earlyL[kMaxRun], earlyR[kMaxRun];

    const int32_t first = (pre.write + 1) & pre.mask;  // where this run's first sample goes
    for (int t = 0; t < n; ++t) {
        const double* x = pairs + 2 * t;
        // Pre-delay: the late reverb starts `preDelay` samples after the input.
        pre.push(x[0], x[1]);
        const Stereo p = {pre.readLeft(preDelay), pre.readRight(preDelay)};

        // Two series allpasses per channel smear the onset before the network.
        const Stereo a = allpass(&diffuser[0][2 * static_cast<std::size_t>(diffWrite[0])], p, kDiffGain1);
        diffWrite[0] = advance(diffWrite[0], diffLen[0]);
        const Stereo b = allpass(&diffuser[1][2 * static_cast<std::size_t>(diffWrite[1])], a, kDiffGain2);
        diffWrite[1] = advance(diffWrite[1], diffLen[1]);
        storeStereo(net[t], 0.25 * b);

        // Modulation of lines 0, 3 and 6 (offsets in samples at 48 kHz).
        // Lines 3 and 6 run on multiples of the wrapped phase, so their
        // offsets jump once per cycle.
        lfoPhase += lfoStep;
        const bool wrapped = lfoPhase > kTwoPi;
        if (wrapped) lfoPhase -= kTwoPi;
        lfo.next(lfoPhase, wrapped, mod[t][0], mod[t][1], mod[t][2]);
    }

    // Early reflections read the undelayed input, so they arrive within the
    // pre-delay, ahead of the late reverb. Tap by tap over the whole run
    // (the run's input is all in the ring now): each sample still sums its
    // taps in order, and a tap's reads for the run lie side by side.
    for (int t = 0; t < n; ++t) earlyL[t] = earlyR[t] = 0.0;
    auto addTap = [&](const std::vector<double>& ring, double* sum, int32_t delay, double gain) {
        const int32_t start = (first - delay) & pre.mask;
        const double* src = ring.data();
        if (start + n <= pre.size()) {
            int t = 0;
            for (; t + 1 < n; t += 2) storeStereo(sum + t, loadStereo(sum + t) + gain * loadStereo(src + start + t));
            for (; t < n; ++t) sum[t] += gain * src[start + t];
        } else {
            for (int t = 0; t < n; ++t) sum[t] += gain * src[(start + t) & pre.mask];
        }
    };
    for (std::size_t k = 0; k < kTapCount; ++k) {
        addTap(pre.left, earlyL, erTapL[k], erGain[k][0]);
        addTap(pre.right, earlyR, erTapR[k], erGain[k][1]);
    }

    const double dc = dampCoef, dcRest = 1.0 - dampCoef;
    auto fixed = [this](std::size_t i) { return lines[i][static_cast<std::size_t>(lineWrite[i])]; };
    Stereo lowPassed[kLineCount / 2];  // the damping states, two lines to a pair, through the run
    for (std::size_t i = 0; i < kLineCount; i += 2) lowPassed[i / 2] = loadStereo(damped.data() + i);
    for (int t = 0; t < n; ++t) {
        // Line outputs with two-band decay: the one-pole low-passed part of
        // each output gets the low band's gain, the rest the high band's. A
        // modulated line swings around its own length (older for a positive
        // offset), never through the write position, so its loop time stays
        // near `lineLen`. The reads are gathered straight into pairs of lines.
        const Stereo d[kLineCount / 2] = {
            {readFractional(lines[0].data(), lineWrite[0], lineSize[0], lineLen[0] + mod[t][0] * r), fixed(1)},
            {fixed(2), readFractional(lines[3].data(), lineWrite[3], lineSize[3], lineLen[3] + mod[t][1] * r)},
            {fixed(4), fixed(5)},
            {readFractional(lines[6].data(), lineWrite[6], lineSize[6], lineLen[6] + mod[t][2] * r), fixed(7)},
        };
        double y[kLineCount];
        for (std::size_t i = 0; i < kLineCount; i += 2) {  // two lines at a time
            const Stereo di = d[i / 2];
            const Stereo lp = lowPassed[i / 2] * dc + dcRest * di;
            lowPassed[i / 2] = lp;
            storeStereo(y + i, loadStereo(gainHigh.data() + i) * di + loadStereo(gainLowExtra.data() + i) * lp);
        }

        // Feedback through the Hadamard matrix; left feeds the even lines and
        // right the odd ones, with signs that decorrelate the two.
        double fb[kLineCount];
        mixLines(y, fb);
        const double eL = net[t][0], eR = net[t][1];
        const double in[kLineCount] = {eL, -eR, eL, -eR, eL, eR, -eL, -eR};
        for (std::size_t i = 0; i < kLineCount; ++i) {
            lines[i][static_cast<std::size_t>(lineWrite[i])] = fb[i] + in[i];
            lineWrite[i] = advance(lineWrite[i], lineSize[i]);
        }

        // Wet pair: four lines per side plus the early reflections.
        storeStereo(wetPair[t], Stereo{0.5 * (y[0] + y[2] - y[4] + y[6]) + 0.16 * earlyL[t],
                                       0.5 * (y[1] - y[3] + y[5] + y[7]) + 0.16 * earlyR[t]});
    }

    for (std::size_t i = 0; i < kLineCount; i += 2) storeStereo(damped.data() + i, lowPassed[i / 2]);

    StereoSection highPass(eqHighPass), lowShelf(eqLowShelf), highShelf(eqHighShelf);
    for (int t = 0; t < n; ++t) {
        // Dark EQ: trim the rumble, thin the low mids, roll off the top.
        const Stereo wet = highShelf.step(lowShelf.step(highPass.step(loadStereo(wetPair[t])))) * wetGain;

        // Width: mid at 0.84, side at 1.15.
        const double mid = (wet[0] + wet[1]) * 0.5 * 0.84;
        const double side = (wet[0] - wet[1]) * 0.5 * 1.15;

        // Equal-power mix; the duck gain touches the wet signal only.
        if (mix[t] != lawMix) {  // the smoothed mix mostly sits still
            lawMix = mix[t];
            lawDry = std::sqrt(std::max(1.0 - lawMix, 0.0));
            lawWet = std::sqrt(std::max(lawMix, 0.0));
        }
        const double dryGain = lawDry;
        const double wetMix = duckGain[t] * lawWet;
        double* x = pairs + 2 * t;
        x[0] = x[0] * dryGain + wetMix * (mid + side);
        x[1] = x[1] * dryGain + wetMix * (mid - side);
    }
    highPass.save(eqHighPass);
    lowShelf.save(eqLowShelf);
    highShelf.save(eqHighShelf);
}

}  // namespace qm
