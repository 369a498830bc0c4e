// The de-esser's run compiled a second time with AVX-512 encodings (see
// dsp/chain_avx512_begin.h): the body of chain_deess_run.h, operation for
// operation the baseline code, so it gives the same bits.
// clang marks a product and sum for fusing where it reads them, so the
// headers' inline laws are read with fusing off too.
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
#include <algorithm>
#include <cmath>

#include "dsp/chain.h"
#include "dsp/chain_laws.h"
#include "dsp/chain_stereo.h"
#include "dsp/simd_dispatch.h"

#if QM_SIMD_X86

#include "dsp/chain_avx512_begin.h"

#include "dsp/chain_deess_run.h"

namespace qm::chain_deess {

void runAvx512(Chain& ch, double* pairs, int n, const Chain::BlockCoefs& k, Chain::BlockMax& m) {
    run<1>(ch, pairs, n, k, m);
}

}  // namespace qm::chain_deess

#include "dsp/chain_avx512_end.h"

#endif  // QM_SIMD_X86
