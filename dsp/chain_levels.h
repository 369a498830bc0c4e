// qm::ChainLevelKernels: the chain's level conversions for a chunk of samples
// at a time: dB figures of detector levels, 20·log10(v + 1e-20), and linear
// gains of dB values, 10^(dB/20); the tone EQ's section cascade over a run;
// and the vector level the chain's own compiled runs follow.
//
// Life cycle: `chainLevelKernels` picks the kernels once, in the chain's
// prepare, for the processor's vector level; the functions have no state of
// their own, never allocate and never fail. The portable pair is the
// library's log10 and exp, one value after another: the chain's reference.
// The AVX2 pair takes four values at a time with the vector log10 and exp,
// within a few units in the last place of the library (below 1e-15
// relative); the AVX-512 pair takes eight at a time and gives the AVX2
// pair's results bit for bit. The cascade exists only with AVX-512 (null
// elsewhere: the chain runs its own section code) and gives its results bit
// for bit.
#pragma once

#include "dsp/simd_dispatch.h"

namespace qm {

struct BQ;

struct ChainLevelKernels {
    // The level these were chosen for: the chain's own runs compiled for a
    // vector level follow it.
    simd::Level level = simd::Level::Portable;
    void (*levelsDb)(const double* v, double* db, int n) = nullptr;        // 20·log10(v + 1e-20), v >= 0
    void (*gainsFromDb)(const double* db, double* gain, int n) = nullptr;  // exp(db · ln10 / 20)
    // The tone EQ's four sections over n pairs in place, the output times
    // trim; the energies after section 1 and section 2 added to the sums.
    void (*toneEq)(BQ* eq, double trim, double* pairs, int n, double* energyHp, double* energyShelf) = nullptr;
};

ChainLevelKernels chainLevelKernels(simd::Level level);

namespace chain_levels_avx2 {
// Defined only where AVX2 kernels are compiled (QM_SIMD_X86).
void levelsDb(const double* v, double* db, int n);
void gainsFromDb(const double* db, double* gain, int n);
}  // namespace chain_levels_avx2

namespace chain_levels_avx512 {
// Defined only where AVX-512 kernels are compiled (QM_SIMD_X86).
void levelsDb(const double* v, double* db, int n);
void gainsFromDb(const double* db, double* gain, int n);
}  // namespace chain_levels_avx512

namespace chain_sections_avx512 {
// Defined only where AVX-512 kernels are compiled (QM_SIMD_X86).
void toneEq(BQ* eq, double trim, double* pairs, int n, double* energyHp, double* energyShelf);
}  // namespace chain_sections_avx512

}  // namespace qm
