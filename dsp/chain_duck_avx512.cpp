// The FX duck's run compiled a second time with AVX-512 encodings (see
// dsp/chain_avx512_begin.h): the body of chain_duck_run.h, operation for
// operation the baseline code, so it gives the same bits.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif
#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/chain.h"
#include "dsp/chain_laws.h"
#include "dsp/simd_dispatch.h"

#if QM_SIMD_X86

#include "dsp/chain_avx512_begin.h"

#include "dsp/chain_duck_run.h"

namespace qm::chain_duck {

void runAvx512(Chain& ch, const double* pairs, int n, const Chain::BlockCoefs& k, Chain::BlockMax& m, double* gain) {
    run<1>(ch, pairs, n, k, m, gain);
}

}  // namespace qm::chain_duck

#include "dsp/chain_avx512_end.h"

#endif  // QM_SIMD_X86
