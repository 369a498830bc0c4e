// The hall's kernels with AVX-512.
//
// The feedback network, eight samples at a time. The decay's one-pole
// recurrence runs along time, so it takes the eight lines of one sample in
// a register (line-major); the Hadamard feedback and the wet
// sums take eight samples of one line in a register (time-major), as the
// rings hold them. An 8 × 8 transpose turns one into the other on the way in
// and back. Each lane does exactly the portable kernel's operations in the
// same order.
//
// The output stage: the dark EQ's three sections run as a wavefront in one
// register, so that each step takes sample t through the high-pass, sample
// t - 1 through the low shelf and t - 2 through the high shelf: the three
// recurrences wait on one another's latency once instead of three times.
// The network and the EQ run in one pass, the next block's decay steps
// taking turns with this block's EQ steps, so those two recurrences overlap
// too. The width and the mix take the EQ's outputs as they come, four pairs
// to a register.
//
// The early reflections, the modulated reads, the diffusers, the
// modulation's offsets and the move from pairs to channels go eight samples
// (or four pairs) per register.
//
// Every lane does exactly the portable kernels' operations in the same
// order; the pragma keeps the compiler from fusing a multiply into an
// add, which would round differently.
#include "dsp/hall_reverb_kernels.h"

#if QM_SIMD_X86

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// GCC 12 reports the undefined source register that the plain AVX-512
// intrinsics start from (their headers' own idiom) as uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <immintrin.h>

#define QM_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl"), always_inline)) inline

namespace qm::hall_kernels {

void lateAvx512(const Run& net, const Decay& decay, const Output& run, const OutputState& state);  // chosen by kernelsFor
void tapsAvx512(const double* const* tap, const double* gain, int n, double* sumL, double* sumR);
void splitAvx512(const double* pairs, int count, double scale, double* left, double* right);
void lfoEmitAvx512(const HallLfo& lfo, int first, int count, double* out0, double* out3, double* out6);
void diffuseAvx512(const double* inL, const double* inR, double* cells0, double* cells1, int count, double g1,
                   double g2, double* netL, double* netR);
void modulatedAvx512(const double* ring, int32_t write, int32_t size, double length, const double* offset, double r,
                     double deepest, int n, double* out);

namespace {

// Rows r[0..7] become columns: afterwards r[j] holds element j of each
// former row, in row order.
QM_AVX512 void transpose8(__m512d* r) {
    __m512d t[8], u[8];  // the two intermediate stages
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm512_unpacklo_pd(r[i], r[i + 1]);      // elements 0, 2, 4, 6 of rows i, i+1
        t[i + 1] = _mm512_unpackhi_pd(r[i], r[i + 1]);  // elements 1, 3, 5, 7
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm512_shuffle_f64x2(t[i], t[i + 2], 0x88);      // elements 0 and 4
        u[i + 1] = _mm512_shuffle_f64x2(t[i + 1], t[i + 3], 0x88);  // 1 and 5
        u[i + 2] = _mm512_shuffle_f64x2(t[i], t[i + 2], 0xDD);      // 2 and 6
        u[i + 3] = _mm512_shuffle_f64x2(t[i + 1], t[i + 3], 0xDD);  // 3 and 7
    }
#pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) {
        r[j] = _mm512_shuffle_f64x2(u[j], u[j + 4], 0x88);
        r[j + 4] = _mm512_shuffle_f64x2(u[j], u[j + 4], 0xDD);
    }
}

// The dark EQ's three sections side by side in one register as a
// wavefront: lanes 0, 1 the high-pass (left, right), 2, 3 the low shelf,
// 4, 5 the high shelf, 6, 7 idle at zero. Each step takes a new pair into
// the high-pass and every section's last output into the next, so section
// k works on the sample k steps behind. Transposed direct form II, as
// BQ::step, in every lane.
struct EqWave {
    __m512d b0, b1, b2, a1, a2;  // the sections' coefficients (zero in the idle lanes)
    __m512d z1, z2;              // their state
    __m512d y;                   // every section's output of the last step

