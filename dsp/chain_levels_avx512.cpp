// The chain's level conversions eight values at a time with AVX-512: the
// eight-wide log10 and exp (simd_math_avx512.h), each value bit for bit as
// the AVX2 pair gives it, at twice the width. A short tail goes through
// the same code in masked lanes. The pragma keeps the compiler from fusing
// a multiply into an add where the four-wide code does not.
#include "dsp/chain_levels.h"

#if QM_SIMD_X86

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "dsp/simd_math_avx512.h"

#define QM_AVX512 __attribute__((target(QM_AVX512_MATH_TARGET)))
#define QM_AVX512_INLINE inline __attribute__((target(QM_AVX512_MATH_TARGET), always_inline))

namespace qm::chain_levels_avx512 {

namespace {

namespace vm = qm::simd::avx512;

constexpr double kLn10Over20 = 2.302585092994046 / 20.0;

struct ToDb {
    static constexpr double kFill = 1.0;  // the lanes past a short tail
    QM_AVX512_INLINE __m512d operator()(__m512d v) const {
        return _mm512_mul_pd(_mm512_set1_pd(20.0), vm::log10(_mm512_add_pd(v, _mm512_set1_pd(1e-20))));
    }
};

struct FromDb {
    static constexpr double kFill = 0.0;
    QM_AVX512_INLINE __m512d operator()(__m512d db) const {
        return vm::exp(_mm512_mul_pd(db, _mm512_set1_pd(kLn10Over20)));
    }
};

template <typename F>
QM_AVX512_INLINE void eightAtATime(const double* in, double* out, int n) {
    const F f;
    int i = 0;
    for (; i + 8 <= n; i += 8) _mm512_storeu_pd(out + i, f(_mm512_loadu_pd(in + i)));
    if (i < n) {
        const __mmask8 tail = static_cast<__mmask8>((1u << (n - i)) - 1u);
        const __m512d v = _mm512_mask_loadu_pd(_mm512_set1_pd(F::kFill), tail, in + i);
        _mm512_mask_storeu_pd(out + i, tail, f(v));
    }
}

}  // namespace

QM_AVX512 void levelsDb(const double* v, double* db, int n) { eightAtATime<ToDb>(v, db, n); }

QM_AVX512 void gainsFromDb(const double* db, double* gain, int n) { eightAtATime<FromDb>(db, gain, n); }

}  // namespace qm::chain_levels_avx512

#endif  // QM_SIMD_X86
