// The corrector's analysis half: a difference-function pitch detector of the
// YIN family (de Cheveigne & Kawahara 2002) on the band-limited mono signal,
// octave and jump guards, the snap to the key and scale, and the decaying
// pitch-class histogram behind the key suggestion.
#include <algorithm>
#include <cmath>

#include "dsp/pitch_corrector.h"

namespace qm {

namespace {

constexpr double kSilenceDb = -50.0;      // quieter frames are unvoiced
constexpr double kSibilanceShare = 0.72;  // energy share above 3.5 kHz that marks an "s"
constexpr double kPickThreshold = 0.16;
constexpr double kFallbackVoiced = 0.28;  // looser while a note is already held
constexpr double kFallbackFresh = 0.22;
constexpr double kOctaveEvidence = 0.3;
constexpr double kJumpSemitones = 5.0;
constexpr double kJumpConfirmSemitones = 2.0;
constexpr double kWeakPick = 0.05;
constexpr double kHysteresis = 0.06;      // semitones in favour of the current target
constexpr double kMaxCorrection = 3.0;    // semitones
// How far the first difference sums reach: past the last period by a share
// (vibrato and glides move it a few per cent per hop) and a few lags (the
// descent to the dip's minimum and the refinement read beyond it); with no
// note held, this many lags past the shortest period.
constexpr double kReachShare = 1.04;
constexpr int kReachLags = 6;
constexpr int kFreshReach = 80;
constexpr int kReachRounding = 16;

int positiveMod12(int v) { return ((v % 12) + 12) % 12; }

// Both channels of a {level, sibilance} pair side by side: each lane does
// exactly the scalar arithmetic.
typedef double Pair __attribute__((vector_size(16)));

// The sums of squares of the newest `count` pairs of the ring (newest at
// `newest`, older ones after it, wrapping). Both sums share one register per
// partial sum. One serial chain of adds would wait on each add's latency
// (about 4 cycles a pair), so the pairs are dealt in turn to kPartialSums
// partial sums, newest first (the i-th newest to partial sum i mod
// kPartialSums), which are then added in a fixed tree. All terms are squares,
// so nothing cancels and the result stays within about 1e-14 relative of
// the one-chain sum; the order is fixed, so every processor gives the same
// bits.
constexpr int kPartialSums = 8;

void energySums(const double (*ring)[2], int newest, int count, double& first, double& second) {
    constexpr int kSize = PitchCorrector::kEnergyRingSize;
    static_assert((kSize & (kSize - 1)) == 0, "the ring's size is a power of two");
    Pair acc[kPartialSums] = {};
    int i = 0;
    // Whole rounds of kPartialSums pairs, read in place; only the one round
    // that straddles the ring's end masks each index.
    for (; i + kPartialSums <= count; i += kPartialSums) {
        const int from = (newest + i) & (kSize - 1);
        if (from + kPartialSums <= kSize) {
            const double(*round)[2] = ring + from;
#pragma GCC unroll 8
            for (int j = 0; j < kPartialSums; ++j) {
                Pair e;
                __builtin_memcpy(&e, round[j], sizeof e);
                acc[j] += e * e;
            }
        } else {
#pragma GCC unroll 8
            for (int j = 0; j < kPartialSums; ++j) {
                Pair e;
                __builtin_memcpy(&e, ring[(from + j) & (kSize - 1)], sizeof e);
                acc[j] += e * e;
            }
        }
    }
    for (int j = 0; i < count; ++i, ++j) {
        Pair e;
        __builtin_memcpy(&e, ring[(newest + i) & (kSize - 1)], sizeof e);
        acc[j] += e * e;
    }
    const Pair sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    first = sum[0];
    second = sum[1];
}

// The difference function and its cumulative-mean normalisation in place,
// both worked out lag by lag upwards and only as far as the pick reads them:
// d[tau] * tau / S(tau) with S the running sum d[1] + ... + d[tau] (1 where
// S is 1e-18 or less). A voiced frame's pick lies well below the longest
// lag, so most of the sums and divisions are never needed; the values that
// are computed are exactly those of the whole pass, since every lag's sum
// is its own, however the lags are grouped into kernel calls. A call costs
// about the same per lag from a few vectors of lags up, so the first one
// sums as far as the caller expects the pick to read (just past the last
// period) and no further, and any later ones start narrow and widen. The
// running sum is a serial chain of adds; the divisions go two lags at a time
// beside it (each lane doing exactly the scalar operations), so the divider
// keeps up with the chain.
class LazyNormalisation {
public:
    // firstReach: the lag the first kernel call sums through.
    LazyNormalisation(double* d, int maxLag, PitchDifferenceKernel kernel, const float* x, int terms, int stride,
                      int firstReach)
        : d_(d), maxLag_(maxLag), kernel_(kernel), x_(x), terms_(terms), stride_(stride),
          firstReach_(firstReach) {}

