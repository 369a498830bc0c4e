// The glue's band splits for a block with AVX2: the four-wide kernel of
// dsp/glue_splits_block.h.
#include "dsp/glue_splits.h"

#if QM_SIMD_X86

// Separate multiplies and adds, rounded as in the one-sample split.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#define QM_SPLIT_TARGET __attribute__((target("avx2")))
#define QM_SPLIT_INLINE __attribute__((target("avx2"), always_inline))

#include "dsp/glue_splits_block.h"

namespace hsg {

QM_SPLIT_TARGET void glueSplitBlockAvx2(const GlueSplitCoefs& k, GlueSplitState& s, const double* pairs, int n,
                                double (*audio)[kGlueBands][2], double (*detect)[kGlueBands][2],
                                double (*sat)[kGlueBands][2]) {
    splitBlock(k, s, pairs, n, audio, detect, sat);
}

}  // namespace hsg

#endif  // QM_SIMD_X86