    // One step with the pair at `in` for the high-pass.
    QM_AVX512 void step(const double* in) {
        // (in, in, y0 .. y5): the last outputs move up by one section; the
        // idle lanes take zero.
        const __m512d x = _mm512_castsi512_pd(_mm512_maskz_alignr_epi64(
            0x3F, _mm512_castpd_si512(y), _mm512_castpd_si512(_mm512_broadcast_f64x2(_mm_loadu_pd(in))), 6));
        y = _mm512_add_pd(_mm512_mul_pd(b0, x), z1);
        z1 = _mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(b1, x), _mm512_mul_pd(a1, y)), z2);
        z2 = _mm512_sub_pd(_mm512_mul_pd(b2, x), _mm512_mul_pd(a2, y));
    }
    // A step where only the sections in `live` have a sample: the others
    // keep their state.
    QM_AVX512 void stepOnly(const double* in, __mmask8 live) {
        const __m512d keepZ1 = z1, keepZ2 = z2;
        step(in);
        z1 = _mm512_mask_mov_pd(keepZ1, live, z1);
        z2 = _mm512_mask_mov_pd(keepZ2, live, z2);
    }
};

// Each (a, b) pair of v as (a + b, a - b): the pair plus its swap (b, a) in
// the left lane, the swap minus the pair in the right.
QM_AVX512 __m512d sumAndDifference(__m512d v) {
    const __m512d swapped = _mm512_permute_pd(v, 0x55);  // (b, a) in every pair
    return _mm512_mask_sub_pd(_mm512_add_pd(v, swapped), 0xAA, swapped, v);
}

// The width and the mix of the EQ's outputs, four pairs to a register, each
// pair as in the portable kernel: wet = eq · wetGain; (mid, side) = ((l + r,
// l - r) · 0.5) · (0.84, 1.15); widened = (mid + side, mid - side); x = x ·
// dry + wetMix · widened. (The portable kernel's l + (-1)·r is l - r
// exactly.) The EQ's outputs come in one by one into a register, not through
// memory, so the last of them need not wait for the EQ's stores to reach the
// cache.
struct WidthMix {
    __m512d outGain, half, widthGains;
    __m512i twice;    // each sample's law to both lanes of its pair
    __m512i shiftIn;  // the pairs down by one, the high shelf's output on top
    double* pairs;
    const double* dryLaw;
    const double* wetMix;
    __m512d shelved = _mm512_setzero_pd();  // the EQ's last four output pairs, the newest in lanes 6, 7

    QM_AVX512 WidthMix(double wetGain, double* x, const double* dry, const double* wet)
        : outGain(_mm512_set1_pd(wetGain)),
          half(_mm512_set1_pd(0.5)),
          widthGains(_mm512_set_pd(1.15, 0.84, 1.15, 0.84, 1.15, 0.84, 1.15, 0.84)),
          twice(_mm512_set_epi64(3, 3, 2, 2, 1, 1, 0, 0)),
          shiftIn(_mm512_set_epi64(13, 12, 7, 6, 5, 4, 3, 2)),
          pairs(x),
          dryLaw(dry),
          wetMix(wet) {}

    // The high shelf's output of the EQ's last step (lanes 4, 5) in.
    QM_AVX512 void take(const EqWave& eq) { shelved = _mm512_permutex2var_pd(shelved, shiftIn, eq.y); }

    // Samples first .. first + count - 1 (count 1..4, first a multiple of
    // 4), their EQ outputs in `eqPairs` from the bottom up.
    QM_AVX512 void mix(__m512d eqPairs, int first, int count) const {
        const __mmask8 valid = static_cast<__mmask8>((1u << (2 * count)) - 1u);
        const __m512d wet = _mm512_mul_pd(eqPairs, outGain);
        const __m512d midSide = _mm512_mul_pd(_mm512_mul_pd(sumAndDifference(wet), half), widthGains);
        const __m512d widened = sumAndDifference(midSide);
        const __m512d dry = _mm512_permutexvar_pd(twice, _mm512_castpd256_pd512(_mm256_load_pd(dryLaw + first)));
        const __m512d wetGains = _mm512_permutexvar_pd(twice, _mm512_castpd256_pd512(_mm256_load_pd(wetMix + first)));
        double* const x = pairs + 2 * first;
        _mm512_mask_storeu_pd(x, valid, _mm512_add_pd(_mm512_mul_pd(_mm512_maskz_loadu_pd(valid, x), dry),
                                                      _mm512_mul_pd(wetGains, widened)));
    }
    // The four samples that end with the one just taken.
    QM_AVX512 void mixFour(int first) const { mix(shelved, first, 4); }
    // The run's last count samples (1..3, all taken), from `first` on.
    QM_AVX512 void mixLast(int first, int count) const {
        const __m512i down =
            _mm512_add_epi64(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0), _mm512_set1_epi64(8 - 2 * count));
        mix(_mm512_permutexvar_pd(down, shelved), first, count);
    }
};

