// The per-block loop of the vocal chain, in signal order: input gain, gate,
// pitch corrector, PUNCH compressor, tone EQ, de-esser, glue with its level
// trim, FX duck, hall reverb, lo-fi delay, true-peak limiter, output gain.
//
// In normal running the block goes through in chunks of up to kChunk
// samples, one stage (or group of small stages) over the whole chunk before
// the next: each stage's rings and state stay in the cache while it runs, and
// a stage's work on one sample can overlap the next sample's. Every stage
// still sees exactly the samples, in the order, that a sample-by-sample loop
// gives it, so the output is the same bit for bit. The stage-solo switch is
// read at the start of every chunk (nothing in the render writes it, so a
// chunk sees one value throughout), and solo samples run one at a time.
#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/chain.h"
#include "dsp/simd_dispatch.h"

#if QM_SIMD_X86
#include <immintrin.h>
#endif

namespace qm {

namespace {

constexpr int kChunk = 64;  // samples per stage pass: 4 kB of buffers on the stack
static_assert(kChunk <= Chain::kLimiterRun);

// A non-finite input sample (NaN or infinity, which upstream plug-ins do
// produce) would poison every filter, the reverb and the delay for good; it
// is replaced by silence, so one bad sample costs one sample.
inline double finiteOrZero(float v) { return std::isfinite(v) ? static_cast<double>(v) : 0.0; }

// The chunk's input: both channels' floats as pairs of doubles times each
// sample's input gain, non-finite samples as silence. Two samples at a time
// in SSE2 registers where there are (every x86-64): the same conversions and
// products as the scalar tail. Two floats of a channel move as one 8-byte
// load or store (the integer moves, and the high-half store for the right
// channel), none of which asks more than float alignment of the channel's
// pointer, as the host's buffers and a chunk's start may have.
void loadChunk(const float* l, const float* r, const double* gain, double (*x)[2], int n) {
    int j = 0;
#if defined(__SSE2__)
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    for (; j + 2 <= n; j += 2) {
        const __m128 lv = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(l + j)));
        const __m128 rv = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + j)));
        __m128 v = _mm_unpacklo_ps(lv, rv);  // l0 r0 l1 r1
        // All exponent bits set: an infinity or a NaN, which becomes +0.
        const __m128i bits = _mm_and_si128(_mm_castps_si128(v), exponent);
        v = _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(bits, exponent)), v);
        const __m128d g = _mm_loadu_pd(gain + j);
        _mm_storeu_pd(x[j], _mm_mul_pd(_mm_unpacklo_pd(g, g), _mm_cvtps_pd(v)));
        _mm_storeu_pd(x[j + 1], _mm_mul_pd(_mm_unpackhi_pd(g, g), _mm_cvtps_pd(_mm_movehl_ps(v, v))));
    }
#endif
    for (; j < n; ++j) {
        x[j][0] = gain[j] * finiteOrZero(l[j]);
        x[j][1] = gain[j] * finiteOrZero(r[j]);
    }
}

// The output peaks: peak[c] is raised to the largest absolute sample stored
// into channel c, NaN samples passed over (they fail the comparison), as
// a > peak ? a : peak takes them one by one. The vector forms keep such a
// largest value per lane (maxps keeps its second operand, the lane's peak, when
// the first is a NaN), and a largest value is the same whichever lane found it.
inline void raisePeak(float& peak, float v) {
    const float a = std::fabs(v);
    if (a > peak) peak = a;
}

#if defined(__SSE2__)
inline __m128 absolute(__m128 v) { return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }

// Lanes 0, 1 of `lanes` into peak[0], lanes 2, 3 into peak[1]; every lane is
// +0 or more and no NaN.
inline void raisePeaks(float* peak, __m128 lanes) {
    const __m128 both = _mm_max_ps(lanes, _mm_shuffle_ps(lanes, lanes, _MM_SHUFFLE(2, 3, 0, 1)));
    const float left = _mm_cvtss_f32(both), right = _mm_cvtss_f32(_mm_movehl_ps(both, both));
    if (left > peak[0]) peak[0] = left;
    if (right > peak[1]) peak[1] = right;
}
#endif

