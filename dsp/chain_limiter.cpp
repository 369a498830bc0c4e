// The true-peak lookahead limiter over a run of samples: the drive and the
// true-peak estimate of the whole run, its target gains, the sliding minimum
// and the gain motion sample by sample, then the lookahead line.
//
// Conventions: a time constant T (seconds) becomes the one-pole coefficient
// c = exp(-1 / (T * rate)); the meter reports attenuation as positive dB.
// Both channels always get the same gain.
#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/chain.h"
#include "dsp/chain_stereo.h"

namespace qm {

namespace {

// The limiter's target gain of each sample from its true-peak estimate:
// ceiling / peak where the peak with 0.052 dB of margin passes the ceiling,
// else 1. Two at a time in SSE2 registers where there are (every x86-64),
// the quotient taken for both and kept where it applies: the same values.
void limiterTargets(const double* peak, double ceiling, double* target, int n) {
    int t = 0;
#if defined(__SSE2__)
    const __m128d ceil2 = _mm_set1_pd(ceiling), margin = _mm_set1_pd(1.006), one = _mm_set1_pd(1.0);
    for (; t + 2 <= n; t += 2) {
        const __m128d p = _mm_mul_pd(_mm_loadu_pd(peak + t), margin);
        const __m128d over = _mm_cmpgt_pd(p, ceil2);
        const __m128d limited = _mm_div_pd(ceil2, p);
        _mm_storeu_pd(target + t, _mm_or_pd(_mm_and_pd(over, limited), _mm_andnot_pd(over, one)));
    }
#endif
    for (; t < n; ++t) {
        const double p = peak[t] * 1.006;
        target[t] = p > ceiling ? ceiling / p : 1.0;
    }
}

}  // namespace

void Chain::runLimiter(double* pairs, int n, const BlockCoefs& k, BlockMax& m) {
    // First the target gain of every sample of the run (they depend only on
    // the input), then the gain motion and the lookahead, sample by sample.
    double target[kLimiterRun];
    {
        // Each channel's driven samples in one run after the 15 before them
        // (oldest first), with the kernel's padding.
        double left[kTruePeakHistory + kLimiterRun + 3], right[kTruePeakHistory + kLimiterRun + 3];
        for (int j = 0; j < kTruePeakHistory; ++j) {
            left[kTruePeakHistory - 1 - j] = tpHist[0][j];
            right[kTruePeakHistory - 1 - j] = tpHist[1][j];
        }
        for (int t = 0; t < n; ++t) {
            const Stereo w0 = gatherStereo(pairs + 2 * t) * k.limDrive;
            storeStereo(pairs + 2 * t, w0);
            left[kTruePeakHistory + t] = w0[0];
            right[kTruePeakHistory + t] = w0[1];
        }
        for (int i = kTruePeakHistory + n; i < kTruePeakHistory + n + 3; ++i) left[i] = right[i] = 0.0;

        // True-peak estimate: the sample itself and three points between
        // the samples about 7.5 back, per channel.
        double peak[kLimiterRun];
        truePeak(tpTaps, left, right, n, peak);
        limiterTargets(peak, k.limCeil, target, n);
        for (int j = 0; j < 16; ++j) {  // the 16 newest, newest first
            tpHist[0][j] = left[kTruePeakHistory + n - 1 - j];
            tpHist[1][j] = right[kTruePeakHistory + n - 1 - j];
        }
    }

    // Sliding minimum of the targets over the last minWindow samples, as a
    // monotonic ring. The stamps wrap after 2^31 samples; their ages are
    // unsigned differences, correct across the wrap.
    const uint32_t ringMask = static_cast<uint32_t>(minCap - 1);
    const auto window = static_cast<uint32_t>(minWindow);
    double* ringGain = minGain.data();
    int32_t* ringStamp = minStamp.data();
    auto head = static_cast<uint32_t>(minHead), tail = static_cast<uint32_t>(minTail);
    auto clock = static_cast<uint32_t>(minClock);
    double gainNow = limGain;
    double gain[kLimiterRun];  // the gain applied to each sample of the run
    double lowest = m.limitGain;
    for (int t = 0; t < n; ++t) {
        const uint32_t stamp = clock++;
        while (tail != head) {
            const uint32_t before = (tail - 1u) & ringMask;
            if (ringGain[before] < target[t]) break;
            tail = before;
        }
        ringGain[tail] = target[t];
        ringStamp[tail] = static_cast<int32_t>(stamp);
        tail = (tail + 1u) & ringMask;
        while (head != tail && stamp - static_cast<uint32_t>(ringStamp[head]) >= window) head = (head + 1u) & ringMask;
        const double minTarget = ringGain[head];

        // Falls at once to a new minimum, recovers along the release.
        const double c = gainNow > minTarget ? k.limAttack : k.limRelease;
        gainNow = gainNow * c + (1.0 - c) * minTarget;
        gain[t] = std::min(minTarget, gainNow);
        lowest = std::min(lowest, gain[t]);
    }
    minHead = static_cast<int32_t>(head);
    minTail = static_cast<int32_t>(tail);
    minClock = static_cast<int32_t>(clock);
    limGain = gainNow;
    // The dB figure falls as the gain rises, so only a new low can raise it.
    if (lowest < m.limitGain) {
        m.limitGain = lowest;
        m.limit = std::max(m.limit, static_cast<float>(-20.0 * std::log10(std::max(lowest, 1e-6))));
    }

    // The lookahead: each pair waits `lookahead` samples in the line, then
    // takes its gain and the clamp to the ceiling. Written before the read:
    // in low-latency mode a pair is read back the sample after it entered.
    double* lineLeft = lookaheadLine.left.data();
    double* lineRight = lookaheadLine.right.data();
    const int32_t lineMask = lookaheadLine.mask;
    const int32_t delay = lookahead;
    int32_t write = lookaheadLine.write;
    for (int t = 0; t < n; ++t) {
        double* x = pairs + 2 * t;
        write = (write + 1) & lineMask;
        lineLeft[write] = x[0];
        lineRight[write] = x[1];
        const int32_t read = (write - delay) & lineMask;
        x[0] = std::clamp(lineLeft[read] * gain[t], -k.limCeil, k.limCeil);
        x[1] = std::clamp(lineRight[read] * gain[t], -k.limCeil, k.limCeil);
    }
    lookaheadLine.write = write;
}

}  // namespace qm