// The network eight samples at a time, a block per call of `block` with
// the decay's state carried from one to the next.
struct NetworkBlocks {
    const Run& run;
    __m512d dc, dcRest, high, lowExtra, half, earlyGain, h;
    // Wet pairs interleaved: (left t, right t) for t = 0..3 and 4..7 of the
    // unpacked halves.
    __m512i pairsLow, pairsHigh;
    __m512d lowPassed;  // the decay's one-pole state of the eight lines

    QM_AVX512 NetworkBlocks(const Run& r, const Decay& decay)
        : run(r),
          dc(_mm512_set1_pd(decay.dampCoef)),
          dcRest(_mm512_set1_pd(1.0 - decay.dampCoef)),
          high(_mm512_loadu_pd(decay.gainHigh)),
          lowExtra(_mm512_loadu_pd(decay.gainLowExtra)),
          half(_mm512_set1_pd(0.5)),
          earlyGain(_mm512_set1_pd(0.16)),
          h(_mm512_set1_pd(0.3535533905932738)),  // 1 / √8
          pairsLow(_mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0)),
          pairsHigh(_mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4)),
          lowPassed(_mm512_loadu_pd(decay.damped)) {}

    // A block of samples t .. t + 7 (fewer at the run's end) goes in three
    // parts, so a caller can run the decay's steps between other work:
    // `load` the lines' outputs, `decayStep` s = 0..7 in turn, `finish`.
    __m512d v[8];  // the block: the lines at one sample each, then one line each
    int count = 0;  // samples in the block

    QM_AVX512 void load(int t) {
        count = run.n - t < 8 ? run.n - t : 8;
        const __mmask8 valid = static_cast<__mmask8>((1u << count) - 1u);
#pragma GCC unroll 8
        for (int i = 0; i < kLines; ++i) v[i] = _mm512_maskz_loadu_pd(valid, run.lineOut[i] + t);
        transpose8(v);  // v[s]: the eight lines' outputs at sample t + s
    }

    // The decay of sample s of the block (nothing past its end).
    QM_AVX512 void decayStep(int s) {
        if (s < count) {
            __m512d& d = v[s];
            lowPassed = _mm512_add_pd(_mm512_mul_pd(lowPassed, dc), _mm512_mul_pd(dcRest, d));
            d = _mm512_add_pd(_mm512_mul_pd(high, d), _mm512_mul_pd(lowExtra, lowPassed));
        }
    }

    // The wet pairs and the feedback of the block.
    QM_AVX512 void finish(int t) {
        const __mmask8 valid = static_cast<__mmask8>((1u << count) - 1u);
        const __mmask16 validPairs = static_cast<__mmask16>((1u << (2 * count)) - 1u);
        transpose8(v);  // v[i]: line i's decayed outputs at samples t..t+7

        // Wet pair: ((y0 + y2) - y4) + y6 left, ((y1 - y3) + y5) + y7 right.
        const __m512d sumL = _mm512_add_pd(_mm512_sub_pd(_mm512_add_pd(v[0], v[2]), v[4]), v[6]);
        const __m512d sumR = _mm512_add_pd(_mm512_add_pd(_mm512_sub_pd(v[1], v[3]), v[5]), v[7]);
        const __m512d wetL = _mm512_add_pd(_mm512_mul_pd(half, sumL),
                                           _mm512_mul_pd(earlyGain, _mm512_maskz_loadu_pd(valid, run.earlyL + t)));
        const __m512d wetR = _mm512_add_pd(_mm512_mul_pd(half, sumR),
                                           _mm512_mul_pd(earlyGain, _mm512_maskz_loadu_pd(valid, run.earlyR + t)));
        _mm512_mask_storeu_pd(run.wetPairs + 2 * t, static_cast<__mmask8>(validPairs),
                              _mm512_permutex2var_pd(wetL, pairsLow, wetR));
        _mm512_mask_storeu_pd(run.wetPairs + 2 * t + 8, static_cast<__mmask8>(validPairs >> 8),
                              _mm512_permutex2var_pd(wetL, pairsHigh, wetR));

        // Feedback: the Sylvester-ordered Hadamard butterfly, then the input.
        __m512d a[8], b[8];
#pragma GCC unroll 8
        for (int i = 0; i < kLines; i += 2) {
            a[i] = _mm512_add_pd(v[i], v[i + 1]);
            a[i + 1] = _mm512_sub_pd(v[i], v[i + 1]);
        }
#pragma GCC unroll 8
        for (int i = 0; i < kLines; i += 4) {
            b[i] = _mm512_add_pd(a[i], a[i + 2]);
            b[i + 1] = _mm512_add_pd(a[i + 1], a[i + 3]);
            b[i + 2] = _mm512_sub_pd(a[i], a[i + 2]);
            b[i + 3] = _mm512_sub_pd(a[i + 1], a[i + 3]);
        }
        const __m512d eL = _mm512_maskz_loadu_pd(valid, run.netL + t);
        const __m512d eR = _mm512_maskz_loadu_pd(valid, run.netR + t);
        // Rows 0..3 add eL, -eR, eL, -eR; rows 4..7 add eL, eR, -eL, -eR.
        const __m512d fb[8] = {
            _mm512_add_pd(_mm512_mul_pd(h, _mm512_add_pd(b[0], b[4])), eL),
            _mm512_sub_pd(_mm512_mul_pd(h, _mm512_add_pd(b[1], b[5])), eR),
            _mm512_add_pd(_mm512_mul_pd(h, _mm512_add_pd(b[2], b[6])), eL),
            _mm512_sub_pd(_mm512_mul_pd(h, _mm512_add_pd(b[3], b[7])), eR),
            _mm512_add_pd(_mm512_mul_pd(h, _mm512_sub_pd(b[0], b[4])), eL),
            _mm512_add_pd(_mm512_mul_pd(h, _mm512_sub_pd(b[1], b[5])), eR),
            _mm512_sub_pd(_mm512_mul_pd(h, _mm512_sub_pd(b[2], b[6])), eL),
            _mm512_sub_pd(_mm512_mul_pd(h, _mm512_sub_pd(b[3], b[7])), eR),
        };
#pragma GCC unroll 8
        for (int i = 0; i < kLines; ++i) _mm512_mask_storeu_pd(run.lineIn[i] + t, valid, fb[i]);
    }
};

}  // namespace

