// The scores are compared with thresholds and with each other, so they are
// kept exactly as written: no fused multiply-adds.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "engine/key_detect.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The AVX-512 form is compiled where GCC-style target attributes reach x86-64
// instructions, and chosen at run time.
#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#define QM_KEY_WIDE 1
// GCC 12's AVX-512 headers fill unused inputs with a self-initialised
// "undefined" register, which -Wmaybe-uninitialized reports at every use.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#else
#define QM_KEY_WIDE 0
#endif

namespace {

// Krumhansl-Kessler probe-tone profiles: index 0 = tonic, then ascending
// semitones.
constexpr double kMaj[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr double kMin[12] = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
// Their arithmetic means, for centring.
constexpr double kMajMean = 3.4825;
constexpr double kMinMean = 3.709166666666667;

constexpr double kSecondsNeeded = 12.0;   // sung material before any suggestion
constexpr double kMinScore = 0.55;        // weakest correlation worth suggesting
constexpr double kMinLead = 0.05;         // lead over the best unrelated key
constexpr float kProgressFloor = 0.0001f;

// A profile less its mean, and the sum of its squares, formed in the order
// of k as the scores have always formed them (at compile time: the same
// roundings).
struct Centred {
    double p[12];
    double pp;
};

constexpr Centred centred(const double (&profile)[12], double mean) {
    Centred c{};
    for (int k = 0; k < 12; ++k) {
        c.p[k] = profile[k] - mean;
        c.pp += c.p[k] * c.p[k];
    }
    return c;
}

constexpr Centred kMajCentred = centred(kMaj, kMajMean);
constexpr Centred kMinCentred = centred(kMin, kMinMean);

// Pearson correlations of the centred histogram d with both profiles, for
// every tonic: r[t] (major) and r[12 + t] (minor) read d from t upwards. Each
// tonic's sums run over k = 0..11 in that order, as a lone tonic's would, so
// every score keeps its rounding; the tonics side by side make independent
// chains instead of one, and the histogram's sum of squares, the same for
// both profiles, is formed once. The 1e-12 floor keeps a flat histogram at 0
// instead of 0/0.
void correlations(const double d[12], double r[24]) {
    double twice[24];
    std::copy(d, d + 12, twice);
    std::copy(d, d + 12, twice + 12);
    const Centred& maj = kMajCentred;
    const Centred& min = kMinCentred;
#if defined(__SSE2__)
    // Four tonics at a time, two to a register: the same products and sums
    // as the scalar form, lane by lane; the square root and the quotient are
    // correctly rounded either way.
    const __m128d floor = _mm_set1_pd(1e-12);
    const __m128d ppMaj = _mm_set1_pd(maj.pp), ppMin = _mm_set1_pd(min.pp);
    for (int t = 0; t < 12; t += 4) {
        __m128d aMaj0 = _mm_setzero_pd(), aMaj1 = _mm_setzero_pd();
        __m128d aMin0 = _mm_setzero_pd(), aMin1 = _mm_setzero_pd();
        __m128d dd0 = _mm_setzero_pd(), dd1 = _mm_setzero_pd();
        for (int k = 0; k < 12; ++k) {
            const __m128d x0 = _mm_loadu_pd(twice + t + k), x1 = _mm_loadu_pd(twice + t + k + 2);
            const __m128d pMaj = _mm_set1_pd(maj.p[k]), pMin = _mm_set1_pd(min.p[k]);
            aMaj0 = _mm_add_pd(aMaj0, _mm_mul_pd(pMaj, x0));
            aMaj1 = _mm_add_pd(aMaj1, _mm_mul_pd(pMaj, x1));
            aMin0 = _mm_add_pd(aMin0, _mm_mul_pd(pMin, x0));
            aMin1 = _mm_add_pd(aMin1, _mm_mul_pd(pMin, x1));
            dd0 = _mm_add_pd(dd0, _mm_mul_pd(x0, x0));
            dd1 = _mm_add_pd(dd1, _mm_mul_pd(x1, x1));
        }
        // max(floor, v) is std::max(v, floor): v unless v < floor.
        _mm_storeu_pd(r + t, _mm_div_pd(aMaj0, _mm_sqrt_pd(_mm_max_pd(floor, _mm_mul_pd(ppMaj, dd0)))));
        _mm_storeu_pd(r + t + 2, _mm_div_pd(aMaj1, _mm_sqrt_pd(_mm_max_pd(floor, _mm_mul_pd(ppMaj, dd1)))));
        _mm_storeu_pd(r + 12 + t, _mm_div_pd(aMin0, _mm_sqrt_pd(_mm_max_pd(floor, _mm_mul_pd(ppMin, dd0)))));
        _mm_storeu_pd(r + 14 + t, _mm_div_pd(aMin1, _mm_sqrt_pd(_mm_max_pd(floor, _mm_mul_pd(ppMin, dd1)))));
    }
#else
    double aMaj[12] = {}, aMin[12] = {}, dd[12] = {};
    for (int k = 0; k < 12; ++k) {
        for (int t = 0; t < 12; ++t) {
            const double x = twice[t + k];
            aMaj[t] += maj.p[k] * x;
            aMin[t] += min.p[k] * x;
            dd[t] += x * x;
        }
    }
    for (int t = 0; t < 12; ++t) {
        r[t] = aMaj[t] / std::sqrt(std::max(maj.pp * dd[t], 1e-12));
        r[12 + t] = aMin[t] / std::sqrt(std::max(min.pp * dd[t], 1e-12));
    }
#endif
}

#if QM_KEY_WIDE
// Per k, the profile values of the mixed register: lanes 0..3 the major
// profile's (tonics 8..11), lanes 4..7 the minor's.
struct MixedProfiles {
    double p[12][8];
    double pp[8];
};

constexpr MixedProfiles mixedProfiles() {
    MixedProfiles m{};
    for (int lane = 0; lane < 8; ++lane) {
        const Centred& c = lane < 4 ? kMajCentred : kMinCentred;
        for (int k = 0; k < 12; ++k) m.p[k][lane] = c.p[k];
        m.pp[lane] = c.pp;
    }
    return m;
}

alignas(64) constexpr MixedProfiles kMixed = mixedProfiles();

// The same correlations eight tonics to a register: tonics 0..7 of each
// profile in one register each, tonics 8..11 of both side by side in a third.
// Lane by lane the same products, sums, roots and quotients as the baseline
// form.
__attribute__((target("avx512f"))) void correlationsAvx512(const double d[12], double r[24]) {
    double twice[24];
    std::copy(d, d + 12, twice);
    std::copy(d, d + 12, twice + 12);
    __m512d aMaj = _mm512_setzero_pd(), aMin = _mm512_setzero_pd(), aMix = _mm512_setzero_pd();
    __m512d dd8 = _mm512_setzero_pd(), dd4 = _mm512_setzero_pd();
    for (int k = 0; k < 12; ++k) {
        const __m512d x8 = _mm512_loadu_pd(twice + k);                         // tonics 0..7
        const __m512d x4 = _mm512_broadcast_f64x4(_mm256_loadu_pd(twice + 8 + k));  // tonics 8..11, twice
        aMaj = _mm512_add_pd(aMaj, _mm512_mul_pd(_mm512_set1_pd(kMajCentred.p[k]), x8));
        aMin = _mm512_add_pd(aMin, _mm512_mul_pd(_mm512_set1_pd(kMinCentred.p[k]), x8));
        aMix = _mm512_add_pd(aMix, _mm512_mul_pd(_mm512_load_pd(kMixed.p[k]), x4));
        dd8 = _mm512_add_pd(dd8, _mm512_mul_pd(x8, x8));
        dd4 = _mm512_add_pd(dd4, _mm512_mul_pd(x4, x4));
    }
    const __m512d floor = _mm512_set1_pd(1e-12);
    const __m512d sMaj =
        _mm512_div_pd(aMaj, _mm512_sqrt_pd(_mm512_max_pd(floor, _mm512_mul_pd(_mm512_set1_pd(kMajCentred.pp), dd8))));
    const __m512d sMin =
        _mm512_div_pd(aMin, _mm512_sqrt_pd(_mm512_max_pd(floor, _mm512_mul_pd(_mm512_set1_pd(kMinCentred.pp), dd8))));
    const __m512d sMix =
        _mm512_div_pd(aMix, _mm512_sqrt_pd(_mm512_max_pd(floor, _mm512_mul_pd(_mm512_load_pd(kMixed.pp), dd4))));
    _mm512_storeu_pd(r, sMaj);
    _mm512_storeu_pd(r + 12, sMin);
    _mm256_storeu_pd(r + 8, _mm512_castpd512_pd256(sMix));
    _mm256_storeu_pd(r + 20, _mm512_extractf64x4_pd(sMix, 1));
}

// Decided once, when the library loads: AVX-512 where the processor and the
// operating system have it.
const bool kWideScores = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
}();
#endif

#if defined(__SSE2__)
// Each score's index, as the doubles the choice compares lane by lane.
alignas(16) constexpr double kScoreIndex[24] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
#endif

// A major key and the minor key a minor third below it share their notes, so
// they always score alike; that pair must not count as ambiguity.
int relativeKey(int index) {
    return index < 12 ? 12 + (index + 9) % 12 : (index - 12 + 3) % 12;
}

}  // namespace