// The chunk's output: each pair times its output gain, rounded to floats,
// and the output peaks raised.
void storeChunk(const double (*x)[2], const double* gain, float* l, float* r, int n, float* peak) {
    int j = 0;
#if defined(__SSE2__)
    if (n >= 2) {
        __m128 lanes = _mm_setzero_ps();  // left, left, right, right
        for (; j + 2 <= n; j += 2) {
            const __m128d g = _mm_loadu_pd(gain + j);
            const __m128 a = _mm_cvtpd_ps(_mm_mul_pd(_mm_loadu_pd(x[j]), _mm_unpacklo_pd(g, g)));
            const __m128 b = _mm_cvtpd_ps(_mm_mul_pd(_mm_loadu_pd(x[j + 1]), _mm_unpackhi_pd(g, g)));
            const __m128 lr = _mm_unpacklo_ps(a, b);  // l0 l1 r0 r1
            _mm_storel_epi64(reinterpret_cast<__m128i*>(l + j), _mm_castps_si128(lr));
            _mm_storeh_pi(reinterpret_cast<__m64*>(r + j), lr);
            lanes = _mm_max_ps(absolute(lr), lanes);
        }
        raisePeaks(peak, lanes);
    }
#endif
    for (; j < n; ++j) {
        l[j] = static_cast<float>(x[j][0] * gain[j]);
        r[j] = static_cast<float>(x[j][1] * gain[j]);
        raisePeak(peak[0], l[j]);
        raisePeak(peak[1], r[j]);
    }
}

// n steps of the smoothed gain v += (target - v) * a, each value into out.
// Near its target a step stops changing v (the move rounds away); from
// there on every step leaves it alone, so the rest of the run is v.
inline double smoothRun(double v, double target, double a, double* out, int n) {
    int j = 0;
    for (; j < n; ++j) {
        const double next = v + (target - v) * a;
        if (next == v) break;
        v = next;
        out[j] = v;
    }
#if defined(__SSE2__)
    const __m128d settled = _mm_set1_pd(v);
    for (; j + 4 <= n; j += 4) {
        _mm_storeu_pd(out + j, settled);
        _mm_storeu_pd(out + j + 2, settled);
    }
#endif
    for (; j < n; ++j) out[j] = v;
    return v;
}

// n steps of the smoothed gain as smoothRun takes them, but only the moving
// steps are written: out[0..returned count) holds them, and the rest of the
// run is the settled v.
inline int smoothMoving(double& v, double target, double a, double* out, int n) {
    int j = 0;
    for (; j < n; ++j) {
        const double next = v + (target - v) * a;
        if (next == v) break;
        v = next;
        out[j] = v;
    }
    return j;
}

#if QM_SIMD_X86
// All exponent bits set: an infinity or a NaN, which becomes +0.
__attribute__((target("avx2"))) inline __m128 finiteOnly(__m128 v, __m128i exponent) {
    const __m128i bits = _mm_and_si128(_mm_castps_si128(v), exponent);
    return _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(bits, exponent)), v);
}

// Four samples at a time in AVX2 registers: the same conversions and
// products as the scalar form. Returns how many samples it took.
__attribute__((target("avx2"))) int loadPairsAvx2(const float* l, const float* r, double gain, double* pairs, int n) {
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    const __m256d g = _mm256_set1_pd(gain);
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128 lv = finiteOnly(_mm_loadu_ps(l + j), exponent);
        const __m128 rv = finiteOnly(_mm_loadu_ps(r + j), exponent);
        _mm256_storeu_pd(pairs + 2 * j, _mm256_mul_pd(g, _mm256_cvtps_pd(_mm_unpacklo_ps(lv, rv))));
        _mm256_storeu_pd(pairs + 2 * j + 4, _mm256_mul_pd(g, _mm256_cvtps_pd(_mm_unpackhi_ps(lv, rv))));
    }
    return j;
}

