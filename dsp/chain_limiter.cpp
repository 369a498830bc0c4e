// The true-peak lookahead limiter: the run over a stretch of samples is in
// chain_limiter_run.h, compiled here for baseline x86-64 and in
// chain_limiter_avx512.cpp with AVX-512 encodings; the processor's vector
// level, chosen in prepare, picks one.
#include "dsp/chain_limiter_run.h"

#include "dsp/chain.h"

namespace qm {

void Chain::runLimiter(double* pairs, int n, const BlockCoefs& k, BlockMax& m) {
#if QM_SIMD_X86
    if (levels.level >= simd::Level::Avx512) {
        chain_limiter::runAvx512(*this, pairs, n, k, m);
        return;
    }
#endif
    chain_limiter::run<0>(*this, pairs, n, k, m);
}

}  // namespace qm
