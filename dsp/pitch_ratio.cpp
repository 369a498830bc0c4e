#include "dsp/pitch_ratio.h"

#include <cmath>

// A single value and a vector lane must round alike: no fused multiply-add.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace qm {

namespace {

// 2^x = e^(x ln 2) by its Taylor series to the 11th power, in Horner form:
// coefficient n is (ln 2)^n / n!. For |x| <= 0.25 (3 semitones) the first
// term left out is below 2e-18 relative.
constexpr double kExp2Taylor[12] = {
    1.0,
    0.69314718055994530942,
    0.24022650695910071233,
    0.055504108664821579953,
    0.0096181291076284771620,
    0.0013333558146428443423,
    1.5403530393381609954e-4,
    1.5252733804059840280e-5,
    1.3215486790144309488e-6,
    1.0178086009239699727e-7,
    7.0549116208011233298e-9,
    4.4455382718708114975e-10,
};

constexpr double kUnityShift = 1e-4;  // semitones: below this the ratio is exactly 1

// Two values at once (one SSE2 register in the baseline build); every lane
// does exactly the scalar operations, in the same order.
typedef double Pair __attribute__((vector_size(16)));

template <typename T>
T horner(T x) {
    T r = x * kExp2Taylor[11] + kExp2Taylor[10];
    for (int i = 9; i >= 0; --i) r = r * x + kExp2Taylor[i];
    return r;
}

}  // namespace

double pitchRatio(double semitones) {
    if (std::abs(semitones) <= kUnityShift) return 1.0;
    return horner(semitones / 12.0);
}

void pitchRatios(const double* semitones, double* ratios, int n) {
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        Pair s;
        __builtin_memcpy(&s, semitones + i, sizeof s);
        const Pair r = horner(s / 12.0);
        for (int j = 0; j < 2; ++j) ratios[i + j] = std::abs(s[j]) <= kUnityShift ? 1.0 : r[j];
    }
    for (; i < n; ++i) ratios[i] = pitchRatio(semitones[i]);
}

}  // namespace qm