    // The normalised value at lag tau (1..maxLag).
    __attribute__((always_inline)) double operator[](int tau) {
        if (tau >= next_) extendTo(tau);
        return d_[tau];
    }
    // Lags 1 .. normalised() - 1 hold normalised values, the lags from there
    // up to summed() - 1 the difference; the higher ones are stale.
    int normalised() const { return next_; }
    int summed() const { return summed_; }

private:
    static constexpr int kAhead = 64;         // lags normalised per extension beyond the one asked for
    static constexpr int kFirstExtension = 32;  // lags summed by the first call past firstReach
    static constexpr int kWidestBlock = 128;  // the widest kernel's block: extensions grow no wider

    __attribute__((noinline)) void sumThrough(int tau) {
        const int reach = summed_ == 1 ? firstReach_ : summed_ + block_ - 1;
        const int through = std::min(maxLag_, std::max(tau, reach));
        kernel_(x_, terms_, stride_, summed_, through, d_);
        if (summed_ > 1) block_ = std::min(2 * block_, kWidestBlock);
        summed_ = through + 1;
    }

    __attribute__((always_inline)) void extendTo(int tau) {
        if (tau >= summed_) sumThrough(tau);
        const int last = std::min(summed_ - 1, std::max(tau, next_ + kAhead - 1));
        int t = next_;
        for (; t + 1 <= last; t += 2) {
            const Pair v = {d_[t], d_[t + 1]};
            const double s0 = runningSum_ += v[0];
            const double s1 = runningSum_ += v[1];
            const Pair lags = {static_cast<double>(t), static_cast<double>(t + 1)};
            const Pair sums = {s0, s1};
            const Pair q = v * lags / sums;
            d_[t] = s0 > 1e-18 ? q[0] : 1.0;
            d_[t + 1] = s1 > 1e-18 ? q[1] : 1.0;
        }
        if (t == last) {
            runningSum_ += d_[t];
            d_[t] = runningSum_ > 1e-18 ? d_[t] * t / runningSum_ : 1.0;
        }
        next_ = last + 1;
    }

