// The level laws the chain's dynamics stages share: dB figures, gains of dB
// values, the peak of a pair, one-pole coefficients and the soft-knee law.
//
// Header-only, no state: pure inline functions for chain_process.cpp and
// chain_gate_duck.cpp. Conventions: dB(v) = 20 log10(v + 1e-20); a time
// constant T (s) becomes c = exp(-1 / (T * rate)) (T is the 1/e time).
#pragma once

#include <algorithm>
#include <cmath>

namespace qm::chain_laws {

inline constexpr double kLn10Over20 = 2.302585092994046 / 20.0;

inline double dB(double v) { return 20.0 * std::log10(v + 1e-20); }
inline double fromDb(double db) { return std::exp(db * kLn10Over20); }
// fromDb without the exponential where it is exactly 1: below 2^-54 the
// library's exp(y) returns 1 + y, which rounds to 1.
inline double fromDbNearZero(double db) { return std::abs(db) < 1e-17 ? 1.0 : fromDb(db); }
inline double peakOf(const double* x) { return std::max(std::abs(x[0]), std::abs(x[1])); }
inline double coef(double seconds, double rate) { return std::exp(-1.0 / (seconds * rate)); }

// Soft-knee downward law shared by the compressor and the de-esser: o is the
// overshoot over the threshold, k the knee half-width, s the slope.
inline double kneeGainDb(double o, double k, double s) {
    if (o < -k) return 0.0;
    if (o < k) return -s * (o + k) * (o + k) / (4.0 * k);
    return -s * o;
}

// Relative margin around a level threshold in the linear domain: a detector
// this far from the threshold's linear level is on the same side of it in
// dB, whatever the last-place rounding of the logarithm (1e-9 relative is
// 8.7e-9 dB, millions of times that rounding).
inline constexpr double kEdgeMargin = 1e-9;

}  // namespace qm::chain_laws