// The network and the output stage of one run in one pass: block by block,
// the next block's decay steps take turns with this block's EQ steps, so
// the two recurrences wait on their latencies side by side.
__attribute__((target("avx512f,avx512dq,avx512vl"))) void lateAvx512(const Run& net, const Decay& decay,
                                                                     const Output& run, const OutputState& state) {
    const int n = run.n;
    // The mix law of every sample first, eight at a time: √max(1 - mix, 0)
    // and duck · √max(mix, 0), as std::max(v, 0.0) picks (the zero first:
    // max takes the second operand unless the first is larger). The smoothed
    // mix mostly sits still: eight samples at the cached mix take the cached
    // law, a pure function of the mix, with no square root.
    alignas(64) double dryLaw[kMaxRun], wetLaw[kMaxRun], wetMix[kMaxRun];
    {
        const __m512d one = _mm512_set1_pd(1.0), zero = _mm512_setzero_pd();
        const __m512d cachedMix = _mm512_set1_pd(*state.lawMix);
        const __m512d cachedDry = _mm512_set1_pd(*state.lawDry), cachedWet = _mm512_set1_pd(*state.lawWet);
        for (int t = 0; t < n; t += 8) {
            const __mmask8 valid = static_cast<__mmask8>(n - t < 8 ? (1u << (n - t)) - 1u : 0xFFu);
            const __m512d m = _mm512_maskz_loadu_pd(valid, run.mix + t);
            __m512d dry = cachedDry, wet = cachedWet;
            if (_mm512_mask_cmp_pd_mask(valid, m, cachedMix, _CMP_EQ_OQ) != valid) {
                dry = _mm512_sqrt_pd(_mm512_max_pd(zero, _mm512_sub_pd(one, m)));
                wet = _mm512_sqrt_pd(_mm512_max_pd(zero, m));
            }
            _mm512_store_pd(dryLaw + t, dry);
            _mm512_store_pd(wetLaw + t, wet);
            _mm512_store_pd(wetMix + t, _mm512_mul_pd(_mm512_maskz_loadu_pd(valid, run.duckGain + t), wet));
        }
    }

    const BQ& s0 = *state.sections[0];
    const BQ& s1 = *state.sections[1];
    const BQ& s2 = *state.sections[2];
    EqWave eq{_mm512_set_pd(0.0, 0.0, s2.b0, s2.b0, s1.b0, s1.b0, s0.b0, s0.b0),
              _mm512_set_pd(0.0, 0.0, s2.b1, s2.b1, s1.b1, s1.b1, s0.b1, s0.b1),
              _mm512_set_pd(0.0, 0.0, s2.b2, s2.b2, s1.b2, s1.b2, s0.b2, s0.b2),
              _mm512_set_pd(0.0, 0.0, s2.a1, s2.a1, s1.a1, s1.a1, s0.a1, s0.a1),
              _mm512_set_pd(0.0, 0.0, s2.a2, s2.a2, s1.a2, s1.a2, s0.a2, s0.a2),
              _mm512_set_pd(0.0, 0.0, s2.z1[1], s2.z1[0], s1.z1[1], s1.z1[0], s0.z1[1], s0.z1[0]),
              _mm512_set_pd(0.0, 0.0, s2.z2[1], s2.z2[0], s1.z2[1], s1.z2[0], s0.z2[1], s0.z2[0]),
              _mm512_setzero_pd()};

    // Step s takes sample s through the high-pass, s - 1 through the low
    // shelf and s - 2 through the high shelf: the three recurrences wait on
    // one another's latency once instead of three times. The first two
    // steps and the last two have no sample for some sections; those keep
    // their state. The high shelf's outputs go on to the width and the mix
    // four at a time.
    WidthMix output(state.wetGain, run.pairs, dryLaw, wetMix);
    const double* const wetPairs = run.wetPairs;
    NetworkBlocks network(net, decay);
    network.load(0);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) network.decayStep(k);
    network.finish(0);
    for (int t = 0; t < n; t += 8) {
        // This block's EQ steps and the next block's decay steps in turn:
        // neither waits on the other, so their recurrences overlap.
        const bool more = t + 8 < n;
        if (more) network.load(t + 8);
        int first = t;  // the first EQ step of the loop below
        if (t == 0) {
            eq.stepOnly(wetPairs, 0x03);  // the high-pass alone
            first = 1;
            if (n >= 2) {
                eq.stepOnly(wetPairs + 2, 0x0F);  // no sample yet for the high shelf
                first = 2;
            }
        }
        const int end = n - t < 8 ? n : t + 8;
        // Unrolled, so the block stays in registers. (Written out, not as a
        // lambda: clang does not give a lambda its enclosing function's
        // target.)
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            if (more) network.decayStep(k);
            const int s = t + k;
            if (s >= first && s < end) {
                eq.step(wetPairs + 2 * s);
                output.take(eq);
                if ((k & 3) == 1) output.mixFour(s - 5);  // sample s - 2 ends a four
            }
        }
        if (more) network.finish(t + 8);
    }
    _mm512_storeu_pd(decay.damped, network.lowPassed);
    // The last two steps: no sample for the high-pass; at the very last
    // none for the low shelf either (and for one sample, none yet for the
    // high shelf in the first of them). Their input pair is any valid one.
    const double* const anyPair = wetPairs + 2 * (n - 1);
    eq.stepOnly(anyPair, n >= 2 ? 0x3C : 0x0C);
    if (n >= 2) {
        output.take(eq);
        if (((n - 2) & 3) == 3) output.mixFour(n - 5);
    }
    eq.stepOnly(anyPair, 0x30);
    output.take(eq);
    if (((n - 1) & 3) == 3) {
        output.mixFour(n - 4);
    } else {
        output.mixLast(n & ~3, n & 3);
    }

    alignas(64) double z[2][8];
    _mm512_store_pd(z[0], eq.z1);
    _mm512_store_pd(z[1], eq.z2);
    for (int k = 0; k < 3; ++k) {
        BQ& section = *state.sections[k];
        section.z1[0] = z[0][2 * k];
        section.z1[1] = z[0][2 * k + 1];
        section.z2[0] = z[1][2 * k];
        section.z2[1] = z[1][2 * k + 1];
    }
    // The law of the run's last mix stays as the cache.
    *state.lawMix = run.mix[n - 1];
    *state.lawDry = dryLaw[n - 1];
    *state.lawWet = wetLaw[n - 1];
}

