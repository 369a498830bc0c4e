// The corrector's life cycle and its signal half: the two-head delay line that
// resamples the voice at the pitch ratio and splices back by one period when
// the main head leaves its window around the nominal delay.
#include "dsp/pitch_corrector.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

// Where a vector target brings fused multiply-adds (AVX-512), they would
// round differently from the single read: clang is told not to fuse in this
// file (inlined helpers included), GCC in the function that has them.
#if defined(__clang__)
#pragma clang fp contract(off)
#define QM_PITCH_NO_FUSED_MULTIPLY_ADD
#elif defined(__GNUC__)
#define QM_PITCH_NO_FUSED_MULTIPLY_ADD __attribute__((optimize("fp-contract=off")))
#else
#define QM_PITCH_NO_FUSED_MULTIPLY_ADD
#endif

#if QM_SIMD_X86
// GCC 12's AVX-512 headers fill unused inputs with a self-initialised
// "undefined" register, which the uninitialised-use warnings report.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace qm {

namespace {

// Round half away from zero, then clamp: how every size follows the rate.
int roundedClamp(double v, int lo, int hi) { return static_cast<int>(std::clamp(std::lround(v), long{lo}, long{hi})); }

int nominalDelay(double fs, bool lowLatency) {
    return lowLatency ? roundedClamp(0.0052 * fs, 128, 1024) : roundedClamp(0.0093333 * fs, 256, 2048);
}

double clampHead(double d) {
    return std::clamp(d, PitchCorrector::kMinHeadDelay, PitchCorrector::kMaxHeadDelay);
}

}  // namespace

PitchCorrector::PitchCorrector() {
    // Sized for 48 kHz so that even an unprepared corrector steps safely; the
    // histogram's decay waits for the real `prepare`.
    prepare(48000.0);
    histDecay = 1.0;
}

void PitchCorrector::prepare(double rate) {
    sampleRate = rate >= 22050.0 ? rate : 22050.0;  // also takes a NaN rate to the floor
    const double fs = sampleRate;
    baseDelay = baseDelayFor(lowLat);
    anaWin = roundedClamp(0.01 * fs, 220, 1920);
    hop = roundedClamp(0.002 * fs, 44, 384);
    energyWin = roundedClamp(0.008 * fs, 176, 1536);
    minLag = static_cast<int>(std::max(std::lround(fs / 1000.0), 16L));
    maxLag = static_cast<int>(std::min(std::max(std::lround(fs / 70.0), long{minLag} + 32), long{kMaxLagCap}));
    decim = static_cast<int>(std::max(std::lround(fs / 24000.0), 1L));
    spliceWin = roundedClamp(0.0013333 * fs, 32, 256);
    spliceSearch = roundedClamp(0.00017 * fs, 6, 32);
    differenceKernel = pitchDifferenceKernel(simd::activeLevel());
    ratioKernel = pitchRatioKernel(simd::activeLevel());
    headReadKernel = readHeads;
    stretchRunner = &PitchCorrector::runStretchPortable;
#if QM_SIMD_X86
    if (simd::activeLevel() >= simd::Level::Avx2) {
        headReadKernel = simd::activeLevel() >= simd::Level::Avx512 ? readHeadsAvx512 : readHeadsAvx2;
        stretchRunner = &PitchCorrector::runStretchAvx2;
    }
#endif

    bandHp.set("hp", fs, 65.0, 0.0, 0.7071);
    bandLp.set("lp", fs, 1100.0, 0.0, 0.7071);
    hpLowCoef = std::exp(-2.0 * std::numbers::pi * 65.0 / fs);
    hpHighCoef = std::exp(-2.0 * std::numbers::pi * 3500.0 / fs);
    histDecay = std::exp2(-static_cast<double>(hop) / (45.0 * fs));

    if (!(speedMs >= 0.0)) speedMs = 5.0;
    speedMs = std::min(speedMs, 50.0);
    computeRetuneCoefficients();
    reset();
}

void PitchCorrector::computeRetuneCoefficients() {
    // c = exp(-1/(T*fs)), T the 1/e time in seconds. The 0.05 ms floor keeps
    // speed 0 finite; fmax also keeps a NaN speed from reaching the audio.
    const double fs = sampleRate;
    coefSpeed = std::exp(-1.0 / (std::fmax(speedMs, 0.05) / 1000.0 * fs));
    coefNoteChange = std::exp(-1.0 / (std::fmax(1.38 * speedMs, 0.05) / 1000.0 * fs));
}

