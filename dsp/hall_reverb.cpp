#include "dsp/hall_reverb.h"

#include "dsp/chain_stereo.h"
#include "dsp/hall_reverb_rings.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qm {

using hall_rings::advance;
using hall_rings::forPieces;

namespace {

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
        // A modulated ring keeps one more cell, a copy of its first, so the
        // interpolation's second tap never wraps.
        const int32_t guard = isModulated(static_cast<int>(i)) ? 1 : 0;
        lines[i].assign(static_cast<std::size_t>(lineSize[i] + guard), 0.0);
        // Per-pass gains from T60: -60 dB after T60 seconds of passes.
        const double t = lineLen[i] / rate;
        gainLow[i] = std::pow(10.0, -3.0 * t / kLowT60);
        gainHigh[i] = std::pow(10.0, -3.0 * t / kHighT60);
        gainLowExtra[i] = gainLow[i] - gainHigh[i];
    }

    for (std::size_t k = 0; k < kTapCount; ++k) {
        erTapL[k] = scaled(kER_L[k], r, 0);
        erTapR[k] = scaled(kER_R[k], r, 0);
        erGain[k] = kERG_L[k];
        erGain[kTapCount + k] = kERG_R[k];
    }

    // A run may not read what it writes: it stays within either allpass and
    // the shortest fixed line, a run behind the closest modulated read (its
    // second interpolation tap included), and within the input ring's room
    // beyond the pre-delay and the longest tap. Only very low rates go below
    // kMaxRun (at 22.05 kHz the first allpass is 256 and the shortest line
    // 1344 samples).
    int32_t limit = std::min({kMaxRun, diffLen[0], diffLen[1]});
    int32_t deepestTap = preDelay;
    for (std::size_t k = 0; k < kTapCount; ++k) deepestTap = std::max({deepestTap, erTapL[k], erTapR[k]});
    limit = std::min(limit, pre.size() - deepestTap);
    for (std::size_t i = 0; i < kLineCount; ++i) {
        const int32_t closest = isModulated(static_cast<int>(i))
                                    ? lineLen[i] - static_cast<int32_t>(std::ceil(kMaxModDepth * r)) - 2
                                    : lineLen[i];
        limit = std::min(limit, closest);
    }
    runLimit = std::max<int32_t>(1, limit);

    rateScale = r;
    useKernels(simd::activeLevel());
    lfoStep = kLfoRadPerSec / rate;
    lfo.prepare(lfoStep);

    dampCoef = std::exp(-10995.574287564275 / rate);  // 2π · 1750 Hz

    eqHighPass.set("hp1", rate, 195.0, 0.0, 0.7071);
    eqLowShelf.set("ls", rate, 370.0, -6.2, 0.62);
    eqHighShelf.set("hs", rate, 5400.0, -8.0, 0.56);
    wetGain = 1.66;

    reset();
}

void HallReverb::useKernels(simd::Level level) {
    const simd::Level detected = simd::detectedLevel();
    kernels = hall_kernels::kernelsFor(level < detected ? level : detected);
    lfo.emitter = kernels.lfoEmit;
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
        const int most = std::min(runLimit, frames - t);
        int n = 1;
        // Four mixes to a test while the run goes on (each lane as the test
        // below: false for NaN too), then one at a time.
#if defined(__SSE2__)
        const __m128d threshold = _mm_set1_pd(1e-5);
        while (n + 4 <= most && _mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(_mm_loadu_pd(mix + t + n), threshold),
                                                           _mm_cmpgt_pd(_mm_loadu_pd(mix + t + n + 2), threshold))) == 3)
            n += 4;
#endif
        while (n < most && mix[t + n] > 1e-5) ++n;
        runActive(pairs + 2 * t, mix + t, duckGain + t, n);
        t += n;
    }
}

