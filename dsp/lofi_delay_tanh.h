// qm::tanhStereo: the hyperbolic tangent of both lanes of a Stereo at once,
// for the lo-fi delay's feedback saturator, within a few units in the last
// place of std::tanh (relative error below 1e-15), at the cost of about one
// library call for the pair.
//
// Header-only, no state. tanh|x| = e / (e + 2) with e = expm1(2|x|); the sign
// of x is put back at the end, so odd symmetry and -0 hold exactly. expm1
// works as the library's does: y = k·ln2 + r with |r| <= ln2/2 (Cody and
// Waite's two-part ln2), expm1(r) by its Taylor series to r^13 (the first
// term left out is below 1e-17 of the result), then 2^k·expm1(r) + (2^k - 1),
// which never subtracts nearly equal numbers. From |x| = 22 on, tanh rounds
// to 1. A NaN stays NaN.
#pragma once

#include <cstdint>
#include <cstring>

#include "dsp/chain_stereo.h"

namespace qm {

inline Stereo tanhStereo(Stereo x) {
    using Bits = int64_t __attribute__((vector_size(16)));
    auto bitsOf = [](Stereo v) {
        Bits b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    auto fromBits = [](Bits b) {
        Stereo v;
        std::memcpy(&v, &b, sizeof v);
        return v;
    };
    const Bits signMask = {INT64_MIN, INT64_MIN};
    const Stereo a = fromBits(bitsOf(x) & ~signMask);

    // y = 2|x|, held below 44 so that 2^k stays finite; |x| >= 22 is
    // replaced by 1 at the end anyway.
    Stereo y = a + a;
    y = y > 44.0 ? Stereo{44.0, 44.0} : y;

    // k = nearest integer to y / ln2, by the 1.5·2^52 rounding trick: the
    // low bits of `shifted` then hold k itself.
    constexpr double kRound = 6755399441055744.0;  // 1.5 · 2^52
    const Stereo shifted = y * 1.4426950408889634 + kRound;
    const Stereo k = shifted - kRound;
    const Stereo r = (y - k * 6.93147180369123816490e-01) - k * 1.90821492927058770002e-10;

    // expm1(r) = r + r^2 · (1/2! + r/3! + ... + r^11/13!), the bracket by
    // Estrin's scheme (pairs, then pairs of pairs) for a short dependency
    // chain.
    const Stereo r2 = r * r;
    const Stereo r4 = r2 * r2;
    const Stereo q0 = 0.5 + r * (1.0 / 6.0);
    const Stereo q1 = 1.0 / 24.0 + r * (1.0 / 120.0);
    const Stereo q2 = 1.0 / 720.0 + r * (1.0 / 5040.0);
    const Stereo q3 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
    const Stereo q4 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
    const Stereo q5 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
    const Stereo h = (q0 + r2 * q1) + r4 * ((q2 + r2 * q3) + r4 * (q4 + r2 * q5));
    const Stereo p = r + r2 * h;

    // 2^k from k's bits: (k + 1023) << 52.
    const Bits kInt = bitsOf(shifted) - bitsOf(both(kRound));
    const Stereo twoK = fromBits((kInt + 1023) << 52);
    const Stereo e = twoK * p + (twoK - 1.0);

    Stereo t = e / (e + 2.0);
    t = a >= 22.0 ? Stereo{1.0, 1.0} : t;
    return fromBits(bitsOf(t) | (bitsOf(x) & signMask));
}

}  // namespace qm