void PitchCorrector::setSpeed(double ms) {
    const double clamped = std::clamp(ms, 0.0, 50.0);  // NaN stays NaN
    if (clamped == speedMs && !std::isnan(clamped)) return;
    speedMs = clamped;
    computeRetuneCoefficients();
}

int PitchCorrector::baseDelayFor(bool lowLatency) const { return nominalDelay(sampleRate, lowLatency); }

void PitchCorrector::setLowLat(bool lowLatency) {
    if (lowLatency == lowLat) return;
    lowLat = lowLatency;
    baseDelay = baseDelayFor(lowLat);
    reset();
}

void PitchCorrector::reset() {
    writePos = 0;
    bandHp.clear();
    bandLp.clear();
    hpLowPrevIn = hpLowOut = hpHighPrevIn = hpHighOut = 0.0;
    hopCount = 0;
    samplesSeen = 0;
    for (double* ring : {inL, inR}) std::fill(ring, ring + kRingSize, 0.0);
    std::fill(&hpPairs[0][0], &hpPairs[0][0] + 2 * kEnergyRingSize, 0.0);
    hpPos = 0;
    std::fill(std::begin(cmndf), std::end(cmndf), 0.0);
    normalisedLags = 0;
    summedLags = 0;
    std::fill(std::begin(bandFloat), std::end(bandFloat), 0.0f);
    bandFloatPos = 0;

    coefNow = coefSpeed;
    lastFreq = 0.0;
    period = sampleRate / 200.0;
    levelDb = -120.0;
    voiced = false;
    targetNote = -1;
    correction = smoothedShift = jumpCandidate = 0.0;
    jumpPending = false;
    lastAnalysis = PitchAnalysis{};

    headDelay = oldHeadDelay = baseDelay;
    xfading = false;
    xfadePos = 0.0;
    xfadeLen = sampleRate / 400.0;
    meterNote = -1.0f;
    meterCents = 0.0f;
    meterShift = 0.0f;
}

namespace {

// Both channels side by side: each lane does exactly the scalar arithmetic.
typedef double Pair __attribute__((vector_size(16)));

// 4-point Catmull-Rom read of both channel rings `delay` samples back from
// write position w. Delays stay within [4, 16368], so x lies within (-16368,
// 16384) and truncation corrected downwards is floor(x).
__attribute__((always_inline)) inline void catmullRom(const double* left, const double* right, int w, double delay,
                                                      double& outLeft, double& outRight) {
    constexpr int kMask = PitchCorrector::kRingMask;
    const double x = static_cast<double>(w) - delay;
    int i = static_cast<int>(x);
    if (x < i) --i;
    const double f = x - static_cast<double>(i);
    const int am1 = (i - 1) & kMask, a0 = i & kMask, a1 = (i + 1) & kMask, a2 = (i + 2) & kMask;
    const Pair ym1 = {left[am1], right[am1]};
    const Pair y0 = {left[a0], right[a0]};
    const Pair y1 = {left[a1], right[a1]};
    const Pair y2 = {left[a2], right[a2]};
    const Pair c1 = 0.5 * (y1 - ym1);
    const Pair c2 = ym1 - 2.5 * y0 + 2.0 * y1 - 0.5 * y2;
    const Pair c3 = 0.5 * (y2 - ym1) + 1.5 * (y0 - y1);
    const Pair out = ((c3 * f + c2) * f + c1) * f + y0;
    outLeft = out[0];
    outRight = out[1];
}

}  // namespace

inline void PitchCorrector::readHead(int w, double delay, double& left, double& right) const {
    catmullRom(inL, inR, w, delay, left, right);
}

void PitchCorrector::readHeads(const double* left, const double* right, int w0, const double* delays, int n,
                               double* out) {
    for (int j = 0; j < n; ++j) catmullRom(left, right, (w0 + j) & kRingMask, delays[j], out[2 * j], out[2 * j + 1]);
}

