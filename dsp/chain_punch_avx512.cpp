// The PUNCH compressor's run compiled with AVX-512 encodings: the body of
// chain_punch_run.h with three-operand instructions and 32 vector registers
// (fewer copies and spills), operation for operation the baseline code, so
// it gives the same bits. Everything the body uses is included before the
// target is switched, so that no shared inline function is compiled for
// AVX-512 here; the pragma keeps the compiler from fusing a multiply into
// an add, which the baseline instructions cannot do.
// clang marks a product and sum for fusing where it reads them, so the
// headers' inline laws must be read with fusing off too.
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/chain.h"
#include "dsp/chain_laws.h"
#include "dsp/simd_dispatch.h"

#if QM_SIMD_X86

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma,avx512f,avx512vl,avx512dq"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512vl,avx512dq")
#pragma GCC optimize("fp-contract=off")
#endif

#include "dsp/chain_punch_run.h"

namespace qm::chain_punch {

void runAvx512(Chain& ch, double* pairs, int n, const Chain::BlockCoefs& k, Chain::BlockMax& m) {
    run<1>(ch, pairs, n, k, m);
}

}  // namespace qm::chain_punch

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // QM_SIMD_X86
