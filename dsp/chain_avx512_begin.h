// Opens a stretch of a chain run file compiled with AVX-512 encodings, up
// to dsp/chain_avx512_end.h: every function defined in between gets the
// AVX-512 target (three-operand instructions, 32 vector registers) with no
// fusing of a multiply into an add, so a run body compiled there does
// exactly the baseline operations and gives the same bits. Include the
// body's own headers before this one, so that no shared inline function is
// compiled for AVX-512; include only inside `#if QM_SIMD_X86`.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma,avx512f,avx512vl,avx512dq"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512vl,avx512dq")
#pragma GCC optimize("fp-contract=off")
#endif