#if QM_SIMD_X86
// Four frames at once, one per lane: each frame's four taps of a channel are
// one unaligned load, and a 4x4 transpose turns the four loads into the tap
// vectors y-1, y0, y1, y2. Every lane then does exactly the scalar operations
// (no fused multiply-add: the target has none), so the result is bit for bit
// the single read's. Groups whose taps wrap round the ring end go one by one.
__attribute__((target("avx2"))) void PitchCorrector::readHeadsAvx2(const double* left, const double* right, int w0,
                                                                   const double* delays, int n, double* out) {
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m256d w = _mm256_set_pd((w0 + j + 3) & kRingMask, (w0 + j + 2) & kRingMask,
                                        (w0 + j + 1) & kRingMask, (w0 + j) & kRingMask);
        const __m256d d = _mm256_loadu_pd(delays + j);
        const __m256d x = _mm256_sub_pd(w, d);
        const __m256d fl = _mm256_floor_pd(x);
        const __m256d f = _mm256_sub_pd(x, fl);
        alignas(16) int first[4];  // ring index of each frame's tap y-1
        const __m128i i = _mm256_cvttpd_epi32(fl);
        _mm_store_si128(reinterpret_cast<__m128i*>(first),
                        _mm_and_si128(_mm_sub_epi32(i, _mm_set1_epi32(1)), _mm_set1_epi32(kRingMask)));
        if (std::max(std::max(first[0], first[1]), std::max(first[2], first[3])) > kRingSize - 4) {
            readHeads(left, right, w0 + j, delays + j, 4, out + 2 * j);
            continue;
        }
        __m256d result[2];
        for (int ch = 0; ch < 2; ++ch) {
            const double* ring = ch == 0 ? left : right;
            const __m256d t0 = _mm256_loadu_pd(ring + first[0]);
            const __m256d t1 = _mm256_loadu_pd(ring + first[1]);
            const __m256d t2 = _mm256_loadu_pd(ring + first[2]);
            const __m256d t3 = _mm256_loadu_pd(ring + first[3]);
            const __m256d lo01 = _mm256_unpacklo_pd(t0, t1), hi01 = _mm256_unpackhi_pd(t0, t1);
            const __m256d lo23 = _mm256_unpacklo_pd(t2, t3), hi23 = _mm256_unpackhi_pd(t2, t3);
            const __m256d ym1 = _mm256_permute2f128_pd(lo01, lo23, 0x20);
            const __m256d y0 = _mm256_permute2f128_pd(hi01, hi23, 0x20);
            const __m256d y1 = _mm256_permute2f128_pd(lo01, lo23, 0x31);
            const __m256d y2 = _mm256_permute2f128_pd(hi01, hi23, 0x31);
            const __m256d half = _mm256_set1_pd(0.5);
            const __m256d c1 = _mm256_mul_pd(half, _mm256_sub_pd(y1, ym1));
            const __m256d c2 = _mm256_sub_pd(
                _mm256_add_pd(_mm256_sub_pd(ym1, _mm256_mul_pd(_mm256_set1_pd(2.5), y0)),
                              _mm256_mul_pd(_mm256_set1_pd(2.0), y1)),
                _mm256_mul_pd(half, y2));
            const __m256d c3 = _mm256_add_pd(_mm256_mul_pd(half, _mm256_sub_pd(y2, ym1)),
                                             _mm256_mul_pd(_mm256_set1_pd(1.5), _mm256_sub_pd(y0, y1)));
            __m256d r = _mm256_add_pd(_mm256_mul_pd(c3, f), c2);
            r = _mm256_add_pd(_mm256_mul_pd(r, f), c1);
            result[ch] = _mm256_add_pd(_mm256_mul_pd(r, f), y0);
        }
        // Back to {left, right} pairs, frame by frame.
        const __m256d lr02 = _mm256_unpacklo_pd(result[0], result[1]);  // L0 R0 L2 R2
        const __m256d lr13 = _mm256_unpackhi_pd(result[0], result[1]);  // L1 R1 L3 R3
        _mm256_storeu_pd(out + 2 * j, _mm256_permute2f128_pd(lr02, lr13, 0x20));
        _mm256_storeu_pd(out + 2 * j + 4, _mm256_permute2f128_pd(lr02, lr13, 0x31));
    }
    readHeads(left, right, w0 + j, delays + j, n - j, out + 2 * j);
}

