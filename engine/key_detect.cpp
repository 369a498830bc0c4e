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

// A major key and the minor key a minor third below it share their notes, so
// they always score alike; that pair must not count as ambiguity.
int relativeKey(int index) {
    return index < 12 ? 12 + (index + 9) % 12 : (index - 12 + 3) % 12;
}

}  // namespace

int qmDetectKey(const double pitchClassHist[12], double voicedSeconds, float& progress) {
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
    double r[24];
    correlations(d, r);

    int best = 0;  // ties keep the lower index: major before minor, C before C#
    for (int i = 1; i < 24; ++i) {
        if (r[i] > r[best]) best = i;
    }
    const int relative = relativeKey(best);
    double second = -1.0;
    for (int i = 0; i < 24; ++i) {
        if (i != best && i != relative) second = std::max(second, r[i]);
    }

    if (r[best] - second < kMinLead || r[best] < kMinScore) return 0;
    return best + 1;
}
