// The chain's level conversions four values at a time with AVX2 and FMA; a
// short tail goes through the same vector code in a padded register, so
// every value of a chunk is converted alike.
#include "dsp/chain_levels.h"

#if QM_SIMD_X86

#include <immintrin.h>

#include "dsp/simd_math_avx2.h"

#define QM_AVX2 __attribute__((target("avx2,fma")))

namespace qm::chain_levels_avx2 {

namespace {

namespace vm = qm::simd::avx2;

constexpr double kLn10Over20 = 2.302585092994046 / 20.0;

struct ToDb {
    static constexpr double kFill = 1.0;  // padding of a short tail
    QM_AVX2 __m256d operator()(__m256d v) const {
        return _mm256_mul_pd(_mm256_set1_pd(20.0), vm::log10(_mm256_add_pd(v, _mm256_set1_pd(1e-20))));
    }
};

struct FromDb {
    static constexpr double kFill = 0.0;
    QM_AVX2 __m256d operator()(__m256d db) const { return vm::exp(_mm256_mul_pd(db, _mm256_set1_pd(kLn10Over20))); }
};

// Runs f over n values, four at a time; the last one to three through a
// padded register.
template <typename F>
QM_AVX2 inline void fourAtATime(const double* in, double* out, int n) {
    const F f;
    int i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, f(_mm256_loadu_pd(in + i)));
    if (i < n) {
        alignas(32) double tail[4] = {F::kFill, F::kFill, F::kFill, F::kFill};
        for (int j = 0; i + j < n; ++j) tail[j] = in[i + j];
        _mm256_store_pd(tail, f(_mm256_load_pd(tail)));
        for (int j = 0; i + j < n; ++j) out[i + j] = tail[j];
    }
}

}  // namespace

QM_AVX2 void levelsDb(const double* v, double* db, int n) { fourAtATime<ToDb>(v, db, n); }

QM_AVX2 void gainsFromDb(const double* db, double* gain, int n) { fourAtATime<FromDb>(db, gain, n); }

}  // namespace qm::chain_levels_avx2

#endif  // QM_SIMD_X86