// Eight frames at once, one per lane, as in the AVX2 reads: frames k and
// k + 4 share the tap loads of one register, and a two-source permute
// gathers each tap vector in frame order. Every lane does exactly the
// scalar operations, unfused.
__attribute__((target("avx512f"))) QM_PITCH_NO_FUSED_MULTIPLY_ADD void PitchCorrector::readHeadsAvx512(
    const double* left, const double* right, int w0, const double* delays, int n, double* out) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i ringMask = _mm256_set1_epi32(kRingMask);
    // 128-bit quarters 0 of a, 0 of b, 2 of a, 2 of b; and the odd ones.
    const __m512i evenQuarters = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i oddQuarters = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m512d w =
            _mm512_cvtepi32_pd(_mm256_and_si256(_mm256_add_epi32(_mm256_set1_epi32(w0 + j), lanes), ringMask));
        const __m512d x = _mm512_sub_pd(w, _mm512_loadu_pd(delays + j));
        const __m512d fl = _mm512_roundscale_pd(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m512d f = _mm512_sub_pd(x, fl);
        alignas(32) int first[8];  // ring index of each frame's tap y-1
        const __m256i i = _mm512_cvttpd_epi32(fl);
        _mm256_store_si256(reinterpret_cast<__m256i*>(first),
                           _mm256_and_si256(_mm256_sub_epi32(i, _mm256_set1_epi32(1)), ringMask));
        int last = first[0];
        for (int k = 1; k < 8; ++k) last = std::max(last, first[k]);
        if (last > kRingSize - 4) {
            readHeads(left, right, w0 + j, delays + j, 8, out + 2 * j);
            continue;
        }
        __m512d result[2];
#pragma GCC unroll 2
        for (int ch = 0; ch < 2; ++ch) {
            const double* ring = ch == 0 ? left : right;
            __m512d t[4];  // frames k and k + 4: their taps y-1, y0, y1, y2
            for (int k = 0; k < 4; ++k)
                t[k] = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(ring + first[k])),
                                          _mm256_loadu_pd(ring + first[k + 4]), 1);
            const __m512d lo01 = _mm512_unpacklo_pd(t[0], t[1]), hi01 = _mm512_unpackhi_pd(t[0], t[1]);
            const __m512d lo23 = _mm512_unpacklo_pd(t[2], t[3]), hi23 = _mm512_unpackhi_pd(t[2], t[3]);
            const __m512d ym1 = _mm512_permutex2var_pd(lo01, evenQuarters, lo23);
            const __m512d y0 = _mm512_permutex2var_pd(hi01, evenQuarters, hi23);
            const __m512d y1 = _mm512_permutex2var_pd(lo01, oddQuarters, lo23);
            const __m512d y2 = _mm512_permutex2var_pd(hi01, oddQuarters, hi23);
            const __m512d half = _mm512_set1_pd(0.5);
            const __m512d c1 = _mm512_mul_pd(half, _mm512_sub_pd(y1, ym1));
            const __m512d c2 = _mm512_sub_pd(
                _mm512_add_pd(_mm512_sub_pd(ym1, _mm512_mul_pd(_mm512_set1_pd(2.5), y0)),
                              _mm512_mul_pd(_mm512_set1_pd(2.0), y1)),
                _mm512_mul_pd(half, y2));
            const __m512d c3 = _mm512_add_pd(_mm512_mul_pd(half, _mm512_sub_pd(y2, ym1)),
                                             _mm512_mul_pd(_mm512_set1_pd(1.5), _mm512_sub_pd(y0, y1)));
            __m512d r = _mm512_add_pd(_mm512_mul_pd(c3, f), c2);
            r = _mm512_add_pd(_mm512_mul_pd(r, f), c1);
            result[ch] = _mm512_add_pd(_mm512_mul_pd(r, f), y0);
        }
        // Back to {left, right} pairs, frame by frame: L0 R0 L2 R2 L4 R4 L6 R6
        // and L1 R1 L3 R3 ..., then whole pairs back into order.
        const __m512d even = _mm512_unpacklo_pd(result[0], result[1]);
        const __m512d odd = _mm512_unpackhi_pd(result[0], result[1]);
        _mm512_storeu_pd(out + 2 * j, _mm512_permutex2var_pd(even, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), odd));
        _mm512_storeu_pd(out + 2 * j + 8,
                         _mm512_permutex2var_pd(even, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), odd));
    }
    readHeadsAvx2(left, right, w0 + j, delays + j, n - j, out + 2 * j);
}
#endif

PitchCorrector::Conditioner PitchCorrector::conditioner() const {
    return {bandHp, bandLp, hpLowPrevIn, hpLowOut, hpHighPrevIn, hpHighOut, bandFloatPos, hpPos};
}

