// The corrector's life cycle and its signal half: the two-head delay line that
// resamples the voice at the pitch ratio and splices back by one period when
// the main head leaves its window around the nominal delay.

// The single head read is inlined here and must round as the read kernels
// do (dsp/pitch_head_reads.cpp), and the stretch compiled for AVX-512 (whose
// instructions include fused multiply-adds) as the portable one: no fusing,
// whatever the target. Before the includes, so that the inlined filter steps
// are unfused too.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "dsp/pitch_corrector.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

#include "dsp/pitch_head_read.h"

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
        const bool avx512 = simd::activeLevel() >= simd::Level::Avx512;
        headReadKernel = avx512 ? readHeadsAvx512 : readHeadsAvx2;
        stretchRunner = avx512 ? &PitchCorrector::runStretchAvx512 : &PitchCorrector::runStretchAvx2;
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

// A head's read: the 4-point Catmull-Rom read of dsp/pitch_head_read.h.
inline void PitchCorrector::readHead(int w, double delay, double& left, double& right) const {
    pitchHeadRead(inL, inR, w, delay, left, right);
}

PitchCorrector::Conditioner PitchCorrector::conditioner() const {
    Conditioner c;
    c.hp = bandHp;
    c.lp = bandLp;
    c.coefs = simd::Pair{hpLowCoef, hpHighCoef};
    c.prevIns = simd::Pair{hpLowPrevIn, hpHighPrevIn};
    c.outs = simd::Pair{hpLowOut, hpHighOut};
    c.bandFloatPos = bandFloatPos;
    c.hpPos = hpPos;
    return c;
}

void PitchCorrector::keep(const Conditioner& c) {
    bandHp = c.hp;
    bandLp = c.lp;
    hpLowPrevIn = c.prevIns[0];
    hpLowOut = c.outs[0];
    hpHighPrevIn = c.prevIns[1];
    hpHighOut = c.outs[1];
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
    // y = R * (y + x - x_prev) for both high-passes at once.
    const simd::Pair mono = {m, m};
    c.outs = c.coefs * (c.outs + mono - c.prevIns);
    c.prevIns = mono;
    c.hpPos = (c.hpPos - 1) & (kEnergyRingSize - 1);
    simd::storePair(hpPairs[c.hpPos], c.outs);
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
// their retune smoothing runs first, their ratios are computed together,
// then each frame is conditioned and moves the heads (side by side: the
// filter chain and the head chain are independent serial chains, so the
// processor overlaps them), and the reads follow. The last frame of a hop is
// conditioned before the analysis and read out after it.
__attribute__((always_inline)) inline void PitchCorrector::runStretch(double* frames, int n, bool endsHop,
                                                                      bool tuneOn, int key, int scale) {
    constexpr int kChunk = kReadChunk;  // 5 kB of shifts, ratios, head delays, fades and reads on the stack
    double shifts[kChunk], ratios[kChunk];
    const int beforeHop = endsHop ? n - 1 : n;
    const HeadLimits limits = headLimits(tuneOn);
    Conditioner c = conditioner();
    Heads h = heads();
    const double coef = coefNow, drive = smoothingDrive(tuneOn);
    double smoothed = smoothedShift;
    for (int done = 0; done < beforeHop; done += kChunk) {
        const int m = std::min(beforeHop - done, kChunk);
        double* chunk = frames + 2 * done;
        for (int j = 0; j < m; ++j) {
            smoothed = coef * smoothed + drive;
            shifts[j] = smoothed;
        }
        ratioKernel(shifts, ratios, m);
        if (std::max(h.headDelay, h.oldHeadDelay) + limits.chunkReach < kRingSize - kChunk - 2) {
            // First every frame's conditioning, input and head movement,
            // then every frame's reads: the reads depend on nothing but
            // their plan, so they go side by side, four or eight frames to a
            // register where the processor allows. No read of this chunk
            // reaches back to where its later inputs now lie (the test above
            // bounds how far the heads can move and jump within it).
            const int w0 = h.writePos;
            // The input rings are far larger than the caches: ask for the
            // lines of the next chunk's frames now, so that its writes do not
            // wait for them.
            for (int ahead = kChunk; ahead < 2 * kChunk; ahead += 8) {
                const int at = (w0 + ahead) & kRingMask;
                __builtin_prefetch(inL + at, 1);
                __builtin_prefetch(inR + at, 1);
            }
            // Every frame's main head; the outgoing heads and fades of the
            // crossfading frames; a bit per frame that fades or plays the
            // plain delay (none set: every frame plays its one head).
            static_assert(kChunk <= 64, "a bit per frame of the chunk");
            double delays[kChunk], oldDelays[kChunk], fades[kChunk];
            uint64_t fading = 0, plain = 0;
            for (int j = 0; j < m; ++j) {
                const double left = chunk[2 * j], right = chunk[2 * j + 1];
                condition(c, left, right);
                inL[h.writePos] = left;
                inR[h.writePos] = right;
                ++h.samplesSeen;
                ReadPlan plan;
                moveHeads(h, limits, tuneOn, shifts[j], ratios[j], plan);
                delays[j] = plan.delay;
                if (plan.kind == ReadPlan::Kind::Crossfade) {
                    fading |= uint64_t{1} << j;
                    oldDelays[j] = plan.oldDelay;
                    fades[j] = plan.fade;
                } else if (plan.kind == ReadPlan::Kind::Plain) {
                    plain |= uint64_t{1} << j;
                }
                h.writePos = (h.writePos + 1) & kRingMask;
            }
            if ((fading | plain) == 0) {
                // Every frame plays its main head: the reads are the output.
                headReadKernel(inL, inR, w0, delays, m, chunk);
                continue;
            }
            double mainReads[2 * kChunk], oldReads[2 * kChunk];
            headReadKernel(inL, inR, w0, delays, m, mainReads);
            if (fading != 0) {
                // The frames without an outgoing head read their main one
                // twice (and ignore it), so that every read stays in the rings.
                for (int j = 0; j < m; ++j)
                    if (((fading >> j) & 1) == 0) oldDelays[j] = delays[j];
                headReadKernel(inL, inR, w0, oldDelays, m, oldReads);
            }
            for (int j = 0; j < m; ++j) {
                double* frame = chunk + 2 * j;
                if ((fading >> j) & 1) {
                    const double fade = fades[j];
                    frame[0] = (1.0 - fade) * oldReads[2 * j] + fade * mainReads[2 * j];
                    frame[1] = (1.0 - fade) * oldReads[2 * j + 1] + fade * mainReads[2 * j + 1];
                } else if ((plain >> j) & 1) {
                    // The plain delay.
                    const int at = (w0 + j - baseDelay) & kRingMask;
                    frame[0] = inL[at];
                    frame[1] = inR[at];
                } else {
                    frame[0] = mainReads[2 * j];
                    frame[1] = mainReads[2 * j + 1];
                }
            }
        } else {
            for (int j = 0; j < m; ++j) {
                condition(c, chunk[2 * j], chunk[2 * j + 1]);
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

// And in AVX-512 code, for its 32 vector registers: the filter coefficients
// and states, the head limits and the smoothing all stay in registers. The
// file's no-fusing rule keeps every operation rounding as in the portable code.
__attribute__((target("avx512f,avx512vl"))) void PitchCorrector::runStretchAvx512(double* frames, int n,
                                                                                  bool endsHop, bool tuneOn,
                                                                                  int key, int scale) {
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
