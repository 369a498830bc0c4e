#include "engine/key_detect.h"

#include <algorithm>
#include <cmath>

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

// Pearson correlations of the centred histogram d with a profile, for every
// tonic: r[t] reads d from t upwards. Each tonic's sums run over k = 0..11 in
// that order, as a lone tonic's would, so every score keeps its rounding;
// the twelve tonics side by side make twelve independent chains instead of
// one. The 1e-12 floor keeps a flat histogram at 0 instead of 0/0.
void correlations(const double d[12], const double profile[12], double profileMean, double r[12]) {
    double twice[24];
    std::copy(d, d + 12, twice);
    std::copy(d, d + 12, twice + 12);
    double a[12] = {}, dd[12] = {};
    double pp = 0.0;
    for (int k = 0; k < 12; ++k) {
        const double p = profile[k] - profileMean;
        pp += p * p;
        for (int t = 0; t < 12; ++t) {
            const double x = twice[t + k];
            a[t] += p * x;
            dd[t] += x * x;
        }
    }
    for (int t = 0; t < 12; ++t) r[t] = a[t] / std::sqrt(std::max(pp * dd[t], 1e-12));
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
    correlations(d, kMaj, kMajMean, r);
    correlations(d, kMin, kMinMean, r + 12);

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
