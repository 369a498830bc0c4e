// The de-esser's run compiled a second time with AVX-512 encodings (see
// dsp/chain_avx512_begin.h): the body of chain_deess_run.h, operation for
// operation the baseline code, with the detector's first band-pass and the
// split high-pass stepped side by side in one register, so it gives the
// same bits.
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

#include <immintrin.h>

#include "dsp/chain_avx512_begin.h"

#include "dsp/chain_deess_run.h"

namespace qm::chain_deess {

namespace {

// The detector's first band-pass and the split high-pass take the same
// sample: they run side by side in one 256-bit register (the band-pass in
// the low 128-bit lane, the split in the high), the second band-pass on
// the first's output as before. Each lane does exactly StereoSection::step's
// operations in its order, so the results are the same bits, in two thirds
// of the instructions.
struct LaneFilters {
    explicit LaneFilters(const Chain& ch) : detect1(ch.deessDetect[1]) {
        const BQ& d0 = ch.deessDetect[0];
        const BQ& sp = ch.deessSplit;
        b0 = coefficient(d0.b0, sp.b0);
        b1 = coefficient(d0.b1, sp.b1);
        b2 = coefficient(d0.b2, sp.b2);
        a1 = coefficient(d0.a1, sp.a1);
        a2 = coefficient(d0.a2, sp.a2);
        z1 = _mm256_setr_m128d(_mm_loadu_pd(d0.z1), _mm_loadu_pd(sp.z1));
        z2 = _mm256_setr_m128d(_mm_loadu_pd(d0.z2), _mm_loadu_pd(sp.z2));
    }

    // (low, low, high, high).
    static __m256d coefficient(double low, double high) { return _mm256_setr_pd(low, low, high, high); }

    void next(Stereo in, Stereo& detected, Stereo& band) {
        const __m256d x = _mm256_setr_m128d(in, in);
        const __m256d y = _mm256_add_pd(_mm256_mul_pd(b0, x), z1);
        z1 = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(b1, x), _mm256_mul_pd(a1, y)), z2);
        z2 = _mm256_sub_pd(_mm256_mul_pd(b2, x), _mm256_mul_pd(a2, y));
        detected = detect1.step(_mm256_castpd256_pd128(y));
        band = _mm256_extractf128_pd(y, 1);
    }

    void save(Chain& ch) const {
        _mm_storeu_pd(ch.deessDetect[0].z1, _mm256_castpd256_pd128(z1));
        _mm_storeu_pd(ch.deessSplit.z1, _mm256_extractf128_pd(z1, 1));
        _mm_storeu_pd(ch.deessDetect[0].z2, _mm256_castpd256_pd128(z2));
        _mm_storeu_pd(ch.deessSplit.z2, _mm256_extractf128_pd(z2, 1));
        detect1.save(ch.deessDetect[1]);
    }

    __m256d b0, b1, b2, a1, a2;
    __m256d z1, z2;
    StereoSection detect1;
};

}  // namespace

void runAvx512(Chain& ch, double* pairs, int n, const Chain::BlockCoefs& k, Chain::BlockMax& m) {
    run<1, LaneFilters>(ch, pairs, n, k, m);
}

}  // namespace qm::chain_deess

#include "dsp/chain_avx512_end.h"

#endif  // QM_SIMD_X86