void PitchCorrector::keep(const Conditioner& c) {
    bandHp = c.hp;
    bandLp = c.lp;
    hpLowPrevIn = c.lowPrevIn;
    hpLowOut = c.lowOut;
    hpHighPrevIn = c.highPrevIn;
    hpHighOut = c.highOut;
    bandFloatPos = c.bandFloatPos;
    hpPos = c.hpPos;
}

// Conditioning of one input frame for the detector: the detection band (as
// floats, for the difference sums) and the two high-passed signals for the
// level and sibilance sums. Nothing here reads the read-head rings, so a
// whole stretch up to the next analysis can be conditioned ahead.
__attribute__((always_inline)) inline void PitchCorrector::condition(Conditioner& c, double left, double right) {
    const double m = (left + right) * 0.5;
    const double b = c.lp.step(c.hp.step(m, 0), 0);
    c.bandFloatPos = (c.bandFloatPos - 1) & (kBandFloatSize - 1);
    bandFloat[c.bandFloatPos] = bandFloat[c.bandFloatPos + kBandFloatSize] = static_cast<float>(b);
    c.lowOut = hpLowCoef * (c.lowOut + m - c.lowPrevIn);
    c.lowPrevIn = m;
    c.highOut = hpHighCoef * (c.highOut + m - c.highPrevIn);
    c.highPrevIn = m;
    c.hpPos = (c.hpPos - 1) & (kEnergyRingSize - 1);
    hpPairs[c.hpPos][0] = c.lowOut;
    hpPairs[c.hpPos][1] = c.highOut;
}

inline void PitchCorrector::finishHop(bool tuneOn, int key, int scale) {
    hopCount = 0;
    analyze(key, scale);
    if (!tuneOn) {
        // The analysis still feeds the histogram; only the correction and
        // the note display are off.
        correction = 0.0;
        meterNote = -1.0f;
        meterCents = 0.0f;
        meterShift = 0.0f;
    }
}

PitchCorrector::Heads PitchCorrector::heads() const {
    return {writePos, samplesSeen, headDelay, oldHeadDelay, xfadePos, xfadeLen, xfading};
}

void PitchCorrector::keep(const Heads& h) {
    writePos = h.writePos;
    samplesSeen = h.samplesSeen;
    headDelay = h.headDelay;
    oldHeadDelay = h.oldHeadDelay;
    xfadePos = h.xfadePos;
    xfadeLen = h.xfadeLen;
    xfading = h.xfading;
}

PitchCorrector::HeadLimits PitchCorrector::headLimits(bool tuneOn) const {
    const double fs = sampleRate;
    const double B = baseDelay;
    const double P = period;
    HeadLimits limits;
    limits.nominal = B;
    limits.lower = std::max(B - P / 2.0, std::max(0.001 * fs, 16.0));
    limits.upper = B + P / 2.0;
    limits.history = int64_t{baseDelay} + static_cast<int64_t>(std::trunc(P)) + spliceWin + 16;
    limits.spliceFade = std::max(std::min(0.65 * P, 0.006 * fs), 0.001 * fs);
    limits.homeFade = std::max(0.01 * fs, 64.0);
    limits.drift = tuneOn && !voiced && levelDb < -54.0;
    // Within a chunk of 64 frames a head moves less than a sample per frame,
    // and at most three splices start (each fades for at least 0.001 s, 22
    // frames), each jumping at most one longest period plus the search.
    static_assert(kReadChunk == 64, "the bound counts the splices of 64 frames");
    limits.chunkReach = kReadChunk + 3.0 * (maxLag + spliceSearch + 1) + 2.0;
    return limits;
}

