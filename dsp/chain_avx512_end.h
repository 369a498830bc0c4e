// Closes the AVX-512 stretch that dsp/chain_avx512_begin.h opened.
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
