// Which vector instructions the signal path's hot kernels may use.
//
// Life cycle: the processor is examined once per process, on first use
// (thread-safe); components ask `activeLevel` in their `prepare` and keep the
// kernels they chose, so nothing is decided per sample. `capLevel` lowers the
// level for components prepared afterwards: tests compare the vector kernels
// with the portable ones, and a host may ask for the portable path.
#pragma once

// Kernels with AVX2 variants are compiled only where GCC-style target
// attributes reach x86-64 instructions; elsewhere only the portable path exists.
#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#define QM_SIMD_X86 1
#else
#define QM_SIMD_X86 0
#endif

namespace qm::simd {

// Ordered: a kernel written for one level serves every level above it, so
// components compare with >= (a component with no AVX-512 kernel uses its
// AVX2 one there).
enum class Level : int {
    Portable = 0,  // plain C++, the reference the vector kernels are tested against
    Avx2 = 1,      // AVX2 with FMA (x86-64 processors since about 2013-2015)
    Avx512 = 2,    // AVX2 and FMA plus AVX-512 F, BW, DQ, VL (server parts since 2017, some desktops)
};

// The best level this processor and its operating system support.
Level detectedLevel();

// The level a component prepared now should use: the detected one, or the
// cap if that is lower.
Level activeLevel();

// Caps `activeLevel` (Level::Avx512 removes the cap). Components already
// prepared keep their kernels until they are prepared again.
void capLevel(Level highest);

// "portable", "avx2" or "avx512", for benchmark labels and reports.
const char* levelName(Level level);

}  // namespace qm::simd