// Eight samples of each channel per register, each channel's taps summed in
// order; the two channels' sums take turns, so neither waits on its own
// chain of additions alone.
__attribute__((target("avx512f,avx512dq,avx512vl"))) void tapsAvx512(const double* const* tap, const double* gain,
                                                                     int n, double* sumL, double* sumR) {
    __m512d g[2 * kTaps];
#pragma GCC unroll 16
    for (int k = 0; k < 2 * kTaps; ++k) g[k] = _mm512_set1_pd(gain[k]);
    for (int t = 0; t < n; t += 8) {
        const __mmask8 valid = static_cast<__mmask8>(n - t < 8 ? (1u << (n - t)) - 1u : 0xFFu);
        __m512d left = _mm512_setzero_pd(), right = _mm512_setzero_pd();
#pragma GCC unroll 8
        for (int k = 0; k < kTaps; ++k) {
            left = _mm512_add_pd(left, _mm512_mul_pd(g[k], _mm512_maskz_loadu_pd(valid, tap[k] + t)));
            right = _mm512_add_pd(right, _mm512_mul_pd(g[kTaps + k], _mm512_maskz_loadu_pd(valid, tap[kTaps + k] + t)));
        }
        _mm512_mask_storeu_pd(sumL + t, valid, left);
        _mm512_mask_storeu_pd(sumR + t, valid, right);
    }
}