// The head movement of one frame, after its conditioning, any analysis and
// the retune smoothing (`shift` is this frame's smoothed shift, `ratio` its
// pitch ratio), with this frame's input already in the rings: the heads
// move, splice or fade, and `plan` says what the frame plays.
__attribute__((always_inline)) inline void PitchCorrector::moveHeads(Heads& h, const HeadLimits& limits,
                                                                     bool tuneOn, double shift, double ratio,
                                                                     ReadPlan& plan) const {
    const int w = h.writePos;
    // The main head moves through the recorded input at the ratio, so its
    // delay changes by (1 - ratio) per sample.
    const double s = 1.0 - ratio;
    h.headDelay += s;

    const double B = limits.nominal;
    if (!h.xfading) {
        // Splice when the head leaves half a period around the nominal delay.
        if ((h.headDelay < limits.lower || h.headDelay > limits.upper) && h.samplesSeen > limits.history) {
            h.oldHeadDelay = h.headDelay;
            const double d = h.headDelay < limits.lower ? 1.0 : -1.0;  // caught up: jump back a period
            h.headDelay = h.oldHeadDelay + d * spliceJump(w, h.headDelay, d);
            h.xfading = true;
            h.xfadePos = 0.0;
            h.xfadeLen = limits.spliceFade;
        } else if (tuneOn) {
            // In silence the head creeps back to the nominal delay.
            if (limits.drift && std::abs(h.headDelay - B) > 0.5) h.headDelay += 0.005 * (B - h.headDelay);
            h.headDelay = clampHead(h.headDelay);
            plan = {ReadPlan::Kind::Single, h.headDelay, h.headDelay, 0.0};
        } else if (std::abs(shift) < 1e-4 && std::abs(h.headDelay - B) >= 1e-6) {
            // Tune off and the shift has died away: one crossfade back home,
            // however small the distance. (The silence drift stops within half
            // a sample; left there, tune off would stay a fractional read,
            // dull at the top and off the reported latency.)
            h.oldHeadDelay = h.headDelay;
            h.headDelay = B;
            h.xfading = true;
            h.xfadePos = 0.0;
            h.xfadeLen = limits.homeFade;
        } else {
            h.headDelay = clampHead(h.headDelay);
            // At home with no shift: the plain delay, bit for bit.
            const bool home = std::abs(shift) < 1e-4 && std::abs(h.headDelay - B) < 1e-6;
            plan = {home ? ReadPlan::Kind::Plain : ReadPlan::Kind::Single, h.headDelay, h.headDelay, 0.0};
        }
    }

    if (h.xfading) {
        // Raised-cosine crossfade from the outgoing head to the main one; both
        // keep moving at the pitch ratio. (On the sample a crossfade starts,
        // the outgoing head moves once more from the already moved delay.)
        h.oldHeadDelay = clampHead(h.oldHeadDelay + s);
        h.headDelay = clampHead(h.headDelay);
        const double fade = 0.5 * (1.0 - std::cos(std::numbers::pi * std::min(h.xfadePos / h.xfadeLen, 1.0)));
        plan = {ReadPlan::Kind::Crossfade, h.headDelay, h.oldHeadDelay, fade};
        h.xfadePos += 1.0;
        if (h.xfadePos >= h.xfadeLen) h.xfading = false;
    }
}

// What a frame written at ring position w plays, as its plan says.
__attribute__((always_inline)) inline void PitchCorrector::play(const ReadPlan& plan, int w, double* frame) const {
    switch (plan.kind) {
        case ReadPlan::Kind::Plain: {
            const int at = (w - baseDelay) & kRingMask;
            frame[0] = inL[at];
            frame[1] = inR[at];
            break;
        }
        case ReadPlan::Kind::Single: readHead(w, plan.delay, frame[0], frame[1]); break;
        case ReadPlan::Kind::Crossfade: {
            double oldL = 0.0, oldR = 0.0, newL = 0.0, newR = 0.0;
            readHead(w, plan.oldDelay, oldL, oldR);
            readHead(w, plan.delay, newL, newR);
            frame[0] = (1.0 - plan.fade) * oldL + plan.fade * newL;
            frame[1] = (1.0 - plan.fade) * oldR + plan.fade * newR;
            break;
        }
    }
}

// The signal half of one frame: its input into the read-head rings, the
// heads moved, the frame replaced by the output.
__attribute__((always_inline)) inline void PitchCorrector::resynthesize(Heads& h, const HeadLimits& limits,
                                                                        double* frame, bool tuneOn, double shift,
                                                                        double ratio) {
    const int w = h.writePos;
    inL[w] = frame[0];
    inR[w] = frame[1];
    ReadPlan plan;
    moveHeads(h, limits, tuneOn, shift, ratio, plan);
    play(plan, w, frame);
    h.writePos = (w + 1) & kRingMask;
}

void PitchCorrector::resynthesizeOne(double* frame, bool tuneOn, double shift, double ratio) {
    Heads h = heads();
    resynthesize(h, headLimits(tuneOn), frame, tuneOn, shift, ratio);
    keep(h);
}