// One run goes through the hall stage by stage, each stage over the whole run
// before the next, reading each ring for the whole run before writing it.
// That gives exactly what one `step` after another gives because nothing in
// the run reads what the run itself writes: the run is no longer than either
// allpass or the shortest line, leaves the pre-delay and the taps their
// cells, and a modulated read lies at least a run behind the write position
// (`runLimit`). Each sample's arithmetic keeps the order of the one-sample
// code (which is this code with n = 1), so the two agree bit for bit. The
// run's buffers take about 12 kB of stack.
void HallReverb::runActive(double* pairs, const double* mix, const double* duckGain, int n) {
    const double r = rateScale;
    // Per sample of the run: the network input, the early reflections and
    // the three modulation offsets (lines 0, 3, 6).
    alignas(64) double netL[kMaxRun], netR[kMaxRun];
    alignas(64) double earlyL[kMaxRun], earlyR[kMaxRun];
    alignas(64) double mod[3][kMaxRun];
    // Per line and sample, only where the run wraps the line's ring (or
    // for a modulated line's interpolated reads): its output, later its
    // feedback.
    alignas(64) double line[kLineCount][kMaxRun];

    // The whole run goes into the input ring first; the pre-delay (>= 1)
    // and the taps then read only cells the run leaves alone or has written.
    const int32_t mask = pre.mask;
    const int32_t first = (pre.write + 1) & mask;  // where this run's first sample goes
    double* const preL = pre.left.data();
    double* const preR = pre.right.data();
    forPieces(first, pre.size(), n, [&](int32_t at, int t0, int count) {
        kernels.split(pairs + 2 * t0, count, 1.0, preL + at, preR + at);
    });
    pre.write = (first + n - 1) & mask;

    // Modulation of lines 0, 3 and 6 (offsets in samples at 48 kHz). Lines 3
    // and 6 run on multiples of the wrapped phase, so their offsets jump
    // once per cycle.
    lfo.run(lfoPhase, lfoStep, n, mod[0], mod[1], mod[2]);

    // Two series allpasses per channel smear the onset before the network;
    // the late reverb starts `preDelay` samples after the input.
    // Stretch by stretch, each up to the next wrap of any of the three rings.
    {
        int32_t from = (first - preDelay) & mask;
        int32_t at0 = diffWrite[0], at1 = diffWrite[1];
        for (int t = 0; t < n;) {
            const int count = std::min({n - t, pre.size() - from, diffLen[0] - at0, diffLen[1] - at1});
            kernels.diffuse(preL + from, preR + from, diffuser[0].data() + 2 * at0, diffuser[1].data() + 2 * at1,
                            count, kDiffGain1, kDiffGain2, netL + t, netR + t);
            t += count;
            from = (from + count) & mask;
            at0 = advance(at0, diffLen[0], count);
            at1 = advance(at1, diffLen[1], count);
        }
        diffWrite[0] = at0;
        diffWrite[1] = at1;
    }

    addEarlyReflections(first, n, earlyL, earlyR);

    // Line outputs. A fixed line gives the cells it is about to overwrite,
    // read in place unless the run wraps its ring; a modulated line swings
    // around its own length (older for a positive offset), never through the
    // write position, so its loop time stays near `lineLen`. Each line's
    // feedback goes straight into its ring unless the run wraps it (then
    // through line[i], copied in its two pieces below). (Unrolled, so that
    // which lines are modulated is known at each line.)
    hall_kernels::Run net;  // every field set below (a zeroing first would be a string store per run)
#pragma GCC unroll 8
    for (std::size_t i = 0; i < kLineCount; ++i) {
        double* const ring = lines[i].data();
        const bool inPlace = lineWrite[i] + n <= lineSize[i];
        if (isModulated(static_cast<int>(i))) {
            kernels.modulated(ring, lineWrite[i], lineSize[i], lineLen[i], mod[i / 3], r, kMaxModDepth * r, n,
                              line[i]);
            net.lineOut[i] = line[i];
        } else if (inPlace) {
            net.lineOut[i] = ring + lineWrite[i];
        } else {
            forPieces(lineWrite[i], lineSize[i], n, [&](int32_t at, int t0, int count) {
                std::memcpy(line[i] + t0, ring + at, static_cast<std::size_t>(count) * sizeof(double));
            });
            net.lineOut[i] = line[i];
        }
        net.lineIn[i] = inPlace ? ring + lineWrite[i] : line[i];
    }

    // The network: two-band decay of the line outputs (the one-pole
    // low-passed part gets the low band's gain, the rest the high band's),
    // the wet pair, and the feedback through the Hadamard matrix.
    alignas(64) double wetPairs[2 * kMaxRun];  // the wet pair of each sample before the EQ
    net.netL = netL;
    net.netR = netR;
    net.earlyL = earlyL;
    net.earlyR = earlyR;
    net.wetPairs = wetPairs;
    net.n = n;
    // Then the dark EQ, the width and the mix, in the same pass.
    kernels.late(net, hall_kernels::Decay{damped.data(), gainHigh.data(), gainLowExtra.data(), dampCoef},
                 hall_kernels::Output{wetPairs, pairs, mix, duckGain, n},
                 hall_kernels::OutputState{{&eqHighPass, &eqLowShelf, &eqHighShelf}, wetGain, &lawMix, &lawDry, &lawWet});

#pragma GCC unroll 8
    for (std::size_t i = 0; i < kLineCount; ++i) {
        double* ring = lines[i].data();
        if (net.lineIn[i] == line[i]) {
            forPieces(lineWrite[i], lineSize[i], n, [&](int32_t at, int t0, int count) {
                std::memcpy(ring + at, line[i] + t0, static_cast<std::size_t>(count) * sizeof(double));
            });
        }
        if (isModulated(static_cast<int>(i))) ring[lineSize[i]] = ring[0];  // the guard copy
        lineWrite[i] = advance(lineWrite[i], lineSize[i], n);
    }
}

