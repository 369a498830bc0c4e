// The lo-fi delay's echo colour with AVX2: the four sections as a wavefront.
// Two 256-bit registers hold the four sections' stereo lanes, (hp, lpA) and
// (lpB, lpC); on step t section k works on sample t - k, its input being what
// section k - 1 gave on step t - 1, so the four recurrences run side by side
// instead of one after another. Each lane does exactly the operations of
// BQ::step in the same order (no fused multiply-add: the pragma keeps the
// compiler from contracting), so the result is bit-identical to the
// portable cascade.
#include "dsp/lofi_delay.h"

#if QM_SIMD_X86

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <immintrin.h>


#define QM_AVX2 __attribute__((target("avx2,fma")))
#define QM_AVX2_INLINE inline __attribute__((target("avx2,fma"), always_inline))

namespace qm {

namespace {

constexpr int kSections = 4;

// Coefficients and state of two sections, (left, right) of the first in the
// low half and of the second in the high half.
struct SectionPair {
    __m256d b0, b1, b2, a1, a2, z1, z2;

    QM_AVX2_INLINE void load(const BQ& lo, const BQ& hi) {
        b0 = _mm256_setr_pd(lo.b0, lo.b0, hi.b0, hi.b0);
        b1 = _mm256_setr_pd(lo.b1, lo.b1, hi.b1, hi.b1);
        b2 = _mm256_setr_pd(lo.b2, lo.b2, hi.b2, hi.b2);
        a1 = _mm256_setr_pd(lo.a1, lo.a1, hi.a1, hi.a1);
        a2 = _mm256_setr_pd(lo.a2, lo.a2, hi.a2, hi.a2);
        z1 = _mm256_setr_pd(lo.z1[0], lo.z1[1], hi.z1[0], hi.z1[1]);
        z2 = _mm256_setr_pd(lo.z2[0], lo.z2[1], hi.z2[0], hi.z2[1]);
    }

    QM_AVX2_INLINE void save(BQ& lo, BQ& hi) const {
        alignas(32) double s1[4], s2[4];
        _mm256_store_pd(s1, z1);
        _mm256_store_pd(s2, z2);
        lo.z1[0] = s1[0];
        lo.z1[1] = s1[1];
        hi.z1[0] = s1[2];
        hi.z1[1] = s1[3];
        lo.z2[0] = s2[0];
        lo.z2[1] = s2[1];
        hi.z2[0] = s2[2];
        hi.z2[1] = s2[3];
    }

    // BQ::step on all four lanes: y = b0 x + z1, z1 = b1 x - a1 y + z2,
    // z2 = b2 x - a2 y. With Masked, only the lanes set in `active` take the
    // new state; y is computed for all.
    template <bool Masked>
    QM_AVX2_INLINE __m256d step(__m256d x, __m256d active) {
        const __m256d y = _mm256_add_pd(_mm256_mul_pd(b0, x), z1);
        const __m256d newZ1 = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(b1, x), _mm256_mul_pd(a1, y)), z2);
        const __m256d newZ2 = _mm256_sub_pd(_mm256_mul_pd(b2, x), _mm256_mul_pd(a2, y));
        if constexpr (Masked) {
            z1 = _mm256_blendv_pd(z1, newZ1, active);
            z2 = _mm256_blendv_pd(z2, newZ2, active);
        } else {
            z1 = newZ1;
            z2 = newZ2;
        }
        return y;
    }
};

// Lane masks of the sections that have a sample on step t of a run of
// `frames`: section k works on sample t - k.
QM_AVX2_INLINE void activeSections(int t, int frames, __m256d& first, __m256d& second) {
    long long on[kSections];
    for (int k = 0; k < kSections; ++k) on[k] = (t - k >= 0 && t - k < frames) ? -1LL : 0LL;
    first = _mm256_castsi256_pd(_mm256_setr_epi64x(on[0], on[0], on[1], on[1]));
    second = _mm256_castsi256_pd(_mm256_setr_epi64x(on[2], on[2], on[3], on[3]));
}