// Eight interpolated reads per register: the positions as the portable loop
// computes them (the write position wrapped as an exact integer, the wraps
// of the read position as selects, the integer part by truncation). The
// read position moves on by one cell per sample give or take a fraction of
// a cell, so sample j of a block reads cell k0 + j - 1, k0 + j or k0 + j + 1
// (k0: its first sample's cell): four overlapping loads and two selects take
// the taps, with gathers (slow here) only where a block strays from that or
// reaches the ring's ends.
__attribute__((target("avx512f,avx512dq,avx512vl"))) void modulatedAvx512(const double* ring, int32_t write,
                                                                          int32_t size, double length,
                                                                          const double* offset, double r,
                                                                          double deepest, int n, double* out) {
    (void)deepest;
    const __m512d cells = _mm512_set1_pd(static_cast<double>(size)), zero = _mm512_setzero_pd();
    const __m512d one = _mm512_set1_pd(1.0), lengthV = _mm512_set1_pd(length), rV = _mm512_set1_pd(r);
    const __m512d eight = _mm512_set1_pd(8.0);
    const __m256i lane = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i minusOne = _mm256_set1_epi32(-1), plusOne = _mm256_set1_epi32(1);
    __m512d position = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(write)),
                                     _mm512_set_pd(7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.0));
    for (int t = 0; t < n; t += 8) {
        const __mmask8 valid = static_cast<__mmask8>(n - t < 8 ? (1u << (n - t)) - 1u : 0xFFu);
        // The sample's write position in the ring: write + t, wrapped once.
        const __m512d at = _mm512_mask_sub_pd(position, _mm512_cmp_pd_mask(position, cells, _CMP_GE_OQ), position, cells);
        const __m512d delay = _mm512_add_pd(lengthV, _mm512_mul_pd(_mm512_maskz_loadu_pd(valid, offset + t), rV));
        __m512d q = _mm512_sub_pd(at, delay);
        q = _mm512_mask_add_pd(q, _mm512_cmp_pd_mask(q, zero, _CMP_LT_OQ), q, cells);
        q = _mm512_mask_sub_pd(q, _mm512_cmp_pd_mask(q, cells, _CMP_GE_OQ), q, cells);
        const __m256i k = _mm512_cvttpd_epi32(q);
        const __m512d f = _mm512_sub_pd(q, _mm512_cvtepi32_pd(k));
        const int k0 = _mm_cvtsi128_si32(_mm256_castsi256_si128(k));
        // Each lane's cell against k0 + lane.
        const __m256i step = _mm256_sub_epi32(k, _mm256_add_epi32(_mm256_set1_epi32(k0), lane));
        const __mmask8 back = _mm256_mask_cmpeq_epi32_mask(valid, step, minusOne);
        const __mmask8 ahead = _mm256_mask_cmpeq_epi32_mask(valid, step, plusOne);
        const __mmask8 level = _mm256_mask_cmpeq_epi32_mask(valid, step, _mm256_setzero_si256());
        __m512d first, second;
        if ((back | ahead | level) == valid && k0 >= 1 && k0 + 9 <= size) {
            const double* p = ring + k0;
            const __m512d below = _mm512_loadu_pd(p - 1), same = _mm512_loadu_pd(p);
            const __m512d above = _mm512_loadu_pd(p + 1), twoAbove = _mm512_loadu_pd(p + 2);
            first = _mm512_mask_mov_pd(_mm512_mask_mov_pd(same, back, below), ahead, above);
            second = _mm512_mask_mov_pd(_mm512_mask_mov_pd(above, back, same), ahead, twoAbove);
        } else {
            first = _mm512_mask_i32gather_pd(zero, valid, k, ring, 8);
            second = _mm512_mask_i32gather_pd(zero, valid, k, ring + 1, 8);
        }
        _mm512_mask_storeu_pd(out + t, valid,
                              _mm512_add_pd(_mm512_mul_pd(_mm512_sub_pd(one, f), first), _mm512_mul_pd(f, second)));
        position = _mm512_add_pd(position, eight);
    }
}