// Early reflections read the undelayed input, so they arrive within the
// pre-delay, ahead of the late reverb. Each sample sums its eight taps in
// order.
void HallReverb::addEarlyReflections(int32_t first, int n, double* earlyL, double* earlyR) const {
    const int32_t mask = pre.mask, size = pre.size();
    const double* const ringL = pre.left.data();
    const double* const ringR = pre.right.data();
    // Each tap's cell for the run's first sample, the left taps then the right.
    int32_t start[2 * kTapCount];
    int32_t latest = 0;  // the start closest to the ring's end
    for (std::size_t k = 0; k < kTapCount; ++k) {
        start[k] = (first - erTapL[k]) & mask;
        start[kTapCount + k] = (first - erTapR[k]) & mask;
        latest = std::max({latest, start[k], start[kTapCount + k]});
    }
    const double* tap[2 * kTapCount];
    if (latest + n <= size) {
        for (std::size_t k = 0; k < kTapCount; ++k) {
            tap[k] = ringL + start[k];
            tap[kTapCount + k] = ringR + start[kTapCount + k];
        }
        kernels.taps(tap, erGain, n, earlyL, earlyR);
        return;
    }
    // Some taps wrap within the run: the run goes in stretches between the
    // wraps, where every tap's cells lie side by side again. The sums are
    // those of the whole run, sample by sample.
    for (int from = 0; from < n;) {
        int to = n;
        for (const int32_t s : start) {
            const int32_t at = (s + from) & mask;
            to = std::min(to, from + (size - at));
        }
        for (std::size_t k = 0; k < kTapCount; ++k) {
            tap[k] = ringL + ((start[k] + from) & mask);
            tap[kTapCount + k] = ringR + ((start[kTapCount + k] + from) & mask);
        }
        kernels.taps(tap, erGain, to - from, earlyL + from, earlyR + from);
        from = to;
    }
}

}  // namespace qm