// The four sections and their latest outputs, each one step behind the
// section before it.
struct Wavefront {
    SectionPair front, back;  // (hp, lpA) and (lpB, lpC)
    __m256d yFront, yBack;

    // What a step does with one register's two sections: nothing (neither
    // has a sample), both, or only the lanes set in its mask.
    enum class Part { Idle, Full, Masked };

    // One step: the run's sample t enters hp, each section passes its last
    // output on to the next, and lpC's output is sample t - 3 of the echo
    // (written in place: sample t has been read by then).
    template <bool Masked>
    QM_AVX2_INLINE void step(double (*v)[2], int t, int frames) {
        constexpr Part kPart = Masked ? Part::Masked : Part::Full;
        __m256d onFront = _mm256_setzero_pd(), onBack = _mm256_setzero_pd();
        if constexpr (Masked) activeSections(t, frames, onFront, onBack);
        step<kPart, kPart>(v, t, frames, onFront, onBack);
    }

    // A step with each register's part known: an idle register's outputs are
    // read on the next step only by sections that have no sample then.
    template <Part Front, Part Back>
    QM_AVX2_INLINE void step(double (*v)[2], int t, int frames, __m256d onFront, __m256d onBack) {
        const __m128d tap = t < frames ? _mm_loadu_pd(v[t]) : _mm_setzero_pd();
        const __m256d xFront = _mm256_insertf128_pd(_mm256_castpd128_pd256(tap), _mm256_castpd256_pd128(yFront), 1);
        const __m256d xBack = _mm256_permute2f128_pd(yFront, yBack, 0x21);
        if constexpr (Front != Part::Idle) yFront = front.step<Front == Part::Masked>(xFront, onFront);
        if constexpr (Back != Part::Idle) yBack = back.step<Back == Part::Masked>(xBack, onBack);
        if (t >= kSections - 1 && t - (kSections - 1) < frames)
            _mm_storeu_pd(v[t - (kSections - 1)], _mm256_extractf128_pd(yBack, 1));
    }
};

}  // namespace

QM_AVX2 void colourAvx2(BQ& hp, BQ& lpA, BQ& lpB, BQ& lpC, double (*v)[2], int frames) {
    Wavefront w;
    w.front.load(hp, lpA);
    w.back.load(lpB, lpC);
    w.yFront = _mm256_setzero_pd();
    w.yBack = _mm256_setzero_pd();

    using Part = Wavefront::Part;
    if (frames >= kSections - 1) {
        // Filling the wavefront (steps 0..2), the full steps, and draining
        // it, with the sections that have a sample on each filling and
        // draining step known: the first of a register's two (low lanes),
        // the second (high lanes), both or neither.
        const __m256d first = _mm256_castsi256_pd(_mm256_setr_epi64x(-1, -1, 0, 0));
        const __m256d second = _mm256_castsi256_pd(_mm256_setr_epi64x(0, 0, -1, -1));
        const __m256d none = _mm256_setzero_pd();
        w.step<Part::Masked, Part::Idle>(v, 0, frames, first, none);  // hp
        w.step<Part::Full, Part::Idle>(v, 1, frames, none, none);     // hp, lpA
        w.step<Part::Full, Part::Masked>(v, 2, frames, none, first);  // hp, lpA, lpB
        for (int t = kSections - 1; t < frames; ++t) w.step<false>(v, t, frames);
        w.step<Part::Masked, Part::Full>(v, frames, frames, second, none);    // lpA, lpB, lpC
        w.step<Part::Idle, Part::Full>(v, frames + 1, frames, none, none);    // lpB, lpC
        w.step<Part::Idle, Part::Masked>(v, frames + 2, frames, none, second);  // lpC
    } else {
        // A run shorter than the wavefront: every step masked as it comes.
        for (int t = 0; t < frames + kSections - 1; ++t) w.step<true>(v, t, frames);
    }

    w.front.save(hp, lpA);
    w.back.save(lpB, lpC);
}

}  // namespace qm

#endif  // QM_SIMD_X86
