// The tone EQ's four sections as a wavefront in one AVX-512 register: each
// section's stereo pair sits in its own 128-bit lane, and every step runs
// all four at once, each one sample behind the section that feeds it. The
// four sections one after another take four times the instructions of one
// step (about 40 a sample with SSE2), which bounds them more than their
// recurrences do; the wavefront takes one step's. The first and last three
// steps of a run leave the sections that have no sample yet (or no more)
// untouched, through a lane mask.
//
// Each lane does exactly BQ::step's operations in its order (mul, add, mul,
// sub, add, mul, sub) on the samples the portable code gives it, so the
// results are bit-identical; the pragma keeps the compiler from fusing the
// multiplies into the adds, which would round differently.
#include "dsp/chain_levels.h"

#if QM_SIMD_X86

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// GCC 12's AVX-512 headers fill unused inputs with a self-initialised
// "undefined" register, which -Wmaybe-uninitialized reports at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "dsp/biquad.h"

#define QM_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl")))

namespace qm::chain_sections_avx512 {

namespace {

// Four sections, one per 128-bit lane (left, right), coefficients repeated
// in both halves of their lane. The registers are built from the sections
// directly (no trip through a stack table, whose wide reloads would wait
// for every narrow store before them: a run's first step would wait too).
struct Wavefront {
    __m512d b0, b1, b2, a1, a2;
    __m512d z1, z2;

    QM_AVX512 explicit Wavefront(const BQ* eq) {
        b0 = coefficient(eq[0].b0, eq[1].b0, eq[2].b0, eq[3].b0);
        b1 = coefficient(eq[0].b1, eq[1].b1, eq[2].b1, eq[3].b1);
        b2 = coefficient(eq[0].b2, eq[1].b2, eq[2].b2, eq[3].b2);
        a1 = coefficient(eq[0].a1, eq[1].a1, eq[2].a1, eq[3].a1);
        a2 = coefficient(eq[0].a2, eq[1].a2, eq[2].a2, eq[3].a2);
        z1 = states(eq[0].z1, eq[1].z1, eq[2].z1, eq[3].z1);
        z2 = states(eq[0].z2, eq[1].z2, eq[2].z2, eq[3].z2);
    }

    // (c0, c0, c1, c1, c2, c2, c3, c3).
    QM_AVX512 static __m512d coefficient(double c0, double c1, double c2, double c3) {
        const __m512i doubled = _mm512_setr_epi64(0, 0, 1, 1, 2, 2, 3, 3);
        return _mm512_permutexvar_pd(doubled, _mm512_castpd256_pd512(_mm256_setr_pd(c0, c1, c2, c3)));
    }

    // The four stereo states side by side, each pair as it lies in its section.
    QM_AVX512 static __m512d states(const double* s0, const double* s1, const double* s2, const double* s3) {
        const __m256d low = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(s0)), _mm_loadu_pd(s1), 1);
        const __m256d high = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(s2)), _mm_loadu_pd(s3), 1);
        return _mm512_insertf64x4(_mm512_castpd256_pd512(low), high, 1);
    }

    // One step of every section in `active` (two mask bits per section);
    // the others keep their state. Returns each section's output.
    QM_AVX512 inline __m512d step(__m512d x, __mmask8 active) {
        const __m512d y = _mm512_add_pd(_mm512_mul_pd(b0, x), z1);
        const __m512d n1 = _mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(b1, x), _mm512_mul_pd(a1, y)), z2);
        const __m512d n2 = _mm512_sub_pd(_mm512_mul_pd(b2, x), _mm512_mul_pd(a2, y));
        if (active == 0xFF) {
            z1 = n1;
            z2 = n2;
        } else {
            z1 = _mm512_mask_mov_pd(z1, active, n1);
            z2 = _mm512_mask_mov_pd(z2, active, n2);
        }
        return y;
    }

    QM_AVX512 void save(BQ* eq) const {
        _mm_storeu_pd(eq[0].z1, _mm512_castpd512_pd128(z1));
        _mm_storeu_pd(eq[1].z1, _mm512_extractf64x2_pd(z1, 1));
        _mm_storeu_pd(eq[2].z1, _mm512_extractf64x2_pd(z1, 2));
        _mm_storeu_pd(eq[3].z1, _mm512_extractf64x2_pd(z1, 3));
        _mm_storeu_pd(eq[0].z2, _mm512_castpd512_pd128(z2));
        _mm_storeu_pd(eq[1].z2, _mm512_extractf64x2_pd(z2, 1));
        _mm_storeu_pd(eq[2].z2, _mm512_extractf64x2_pd(z2, 2));
        _mm_storeu_pd(eq[3].z2, _mm512_extractf64x2_pd(z2, 3));
    }
};