__attribute__((target("avx2"))) int storePairsAvx2(const double* pairs, double gain, float* l, float* r, int n,
                                                    float* peak) {
    const __m256d g = _mm256_set1_pd(gain);
    int j = 0;
    if (n < 4) return j;
    // Each lane's largest absolute sample: a and b hold l, r, l, r.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 lanes = _mm_setzero_ps();
    for (; j + 4 <= n; j += 4) {
        const __m128 a = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(pairs + 2 * j), g));      // l0 r0 l1 r1
        const __m128 b = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(pairs + 2 * j + 4), g));  // l2 r2 l3 r3
        _mm_storeu_ps(l + j, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(r + j, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        lanes = _mm_max_ps(_mm_and_ps(a, magnitude), lanes);
        lanes = _mm_max_ps(_mm_and_ps(b, magnitude), lanes);
    }
    // l, r, l, r into l, l, r, r for the reduction.
    raisePeaks(peak, _mm_shuffle_ps(lanes, lanes, _MM_SHUFFLE(3, 1, 2, 0)));
    return j;
}
#endif

}  // namespace

void Chain::loadPairs(const float* l, const float* r, double gain, double* pairs, int n, bool wide) {
    int j = 0;
#if QM_SIMD_X86
    if (wide) j = loadPairsAvx2(l, r, gain, pairs, n);
#else
    (void)wide;
#endif
#if defined(__SSE2__)
    // Two at a time in SSE2 registers, as loadChunk takes them.
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    const __m128d g = _mm_set1_pd(gain);
    for (; j + 2 <= n; j += 2) {
        const __m128 lv = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(l + j)));
        const __m128 rv = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + j)));
        __m128 v = _mm_unpacklo_ps(lv, rv);  // l0 r0 l1 r1
        const __m128i bits = _mm_and_si128(_mm_castps_si128(v), exponent);
        v = _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(bits, exponent)), v);
        _mm_storeu_pd(pairs + 2 * j, _mm_mul_pd(g, _mm_cvtps_pd(v)));
        _mm_storeu_pd(pairs + 2 * j + 2, _mm_mul_pd(g, _mm_cvtps_pd(_mm_movehl_ps(v, v))));
    }
#endif
    for (; j < n; ++j) {
        pairs[2 * j] = gain * finiteOrZero(l[j]);
        pairs[2 * j + 1] = gain * finiteOrZero(r[j]);
    }
}

void Chain::storePairs(const double* pairs, double gain, float* l, float* r, int n, bool wide, float* peak) {
    int j = 0;
#if QM_SIMD_X86
    if (wide) j = storePairsAvx2(pairs, gain, l, r, n, peak);
#else
    (void)wide;
#endif
#if defined(__SSE2__)
    // Two at a time in SSE2 registers, as storeChunk takes them.
    if (j + 2 <= n) {
        const __m128d g = _mm_set1_pd(gain);
        __m128 lanes = _mm_setzero_ps();  // left, left, right, right
        for (; j + 2 <= n; j += 2) {
            const __m128 a = _mm_cvtpd_ps(_mm_mul_pd(_mm_loadu_pd(pairs + 2 * j), g));
            const __m128 b = _mm_cvtpd_ps(_mm_mul_pd(_mm_loadu_pd(pairs + 2 * j + 2), g));
            const __m128 lr = _mm_unpacklo_ps(a, b);  // l0 l1 r0 r1
            _mm_storel_epi64(reinterpret_cast<__m128i*>(l + j), _mm_castps_si128(lr));
            _mm_storeh_pi(reinterpret_cast<__m64*>(r + j), lr);
            lanes = _mm_max_ps(absolute(lr), lanes);
        }
        raisePeaks(peak, lanes);
    }
#endif
    for (; j < n; ++j) {
        l[j] = static_cast<float>(pairs[2 * j] * gain);
        r[j] = static_cast<float>(pairs[2 * j + 1] * gain);
        raisePeak(peak[0], l[j]);
        raisePeak(peak[1], r[j]);
    }
}

