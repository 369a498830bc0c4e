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

// The same series in the shift itself: coefficient n divided by 12^n, so
// that no division by 12 precedes the polynomial.
struct ShiftSeries {
    double c[12];
    constexpr ShiftSeries() : c{} {
        double scale = 1.0;
        for (int n = 0; n < 12; ++n, scale *= 12.0) c[n] = kExp2Taylor[n] / scale;
    }
};
constexpr ShiftSeries kSeries;

constexpr double kUnityShift = 1e-4;  // semitones: below this the ratio is exactly 1

// kChains vectors of Lanes values at once: the chains are independent, so
// their multiply-add latencies overlap. Every lane does exactly the scalar
// operations of pitchRatio, in the same order. Works through pointers so
// that no vector crosses a function boundary.
template <int Lanes, int kChains>
__attribute__((always_inline)) inline void ratioChunk(const double* s, double* out) {
    typedef double V __attribute__((vector_size(8 * Lanes)));
    V x[kChains], r[kChains];
    for (int c = 0; c < kChains; ++c) {
        __builtin_memcpy(&x[c], s + Lanes * c, sizeof(V));
        r[c] = x[c] * kSeries.c[11] + kSeries.c[10];
    }
    for (int n = 9; n >= 0; --n)
        for (int c = 0; c < kChains; ++c) r[c] = r[c] * x[c] + kSeries.c[n];
    for (int c = 0; c < kChains; ++c) __builtin_memcpy(out + Lanes * c, &r[c], sizeof(V));
    for (int i = 0; i < Lanes * kChains; ++i)
        if (std::abs(s[i]) <= kUnityShift) out[i] = 1.0;
}

template <int Lanes, int kChains>
__attribute__((always_inline)) inline void ratioRun(const double* semitones, double* ratios, int n) {
    constexpr int kChunk = Lanes * kChains;
    int i = 0;
    for (; i + kChunk <= n; i += kChunk) ratioChunk<Lanes, kChains>(semitones + i, ratios + i);
    if (i == n) return;
    // The rest through one more chunk, padded with zero shifts.
    double rest[kChunk] = {}, restRatios[kChunk];
    for (int j = i; j < n; ++j) rest[j - i] = semitones[j];
    ratioChunk<Lanes, kChains>(rest, restRatios);
    for (int j = i; j < n; ++j) ratios[j] = restRatios[j - i];
}

}  // namespace

double pitchRatio(double semitones) {
    if (std::abs(semitones) <= kUnityShift) return 1.0;
    double r = semitones * kSeries.c[11] + kSeries.c[10];
    for (int n = 9; n >= 0; --n) r = r * semitones + kSeries.c[n];
    return r;
}

// Eight SSE2 pairs: half the sixteen vector registers hold the shifts.
void pitchRatios(const double* semitones, double* ratios, int n) { ratioRun<2, 8>(semitones, ratios, n); }

#if QM_SIMD_X86
__attribute__((target("avx2"))) void pitchRatiosAvx2(const double* semitones, double* ratios, int n) {
    ratioRun<4, 8>(semitones, ratios, n);
}

__attribute__((target("avx512f"))) void pitchRatiosAvx512(const double* semitones, double* ratios, int n) {
    ratioRun<8, 8>(semitones, ratios, n);
}
#endif

PitchRatioKernel pitchRatioKernel(simd::Level level) {
#if QM_SIMD_X86
    if (level >= simd::Level::Avx512) return pitchRatiosAvx512;
    if (level >= simd::Level::Avx2) return pitchRatiosAvx2;
#endif
    (void)level;
    return pitchRatios;
}

}  // namespace qm