// Retune smoothing, once per frame: s = c * s + (1 - c) * demand, the demand
// being the correction while tune is on and a pitch is held; c = exp(-1/(T*fs))
// with T the retune time. Between two analyses c and the demand stay fixed,
// so a run of frames works out (1 - c) * demand once (the same value each
// frame would).
inline double PitchCorrector::smoothingDrive(bool tuneOn) const {
    const double demand = tuneOn && voiced ? correction : 0.0;
    return (1.0 - coefNow) * demand;
}

inline double PitchCorrector::smoothShift(bool tuneOn) {
    smoothedShift = coefNow * smoothedShift + smoothingDrive(tuneOn);
    return smoothedShift;
}

bool PitchCorrector::step(double* frame, bool tuneOn, int key, int scale) {
    Conditioner c = conditioner();
    condition(c, frame[0], frame[1]);
    keep(c);
    ++samplesSeen;
    const bool analysed = ++hopCount >= hop;
    if (analysed) finishHop(tuneOn, key, scale);
    const double shift = smoothShift(tuneOn);
    resynthesizeOne(frame, tuneOn, shift, pitchRatio(shift));
    return analysed;
}

// n frames that no analysis separates, except after the last one when
// endsHop: the detector state is fixed over the others, so, chunk by chunk,
// their conditioning and smoothing run first (side by side: two independent
// serial chains), their ratios are computed together, then each frame moves
// the heads, and the reads follow. The last frame of a hop is conditioned
// before the analysis and read out after it.
__attribute__((always_inline)) inline void PitchCorrector::runStretch(double* frames, int n, bool endsHop,
                                                                      bool tuneOn, int key, int scale) {
    constexpr int kChunk = kReadChunk;  // 6 kB of shifts, ratios, plans, delays and reads on the stack
    double shifts[kChunk], ratios[kChunk];
    ReadPlan plans[kChunk];
    const int beforeHop = endsHop ? n - 1 : n;
    const HeadLimits limits = headLimits(tuneOn);
    Conditioner c = conditioner();
    Heads h = heads();
    const double coef = coefNow, drive = smoothingDrive(tuneOn);
    double smoothed = smoothedShift;
    for (int done = 0; done < beforeHop; done += kChunk) {
        const int m = std::min(beforeHop - done, kChunk);
        double* chunk = frames + 2 * done;
        // Nothing of the conditioning is read before the analysis, nor does
        // it read the read-head rings: it runs ahead of the heads.
        for (int j = 0; j < m; ++j) {
            condition(c, chunk[2 * j], chunk[2 * j + 1]);
            smoothed = coef * smoothed + drive;
            shifts[j] = smoothed;
        }
        ratioKernel(shifts, ratios, m);
        if (std::max(h.headDelay, h.oldHeadDelay) + limits.chunkReach < kRingSize - kChunk - 2) {
            // First every frame's input and head movement, then every
            // frame's reads: the reads depend on nothing but their
            // plan, so they go side by side, four frames to a register where
            // the processor allows. No read of this chunk reaches back to
            // where its later inputs now lie (the test above bounds how far
            // the heads can move and jump within it).
            const int w0 = h.writePos;
            // The input rings are far larger than the caches: ask for the
            // lines of the next chunk's frames now, so that its writes do not
            // wait for them.
            for (int ahead = kChunk; ahead < 2 * kChunk; ahead += 8) {
                const int at = (w0 + ahead) & kRingMask;
                __builtin_prefetch(inL + at, 1);
                __builtin_prefetch(inR + at, 1);
            }
            bool anyFade = false;
            double delays[kChunk], oldDelays[kChunk];
            for (int j = 0; j < m; ++j) {
                inL[h.writePos] = chunk[2 * j];
                inR[h.writePos] = chunk[2 * j + 1];
                ++h.samplesSeen;
                moveHeads(h, limits, tuneOn, shifts[j], ratios[j], plans[j]);
                delays[j] = plans[j].delay;
                oldDelays[j] = plans[j].oldDelay;
                anyFade |= plans[j].kind == ReadPlan::Kind::Crossfade;
                h.writePos = (h.writePos + 1) & kRingMask;
            }
            double mainReads[2 * kChunk], oldReads[2 * kChunk];
            headReadKernel(inL, inR, w0, delays, m, mainReads);
            if (anyFade) headReadKernel(inL, inR, w0, oldDelays, m, oldReads);
            for (int j = 0; j < m; ++j) {
                const ReadPlan& plan = plans[j];
                double* frame = chunk + 2 * j;
                if (plan.kind == ReadPlan::Kind::Single) {
                    frame[0] = mainReads[2 * j];
                    frame[1] = mainReads[2 * j + 1];
                } else if (plan.kind == ReadPlan::Kind::Crossfade) {
                    frame[0] = (1.0 - plan.fade) * oldReads[2 * j] + plan.fade * mainReads[2 * j];
                    frame[1] = (1.0 - plan.fade) * oldReads[2 * j + 1] + plan.fade * mainReads[2 * j + 1];
                } else {
                    play(plan, (w0 + j) & kRingMask, frame);
                }
            }
        } else {
            for (int j = 0; j < m; ++j) {
                ++h.samplesSeen;
                resynthesize(h, limits, chunk + 2 * j, tuneOn, shifts[j], ratios[j]);
            }
        }
    }
    if (endsHop) {
        double* frame = frames + 2 * (n - 1);
        condition(c, frame[0], frame[1]);
        ++h.samplesSeen;
    }
    smoothedShift = smoothed;
    keep(c);
    keep(h);
    if (endsHop) {
        finishHop(tuneOn, key, scale);
        const double shift = smoothShift(tuneOn);
        resynthesizeOne(frames + 2 * (n - 1), tuneOn, shift, pitchRatio(shift));
    }
}