void Chain::process(float* const* channels, int frames) {
    const ChainSettings& s = settings;
    const BlockCoefs& k = blockCoefs();
    BlockMax m;
    m.limitGain = limitMeterGain;
    outPeak[0] = outPeak[1] = 0.0f;
    float* left = channels[0];
    float* right = channels[1];

    // The chunk's working pairs, and per sample the smoothed reverb mix,
    // delay mix and output gain, and the duck gain of the effects.
    alignas(16) double x[kChunk][2];
    double inMix[kChunk], reverbMix[kChunk], delayMix[kChunk], outMix[kChunk], duck[kChunk];
    const bool wide = levels.level >= simd::Level::Avx2;  // AVX2 conversions at the chunk's ends
    // The glue's smoothed on/off and amount after each sample, for its trim.
    double glueOn[kChunk], glueAmount[kChunk];

    auto smoothGains = [&] {
        inGain += (k.inTarget - inGain) * k.smooth;
        outGain += (k.outTarget - outGain) * k.smooth;
        reverbSend += (k.reverbTarget - reverbSend) * k.smooth;
        delaySend += (k.delayTarget - delaySend) * k.smooth;
    };

    int i = 0;
    while (i < frames) {
        const int solo = dbgOnly;
        if (solo != 0) {
            // Stage solo: one stage between the input and output gains.
            smoothGains();
            double y[2] = {inGain * finiteOrZero(left[i]), inGain * finiteOrZero(right[i])};
            switch (solo) {
                case 1: pitch.step(y, s.tuneOn, s.key, s.scale); break;
                case 2: runPunch(y, k, m); break;
                case 3: runToneEq(y); break;
                case 4: runDeess(y, k, m); break;
                case 5: hall.step(y, reverbSend, 1.0); break;
                case 6: lofi.step(y, delaySend, s.bpm, s.delaySync, 1.0); break;
                case 7: runLimiter(y, k, m); break;
                default: break;
            }
            left[i] = static_cast<float>(y[0] * outGain);
            right[i] = static_cast<float>(y[1] * outGain);
            raisePeak(outPeak[0], left[i]);
            raisePeak(outPeak[1], right[i]);
            ++i;
            continue;
        }

        const int n = std::min(kChunk, frames - i);  // this chunk
        float* inL = left + i;
        float* inR = right + i;

        // The input and output gains as their moving steps, then the
        // settled rest of the chunk at one gain.
        const int inMoving = smoothMoving(inGain, k.inTarget, k.smooth, inMix, n);
        const int outMoving = smoothMoving(outGain, k.outTarget, k.smooth, outMix, n);
        reverbSend = smoothRun(reverbSend, k.reverbTarget, k.smooth, reverbMix, n);
        delaySend = smoothRun(delaySend, k.delayTarget, k.smooth, delayMix, n);
        loadChunk(inL, inR, inMix, x, inMoving);
        loadPairs(inL + inMoving, inR + inMoving, inGain, &x[0][0] + 2 * inMoving, n - inMoving, wide);
        runGate(&x[0][0], n, k, m);
        pitch.process(&x[0][0], n, s.tuneOn, s.key, s.scale);
        runPunch(&x[0][0], n, k, m);
        runToneEq(&x[0][0], n);
        runDeess(&x[0][0], n, k, m);
        glue.process(&x[0][0], n, glueOn, glueAmount);
        runGlueTrim(&x[0][0], n, glueOn, glueAmount);
        runDuck(&x[0][0], n, k, m, duck);
        hall.process(&x[0][0], reverbMix, duck, n);
        lofi.process(&x[0][0], delayMix, s.bpm, s.delaySync, duck, n);
        runLimiter(&x[0][0], n, k, m);
        storeChunk(x, outMix, inL, inR, outMoving, outPeak);
        storePairs(&x[0][0] + 2 * outMoving, outGain, inL + outMoving, inR + outMoving, n - outMoving, wide,
                   outPeak);
        i += n;
    }
    endOfBlock(m);
}

}  // namespace qm