// Eight samples at a time: two registers of pairs against one of each channel.
__attribute__((target("avx512f,avx512dq,avx512vl"))) void splitAvx512(const double* pairs, int count, double scale,
                                                                      double* left, double* right) {
    const __m512i evens = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0), odds = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
    const __m512d factor = _mm512_set1_pd(scale);
    for (int t = 0; t < count; t += 8) {
        const int doubles = 2 * (count - t < 8 ? count - t : 8);
        const __mmask8 low = static_cast<__mmask8>(doubles >= 8 ? 0xFFu : (1u << doubles) - 1u);
        const __mmask8 high = static_cast<__mmask8>(doubles >= 16 ? 0xFFu : doubles > 8 ? (1u << (doubles - 8)) - 1u : 0u);
        const __m512d a = _mm512_mul_pd(factor, _mm512_maskz_loadu_pd(low, pairs + 2 * t));
        const __m512d b = _mm512_mul_pd(factor, _mm512_maskz_loadu_pd(high, pairs + 2 * t + 8));
        const __mmask8 valid = static_cast<__mmask8>(count - t < 8 ? (1u << (count - t)) - 1u : 0xFFu);
        _mm512_mask_storeu_pd(left + t, valid, _mm512_permutex2var_pd(a, evens, b));
        _mm512_mask_storeu_pd(right + t, valid, _mm512_permutex2var_pd(a, odds, b));
    }
}