    double* d_;
    int maxLag_;
    PitchDifferenceKernel kernel_;
    const float* x_;  // the detection band, newest first
    int terms_, stride_;
    int firstReach_;
    int block_ = kFirstExtension;
    int next_ = 1;
    int summed_ = 1;
    double runningSum_ = 0.0;
};

}  // namespace

bool PitchCorrector::inScale(int note, int key, int scale) {
    if (scale == 2) return true;
    const unsigned char* mask = scale == 1 ? kMaj : kMin;
    return mask[positiveMod12(note - key)] == 1;
}

int PitchCorrector::snapToScale(double p, int key, int scale, bool hysteresis, int heldNote) {
    const int rounded = static_cast<int>(std::lround(p));
    int best = rounded;
    double bestDistance = 1e9;
    // Upward from three below; the scan reaches three past the best so far.
    for (int j = rounded - 3; j <= best + 3; ++j) {
        if (!inScale(j, key, scale)) continue;
        double distance = std::abs(p - j);
        if (hysteresis && j == heldNote) distance -= kHysteresis;
        if (distance < bestDistance) {  // strictly: the lower note wins a tie
            bestDistance = distance;
            best = j;
        }
    }
    return best;
}

PitchAnalysis PitchCorrector::markUnvoiced() {
    voiced = false;
    correction = 0.0;
    jumpPending = false;
    meterNote = -1.0f;
    meterCents = 0.0f;
    meterShift = 0.0f;
    lastAnalysis = PitchAnalysis{};
    return lastAnalysis;
}

PitchAnalysis PitchCorrector::analyze(int key, int scale) {
    const bool wasVoiced = voiced;
    const double fs = sampleRate;

    // Level over the newest samples above 65 Hz, and the share above 3.5 kHz.
    double eFull = 0.0, eHigh = 0.0;
    energySums(hpPairs, hpPos, energyWin, eFull, eHigh);
    levelDb = 10.0 * std::log10(eFull / energyWin + 1e-20);
    if (samplesSeen < int64_t{anaWin} + maxLag + 8 || levelDb < kSilenceDb || eHigh > kSibilanceShare * eFull)
        return markUnvoiced();

    // The difference function over the sub-sampled window (the lag is not
    // sub-sampled), on the newest-first float copy of the detection band,
    // summed as far as the normalisation needs it.
    static_assert(1920 + kMaxLagCap < kBandFloatSize, "the sums read only the newest 4096 samples");
    cmndf[0] = 1.0;
    // A held note's pick reads up to just past its period: the first sums
    // reach a little beyond the last one; otherwise a wide block's worth.
    // Rounded up to whole vectors of lags from lag 1: the widest kernel's
    // last vector costs the same however few of its lanes are wanted.
    const int expected = wasVoiced ? static_cast<int>(period * kReachShare) + kReachLags : minLag + kFreshReach;
    const int firstReach = std::min(maxLag, (expected + kReachRounding - 1) / kReachRounding * kReachRounding);
    LazyNormalisation norm(cmndf, maxLag, differenceKernel, bandFloat + bandFloatPos, anaWin / decim, decim,
                           firstReach);

    // First dip under the threshold, followed down to its minimum.
    int tau = -1;
    for (int t = minLag; t < maxLag; ++t) {
        if (norm[t] < kPickThreshold) {
            while (t + 1 < maxLag && norm[t + 1] < norm[t]) ++t;
            tau = t;
            break;
        }
    }
    if (tau < 0) {
        // Fallback: the global minimum, accepted under a looser threshold.
        int bestLag = -1;
        for (int t = minLag; t < maxLag; ++t)
            if (bestLag < 0 || norm[t] < norm[bestLag]) bestLag = t;
        if (bestLag < 0 || !(norm[bestLag] < (wasVoiced ? kFallbackVoiced : kFallbackFresh))) {
            normalisedLags = norm.normalised();
            summedLags = norm.summed();
            return markUnvoiced();
        }
        tau = bestLag;
    }
    const double pick = norm[tau];

    // Parabolic refinement of the lag.
    double refined = tau;
    if (tau > minLag && tau < maxLag - 1) {
        const double before = norm[tau - 1], at = norm[tau], after = norm[tau + 1];
        const double curvature = 2.0 * (before - 2.0 * at + after);
        if (std::abs(curvature) > 1e-12) refined = tau + std::clamp((before - after) / curvature, -0.5, 0.5);
    }
    double f0 = fs / refined;

    if (wasVoiced && lastFreq > 50.0) {
        // Octave guard: an octave leap whose other-octave lag is also a clear
        // dip stays at the octave of the note being held.
        const double r = f0 / lastFreq;
        if (r > 1.8 && r < 2.2) {
            const long k = std::lround(2.0 * refined);
            if (k < maxLag && norm[static_cast<int>(k)] < kOctaveEvidence) f0 *= 0.5;
        } else if (r > 0.45 && r < 0.56) {
            const long k = std::lround(refined / 2.0);
            if (k > minLag && norm[static_cast<int>(k)] < kOctaveEvidence) f0 *= 2.0;
        }
    }
    normalisedLags = norm.normalised();  // nothing below reads the normalisation
    summedLags = norm.summed();

    if (wasVoiced && lastFreq > 50.0) {
        // Jump guard: a large leap on a weak pick waits one hop for confirmation;
        // meanwhile everything, the correction included, stays as it was.
        if (std::abs(12.0 * std::log2(f0 / lastFreq)) > kJumpSemitones && pick > kWeakPick) {
            const bool confirmed = jumpPending && std::abs(12.0 * std::log2(f0 / jumpCandidate)) < kJumpConfirmSemitones;
            if (!confirmed) {
                jumpCandidate = f0;
                jumpPending = true;
                lastAnalysis = {PitchAnalysis::Outcome::Held, f0, pick};
                return lastAnalysis;
            }
        }
    }
    jumpPending = false;

    // Accept.
    lastFreq = f0;
    period = std::max(std::min(fs / f0, static_cast<double>(maxLag)), static_cast<double>(minLag));
    const double p = 69.0 + 12.0 * std::log2(f0 / 440.0);
    const int sung = static_cast<int>(std::lround(p));

    const int best = snapToScale(p, key, scale, wasVoiced, targetNote);
    // A new note glides with the slightly longer time constant.
    coefNow = wasVoiced && best != targetNote ? coefNoteChange : coefSpeed;

    targetNote = best;
    voiced = true;
    correction = std::clamp(best - p, -kMaxCorrection, kMaxCorrection);
    meterNote = static_cast<float>(best);
    meterCents = static_cast<float>((p - best) * 100.0);
    meterShift = static_cast<float>(correction);

    // Key histogram: the sung pitch class (not the target), weighted by how
    // clear the pick was; only notes sung near a semitone count.
    if (levelDb > kSilenceDb && std::abs(p - std::round(p)) < 0.35) {
        for (double& bin : pitchClassHist) bin *= histDecay;
        pitchClassHist[positiveMod12(sung)] += std::max(0.0, 1.0 - 4.0 * pick);
        voicedSeconds = std::min(voicedSeconds + hop / fs, 1000000.0);
    }

    lastAnalysis = {PitchAnalysis::Outcome::Accepted, f0, pick};
    return lastAnalysis;
}

}  // namespace qm