void PitchCorrector::runStretchPortable(double* frames, int n, bool endsHop, bool tuneOn, int key, int scale) {
    runStretch(frames, n, endsHop, tuneOn, key, scale);
}

#if QM_SIMD_X86
// The same stretch in AVX2 code: the serial filter and head chains leave the
// processor short of registers, and the three-operand forms spare the copies
// and spills. The target has no fused multiply-add, so every operation
// rounds exactly as in the portable code.
__attribute__((target("avx2"))) void PitchCorrector::runStretchAvx2(double* frames, int n, bool endsHop,
                                                                    bool tuneOn, int key, int scale) {
    runStretch(frames, n, endsHop, tuneOn, key, scale);
}
#endif

void PitchCorrector::process(double* pairs, int n, bool tuneOn, int key, int scale) {
    // Stretches that end at an analysis (or at the end of the block).
    for (int done = 0; done < n;) {
        const int run = std::min(n - done, hop - hopCount);
        hopCount += run;
        (this->*stretchRunner)(pairs + 2 * done, run, hopCount >= hop, tuneOn, key, scale);
        done += run;
    }
}

// The splice search's mono signal, exactly as the conditioning forms it.
inline double PitchCorrector::monoAt(int index) const {
    const int k = index & kRingMask;
    return (inL[k] + inR[k]) * 0.5;
}

double PitchCorrector::findBestSpliceJump(double delay, double direction) const {
    return spliceJump(writePos, delay, direction);
}

// The splice search with the write position passed in (the read side keeps
// its own copy during a run).
double PitchCorrector::spliceJump(int w, double delay, double direction) const {
    if (!voiced) return period;
    const int L = spliceWin;
    // Reference: the L samples the outgoing head has just played, ending just
    // before its read position; candidates: the L samples before each possible
    // landing point, so the incoming head continues the same phase.
    const int refEnd = w - static_cast<int>(std::lround(delay));
    double refSum = 0.0;
    for (int k = refEnd - L; k < refEnd; ++k) refSum += monoAt(k) * monoAt(k);
    const double eRef = 1e-18 + refSum;  // the floor scores silence 0 instead of dividing by zero

    double bestScore = -2.0;
    double bestJump = period;
    for (int i = -spliceSearch; i <= spliceSearch; ++i) {
        const double jump = period + i;
        const double t = delay + direction * jump;
        if (t < kMinHeadDelay || t > kMaxHeadDelay - L) continue;
        const int candEnd = w - static_cast<int>(std::lround(t));
        double cross = 0.0, candSum = 0.0;
        for (int k = 0; k < L; ++k) {
            const double r = monoAt(refEnd - L + k);
            const double c = monoAt(candEnd - L + k);
            cross += r * c;
            candSum += c * c;
        }
        const double score = cross / std::sqrt((1e-18 + candSum) * eRef);
        if (score > bestScore) {
            bestScore = score;
            bestJump = jump;
        }
    }
    return bestJump;
}

}  // namespace qm
