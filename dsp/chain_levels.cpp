/*
 * Fills a table of function pointers, starting from scalar loops that work on any processor and
 * overwriting entries as the vector level allows.
 */
#include "dsp/chain_levels.h"

#include <cmath>

namespace qm {

namespace {

constexpr double kLn10Over20 = 2.302585092994046 / 20.0;

void levelsDbPortable(const double* v, double* db, int n) {
    // Zero gives 20 * log10(1e-20) = -400 dB, not minus infinity; v and db may be the same array.
    for (int i = 0; i < n; ++i) db[i] = 20.0 * std::log10(v[i] + 1e-20);
}

void gainsFromDbPortable(const double* db, double* gain, int n) {
    for (int i = 0; i < n; ++i) gain[i] = std::exp(db[i] * kLn10Over20);
}

}  // namespace

ChainLevelKernels chainLevelKernels(simd::Level level) {
    ChainLevelKernels k;
    k.level = level;
    k.levelsDb = levelsDbPortable;
    k.gainsFromDb = gainsFromDbPortable;
#if QM_SIMD_X86
    if (level >= simd::Level::Avx2) {
        k.levelsDb = chain_levels_avx2::levelsDb;
        k.gainsFromDb = chain_levels_avx2::gainsFromDb;
    }
    // Must follow the AVX2 test, which this level also passes, so the wider kernels win.
    if (level >= simd::Level::Avx512) {
        k.levelsDb = chain_levels_avx512::levelsDb;
        k.gainsFromDb = chain_levels_avx512::gainsFromDb;
        k.toneEq = chain_sections_avx512::toneEq;
    }
#else
    (void)level;
#endif
    return k;
}

}  // namespace qm