// The modulation's offsets eight samples to a register, each lane as
// HallLfo::emit computes it.
__attribute__((target("avx512f,avx512dq,avx512vl"))) void lfoEmitAvx512(const HallLfo& lfo, int first, int count,
                                                                        double* out0, double* out3, double* out6) {
    const __m512d s0 = _mm512_set1_pd(lfo.s[0]), c0 = _mm512_set1_pd(lfo.c[0]);
    const __m512d s1 = _mm512_set1_pd(lfo.s[1]), c1 = _mm512_set1_pd(lfo.c[1]);
    const __m512d s2 = _mm512_set1_pd(lfo.s[2]), c2 = _mm512_set1_pd(lfo.c[2]);
    const __m512d depth0 = _mm512_set1_pd(11.0), depth3 = _mm512_set1_pd(9.0), depth6 = _mm512_set1_pd(8.0);
    const double *cos0 = lfo.turnCos[0] + first, *sin0 = lfo.turnSin[0] + first;
    const double *cos1 = lfo.turnCos[1] + first, *sin1 = lfo.turnSin[1] + first;
    const double *cos2 = lfo.turnCos[2] + first, *sin2 = lfo.turnSin[2] + first;
    for (int j = 0; j < count; j += 8) {
        const __mmask8 valid = static_cast<__mmask8>(count - j < 8 ? (1u << (count - j)) - 1u : 0xFFu);
        const __m512d v0 = _mm512_add_pd(_mm512_mul_pd(s0, _mm512_maskz_loadu_pd(valid, cos0 + j)),
                                         _mm512_mul_pd(c0, _mm512_maskz_loadu_pd(valid, sin0 + j)));
        const __m512d v3 = _mm512_sub_pd(_mm512_mul_pd(c1, _mm512_maskz_loadu_pd(valid, cos1 + j)),
                                         _mm512_mul_pd(s1, _mm512_maskz_loadu_pd(valid, sin1 + j)));
        const __m512d v6 = _mm512_add_pd(_mm512_mul_pd(s2, _mm512_maskz_loadu_pd(valid, cos2 + j)),
                                         _mm512_mul_pd(c2, _mm512_maskz_loadu_pd(valid, sin2 + j)));
        _mm512_mask_storeu_pd(out0 + j, valid, _mm512_mul_pd(depth0, v0));
        _mm512_mask_storeu_pd(out3 + j, valid, _mm512_mul_pd(depth3, v3));
        _mm512_mask_storeu_pd(out6 + j, valid, _mm512_mul_pd(depth6, v6));
    }
}

// Eight samples at a time: the two channels interleaved into two registers
// of pairs, both allpasses on them, and back apart.
__attribute__((target("avx512f,avx512dq,avx512vl"))) void diffuseAvx512(const double* inL, const double* inR,
                                                                        double* cells0, double* cells1, int count,
                                                                        double g1, double g2, double* netL,
                                                                        double* netR) {
    const __m512i pairsLow = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
    const __m512i pairsHigh = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
    const __m512i evens = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0), odds = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
    const __m512d gain1 = _mm512_set1_pd(g1), gain2 = _mm512_set1_pd(g2), quarter = _mm512_set1_pd(0.25);
    for (int t = 0; t < count; t += 8) {
        const int samples = count - t < 8 ? count - t : 8;
        const __mmask8 valid = static_cast<__mmask8>((1u << samples) - 1u);
        const __mmask16 validPairs = static_cast<__mmask16>((1u << (2 * samples)) - 1u);
        const auto low = static_cast<__mmask8>(validPairs), high = static_cast<__mmask8>(validPairs >> 8);
        const __m512d l = _mm512_maskz_loadu_pd(valid, inL + t), r = _mm512_maskz_loadu_pd(valid, inR + t);
        const __m512d in[2] = {_mm512_permutex2var_pd(l, pairsLow, r), _mm512_permutex2var_pd(l, pairsHigh, r)};
        const __mmask8 part[2] = {low, high};
        __m512d out[2];
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            double* const c0 = cells0 + 2 * t + 8 * h;
            double* const c1 = cells1 + 2 * t + 8 * h;
            const __m512d o0 = _mm512_maskz_loadu_pd(part[h], c0);
            const __m512d v0 = _mm512_add_pd(in[h], _mm512_mul_pd(gain1, o0));
            _mm512_mask_storeu_pd(c0, part[h], v0);
            const __m512d first = _mm512_sub_pd(o0, _mm512_mul_pd(gain1, v0));
            const __m512d o1 = _mm512_maskz_loadu_pd(part[h], c1);
            const __m512d v1 = _mm512_add_pd(first, _mm512_mul_pd(gain2, o1));
            _mm512_mask_storeu_pd(c1, part[h], v1);
            out[h] = _mm512_mul_pd(quarter, _mm512_sub_pd(o1, _mm512_mul_pd(gain2, v1)));
        }
        _mm512_mask_storeu_pd(netL + t, valid, _mm512_permutex2var_pd(out[0], evens, out[1]));
        _mm512_mask_storeu_pd(netR + t, valid, _mm512_permutex2var_pd(out[0], odds, out[1]));
    }
}

}  // namespace qm::hall_kernels

#endif  // QM_SIMD_X86