bool key_detect::wideScores() {
#if QM_KEY_WIDE
    return kWideScores;
#else
    return false;
#endif
}

int qmDetectKey(const double pitchClassHist[12], double voicedSeconds, float& progress) {
    double scores[24];
    return key_detect::detect(pitchClassHist, voicedSeconds, progress, scores, key_detect::wideScores());
}

int key_detect::detect(const double pitchClassHist[12], double voicedSeconds, float& progress, double r[24],
                       bool wide) {
    const float gathered = static_cast<float>(std::min(voicedSeconds / kSecondsNeeded, 1.0));
    progress = std::max(gathered, kProgressFloor);
    if (voicedSeconds < kSecondsNeeded) return 0;

    double sum = 0.0;
    for (int i = 0; i < 12; ++i) sum += pitchClassHist[i];
    if (sum <= 1e-9) return 0;
    const double mean = sum / 12.0;
    double d[12];
    for (int i = 0; i < 12; ++i) d[i] = pitchClassHist[i] - mean;

    // Scores 0..11: major keys C..B; 12..23: minor keys C..B.
#if QM_KEY_WIDE
    if (wide)
        correlationsAvx512(d, r);
    else
        correlations(d, r);
#else
    (void)wide;
    correlations(d, r);
#endif

    return choose(r);
}