// The pair at p as two scalar loads: the stage before wrote it with two
// scalar stores, which one 16-byte load could not take from the store buffer
// (it would wait for both stores to reach the cache).
QM_AVX512 inline __m128d gatherPair(const double* p) { return _mm_loadh_pd(_mm_load_sd(p), p + 1); }

// The mask bits of the sections first .. last (inclusive).
inline unsigned lanes(int first, int last) { return ((1u << (2 * last + 2)) - 1u) & ~((1u << (2 * first)) - 1u); }

inline int atLeast0(int v) { return v < 0 ? 0 : v; }
inline int atMost(int v, int top) { return v > top ? top : v; }

}  // namespace

QM_AVX512 void toneEq(BQ* eq, double trim, double* pairs, int n, double* energyHp, double* energyShelf) {
    if (n <= 0) return;
    Wavefront w(eq);
    const __m128d trimV = _mm_set1_pd(trim);
    const __m512i squares = _mm512_setr_epi64(2, 4, 3, 5, 0, 0, 0, 0);  // [s2L, s3L, s2R, s3R]
    __m512d y = _mm512_setzero_pd();
    // (energyHp, energyShelf), summed left then right, sample by sample.
    __m128d e = _mm_setr_pd(*energyHp, *energyShelf);
    for (int j = 0; j < n + 3; ++j) {
        // Step j takes sample j into section 0 and section k's input from
        // section k - 1's output of step j - 1 (valignq moves each lane up
        // by one). In the first and last three steps some sections have no
        // sample: they keep their state, and the sums skip them.
        const bool edge = j < 3 || j >= n;
        const __m512d fresh = _mm512_broadcast_f64x2(gatherPair(pairs + 2 * atMost(j, n - 1)));
        const __m512d x =
            _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(y), _mm512_castpd_si512(fresh), 6));
        y = w.step(x, edge ? static_cast<__mmask8>(lanes(atLeast0(j - n + 1), atMost(j, 3))) : 0xFF);
        // The high-pass energy from section 1 (sample j - 1), the shelf's
        // from section 2 (sample j - 2).
        const __m512d sq = _mm512_permutexvar_pd(squares, _mm512_mul_pd(y, y));
        const __mmask8 sums =
            edge ? static_cast<__mmask8>((j >= 1 && j <= n ? 1u : 0u) | (j >= 2 && j <= n + 1 ? 2u : 0u)) : 0x3;
        e = _mm_mask_add_pd(e, sums, e, _mm512_castpd512_pd128(sq));
        e = _mm_mask_add_pd(e, sums, e, _mm512_extractf64x2_pd(sq, 1));
        if (j >= 3) _mm_storeu_pd(pairs + 2 * (j - 3), _mm_mul_pd(_mm512_extractf64x2_pd(y, 3), trimV));
    }
    *energyHp = _mm_cvtsd_f64(e);
    *energyShelf = _mm_cvtsd_f64(_mm_unpackhi_pd(e, e));
    w.save(eq);
}

}  // namespace qm::chain_sections_avx512

#endif  // QM_SIMD_X86
