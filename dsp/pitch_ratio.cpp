#include "dsp/pitch_ratio.h"

#include <cmath>

// A single value and a vector lane must round alike: no fused multiply-add.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace qm {

namespace {

// 2^x = e^(x ln 2) by its Taylor series to the 11th power: coefficient n is (ln 2)^n / n!. For |x| <= 0.25 (3 semitones) the first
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

// The polynomial by Estrin's scheme: pairs of terms, then pairs of pairs,
// so that a single value waits on four levels of multiply-adds instead of
// eleven. T is double or a vector of doubles; every lane does exactly the
// scalar operations, in the same order. (By reference: no vector crosses a
// function boundary by value.)
template <typename T>
__attribute__((always_inline)) inline void series(const T& x, T& r) {
    const auto& c = kSeries.c;
    const T x2 = x * x;
    const T x4 = x2 * x2;
    const T x8 = x4 * x4;
    const T p01 = x * c[1] + c[0], p23 = x * c[3] + c[2], p45 = x * c[5] + c[4];
    const T p67 = x * c[7] + c[6], p89 = x * c[9] + c[8], p1011 = x * c[11] + c[10];
    const T q0 = x2 * p23 + p01, q1 = x2 * p67 + p45, q2 = x2 * p1011 + p89;
    r = (x4 * q1 + q0) + x8 * q2;
}

// Vectors of two (SSE2), four (AVX2) and eight (AVX-512) doubles, and of
// their bit patterns (for the sign and the lane masks).
typedef double Double2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));
typedef double Double8 __attribute__((vector_size(64)));
typedef long long Bits2 __attribute__((vector_size(16)));
typedef long long Bits4 __attribute__((vector_size(32)));
typedef long long Bits8 __attribute__((vector_size(64)));
template <int Lanes>
struct Doubles;
template <>
struct Doubles<2> {
    using type = Double2;
    using bits = Bits2;
};
template <>
struct Doubles<4> {
    using type = Double4;
    using bits = Bits4;
};
template <>
struct Doubles<8> {
    using type = Double8;
    using bits = Bits8;
};

// kChains vectors of Lanes values at once, their chains independent.
template <int Lanes, int kChains>
__attribute__((always_inline)) inline void ratioChunk(const double* s, double* out) {
    using V = typename Doubles<Lanes>::type;
    using Bits = typename Doubles<Lanes>::bits;
    const Bits magnitude = Bits{} + 0x7fffffffffffffffLL;  // clears the sign bit
    const V unity = V{} + kUnityShift;
    const Bits one = (Bits)(V{} + 1.0);
    for (int c = 0; c < kChains; ++c) {
        V x;
        __builtin_memcpy(&x, s + Lanes * c, sizeof(V));
        V r;
        series(x, r);
        // |x| <= 1e-4 as a lane mask (false for a NaN, as the scalar test),
        // so the snap to exactly 1 is a blend instead of a branch per value.
        const Bits snap = (V)((Bits)x & magnitude) <= unity;
        const Bits blended = (one & snap) | ((Bits)r & ~snap);
        __builtin_memcpy(out + Lanes * c, &blended, sizeof(V));
    }
}

template <int Lanes, int kChains>
__attribute__((always_inline)) inline void ratioRun(const double* semitones, double* ratios, int n) {
    constexpr int kChunk = Lanes * kChains;
    int i = 0;
    for (; i + kChunk <= n; i += kChunk) ratioChunk<Lanes, kChains>(semitones + i, ratios + i);
    // The rest a vector at a time (their chains independent, so they still
    // overlap), then a last vector padded with zero shifts: a short run does
    // not pay for a whole chunk.
    for (; i + Lanes <= n; i += Lanes) ratioChunk<Lanes, 1>(semitones + i, ratios + i);
    if (i == n) return;
    double rest[Lanes] = {}, restRatios[Lanes];
    for (int j = i; j < n; ++j) rest[j - i] = semitones[j];
    ratioChunk<Lanes, 1>(rest, restRatios);
    for (int j = i; j < n; ++j) ratios[j] = restRatios[j - i];
}

}  // namespace

double pitchRatio(double semitones) {
    if (std::abs(semitones) <= kUnityShift) return 1.0;
    double r;
    series(semitones, r);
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