int key_detect::choose(const double r[24]) {
    int best = 0;  // ties keep the lower index: major before minor, C before C#
    double second = -1.0;
#if defined(__SSE2__)
    // Twelve registers of two scores: the largest score by a tree of maxima
    // rather than a chain of 24 dependent steps, then the first score equal
    // to it, which is the one the chain keeps (zeros of either sign compare
    // equal, so the sign the tree kept does not matter). Only NaN scores,
    // which the chain passes over in its own way, take the chain.
    __m128d v[12];
    __m128d ordered = _mm_castsi128_pd(_mm_set1_epi32(-1));
#pragma GCC unroll 12
    for (int k = 0; k < 12; ++k) {
        v[k] = _mm_loadu_pd(r + 2 * k);
        ordered = _mm_and_pd(ordered, _mm_cmpord_pd(v[k], v[k]));
    }
    if (_mm_movemask_pd(ordered) == 3) {
        __m128d m[6];
        for (int k = 0; k < 6; ++k) m[k] = _mm_max_pd(v[2 * k], v[2 * k + 1]);
        m[0] = _mm_max_pd(_mm_max_pd(m[0], m[1]), _mm_max_pd(m[2], m[3]));
        m[0] = _mm_max_pd(m[0], _mm_max_pd(m[4], m[5]));
        const __m128d top = _mm_max_pd(m[0], _mm_unpackhi_pd(m[0], m[0]));
        const __m128d tops = _mm_unpacklo_pd(top, top);
        int equal = 0;  // bit i: score i equals the largest
#pragma GCC unroll 12
        for (int k = 0; k < 12; ++k) equal |= _mm_movemask_pd(_mm_cmpeq_pd(v[k], tops)) << (2 * k);
        best = __builtin_ctz(static_cast<unsigned>(equal));
        const int relative = relativeKey(best);
        // The runner-up: every other score into a maximum from -1, the best
        // and its relative as -1 (which leaves that maximum as it is).
        const __m128d floor = _mm_set1_pd(-1.0);
        __m128d runnerUp = floor;
        const __m128d bestAt = _mm_set1_pd(best), relativeAt = _mm_set1_pd(relative);
#pragma GCC unroll 12
        for (int k = 0; k < 12; ++k) {
            const __m128d at = _mm_load_pd(kScoreIndex + 2 * k);
            const __m128d left = _mm_or_pd(_mm_cmpeq_pd(at, bestAt), _mm_cmpeq_pd(at, relativeAt));
            runnerUp = _mm_max_pd(runnerUp, _mm_or_pd(_mm_andnot_pd(left, v[k]), _mm_and_pd(left, floor)));
        }
        second = _mm_cvtsd_f64(_mm_max_sd(runnerUp, _mm_unpackhi_pd(runnerUp, runnerUp)));
        return r[best] - second < kMinLead || r[best] < kMinScore ? 0 : best + 1;
    }
#endif
    double top = r[0];
    for (int i = 1; i < 24; ++i) {
        if (r[i] > top) {
            top = r[i];
            best = i;
        }
    }
    const int relative = relativeKey(best);
    for (int i = 0; i < 24; ++i) {
        if (i != best && i != relative) second = std::max(second, r[i]);
    }

    if (r[best] - second < kMinLead || r[best] < kMinScore) return 0;
    return best + 1;
}
