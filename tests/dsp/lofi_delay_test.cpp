#include "dsp/lofi_delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "dsp/lofi_delay_tanh.h"
#include "tests/support/signal.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Stereo {
    std::vector<double> l, r;
    explicit Stereo(size_t n = 0) : l(n, 0.0), r(n, 0.0) {}
};

// A delay prepared for `rate` whose time has glided to the tempo's target:
// 40 time constants of silence leave it within rounding of the target.
qm::LoFiDelay settled(double rate, double bpm, int sync) {
    qm::LoFiDelay d;
    d.prepare(rate);
    double x[2];
    for (long i = 0; i < std::lround(40 * 0.04 * rate); ++i) {
        x[0] = x[1] = 0.0;
        d.step(x, 0.0, bpm, sync, 1.0);
    }
    return d;
}

Stereo run(qm::LoFiDelay& d, const Stereo& in, double mix, double bpm, int sync, double duck = 1.0) {
    Stereo out(in.l.size());
    for (size_t i = 0; i < in.l.size(); ++i) {
        double x[2] = {in.l[i], in.r[i]};
        d.step(x, mix, bpm, sync, duck);
        out.l[i] = x[0];
        out.r[i] = x[1];
    }
    return out;
}

Stereo impulse(size_t n, double amplitude) {
    Stereo s(n);
    s.l[0] = s.r[0] = amplitude;
    return s;
}

// Deterministic noise in -1..1.
std::vector<double> noise(size_t n, uint32_t seed) {
    std::vector<double> v(n);
    for (auto& s : v) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<double>(seed) / 2147483648.0 - 1.0;
    }
    return v;
}

TEST(LoFiDelay, RingIsSizedForTwoAndAHalfSecondsAtEveryRate) {
    struct Case { double rate; int32_t size; };
    for (const Case c : {Case{44100, 131072}, Case{48000, 131072}, Case{96000, 262144}, Case{192000, 524288}}) {
        qm::LoFiDelay d;
        EXPECT_TRUE(d.echo.left.empty()) << "construction holds no buffers";
        d.prepare(c.rate);
        EXPECT_EQ(d.echo.size(), c.size) << c.rate;
        EXPECT_EQ(d.echo.right.size(), static_cast<size_t>(c.size));
        EXPECT_EQ(d.delaySamples, 0.5 * c.rate) << "half a second after prepare";
    }
}

// One impulse through the settled delay at full mix: nothing until the echo,
// which arrives delaySamples + 1 samples later and carries the delay's band:
// -3 dB at the 155 Hz corner, flat in the voice's middle, a slightly peaked
// steep roll-off from 5.2 kHz on.
TEST(LoFiDelay, FirstEchoArrivesAtTheTempoDelayWithItsBand) {
    struct Case { double rate, bpm; int sync; double delay; };
    const Case cases[] = {
        {48000, 120, 0, 23994}, {48000, 120, 1, 11994}, {48000, 120, 2, 17994},
        {48000, 120, 7, 23994}, {48000, 120, -1, 23994},  // unknown divisions count as 1/4
        {48000, 40, 0, 71994},  {48000, 240, 1, 5994},
        // Tempos beyond the range behave as its ends.
        {48000, 20, 0, 71994},  {48000, 0, 0, 71994},     {48000, -120, 0, 71994},
        {48000, -kInf, 2, 53994}, {48000, 300, 0, 11994}, {48000, 1e300, 0, 11994},
        {48000, kInf, 0, 11994}, {48000, kNaN, 0, 11994},
        {44100, 40, 0, 66144.4875}, {96000, 120, 0, 47988}, {192000, 120, 2, 71976},
    };
    const double amplitude = 0.25;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.bpm) + " bpm, division " +
                     std::to_string(c.sync));
        qm::LoFiDelay d = settled(c.rate, c.bpm, c.sync);
        EXPECT_NEAR(d.delaySamples, c.delay, 1e-6);

        const auto n = static_cast<size_t>(std::floor(c.delay));
        const size_t window = std::min<size_t>(n + 1, static_cast<size_t>(0.1 * c.rate));
        const Stereo out = run(d, impulse(n + 1 + window, amplitude), 1.0, c.bpm, c.sync);
        const std::vector<double> echo(out.l.begin() + static_cast<long>(n), out.l.end());
        const double peak = qmtest::peakAbs(echo);
        ASSERT_GT(peak, 0.01);
        size_t onset = 1;
        while (onset < out.l.size() && std::abs(out.l[onset]) <= 1e-6 * peak) ++onset;
        EXPECT_EQ(onset, n + 1);
        EXPECT_EQ(out.r, out.l);

        // The band, from the echo's spectrum; a fractional delay adds the
        // linear read's gentle top roll-off, so only whole delays are checked.
        if (c.delay != std::floor(c.delay)) continue;
        auto db = [&](double hz) {
            return qmtest::toDb(qmtest::dtftMagnitude(echo, hz, c.rate) / std::tanh(amplitude));
        };
        EXPECT_NEAR(db(50), -19.70, 0.05);
        EXPECT_NEAR(db(155), -3.01, 0.05);
        EXPECT_NEAR(db(1000), 0.0, 0.05);
        EXPECT_NEAR(db(5200), -5.355, 0.06);
        EXPECT_LT(db(10000), -30.0);
    }
}

TEST(LoFiDelay, TempoChangeGlidesAlongA40msExponential) {
    for (const double rate : {48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        qm::LoFiDelay d = settled(rate, 120, 0);
        const double from = d.delaySamples;
        const double to = 60.0 / 60.0 * rate - 6.0 * rate / 48000.0;
        const auto tau = static_cast<long>(0.04 * rate);
        double x[2] = {0.0, 0.0};
        double last = from;
        for (long i = 1; i <= 5 * tau; ++i) {
            d.step(x, 0.05, 60, 0, 1.0);
            ASSERT_GT(d.delaySamples, last) << "moves steadily, no overshoot";
            ASSERT_LT(d.delaySamples, to);
            last = d.delaySamples;
            if (i == 1) {
                EXPECT_LT(d.delaySamples - from, 1e-3 * (to - from)) << "not at once";
            }
            if (i == tau) {
                EXPECT_NEAR((d.delaySamples - from) / (to - from), 1.0 - std::exp(-1.0), 1e-6);
            }
        }
        EXPECT_NEAR((d.delaySamples - from) / (to - from), 1.0 - std::exp(-5.0), 1e-6);
    }
}

// A block through `process` is the same samples through `step` one by one,
// bit for bit, for blocks of any length and a mix that crosses the threshold
// inside them.
TEST(LoFiDelay, ProcessEqualsStepByStepForAnyBlockAndMix) {
    qm::LoFiDelay bySample, byBlock;
    bySample.prepare(48000);
    byBlock.prepare(48000);
    const auto in = noise(60000, 17);
    std::vector<double> pairs, mix, duck;
    size_t n = 1;
    for (size_t pos = 0; pos < in.size(); pos += n, n = n % 97 + 13) {
        n = std::min(n, in.size() - pos);
        const double bpm = pos < 30000 ? 120.0 : 93.0;
        pairs.resize(2 * n);
        mix.resize(n);
        duck.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const size_t t = pos + i;
            pairs[2 * i] = 2.0 * in[t];
            pairs[2 * i + 1] = -in[t];
            mix[i] = (t / 900) % 4 == 1 ? 1e-5 : 0.2 + 0.1 * std::sin(1e-3 * static_cast<double>(t));
            duck[i] = 0.7 + 0.3 * std::cos(2e-4 * static_cast<double>(t));
        }
        byBlock.process(pairs.data(), mix.data(), bpm, 1, duck.data(), static_cast<int>(n));
        for (size_t i = 0; i < n; ++i) {
            double x[2] = {2.0 * in[pos + i], -in[pos + i]};
            bySample.step(x, mix[i], bpm, 1, duck[i]);
            ASSERT_EQ(pairs[2 * i], x[0]) << pos + i;
            ASSERT_EQ(pairs[2 * i + 1], x[1]) << pos + i;
        }
    }
}

// The vector saturator against the pair tangent, value by value and over a
// loud run through the whole delay, where the echoes feed back through it.
TEST(LoFiDelay, VectorSaturatorMatchesThePairTangent) {
#if QM_SIMD_X86
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2 on this processor";
    std::vector<double> a, b;
    for (double v = -30.0; v < 30.0; v += 1.0 / 512.0 + 1e-9) a.push_back(v);
    for (int e = -300; e < 5; ++e) a.push_back(std::ldexp(-1.3, e));
    b = a;
    qm::LoFiDelay::saturatePortable(a.data(), static_cast<int>(a.size()));
    qm::saturateAvx2(b.data(), static_cast<int>(b.size()));
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(std::signbit(a[i]), std::signbit(b[i])) << i;
        if (a[i] != 0.0) worst = std::max(worst, std::abs(a[i] - b[i]) / std::abs(a[i]));
    }
    EXPECT_LT(worst, 1e-15);

    qm::LoFiDelay portable, vector;
    portable.prepare(48000);
    vector.prepare(48000);
    vector.useVectorSaturator(true);
    const auto in = noise(48000, 23);
    Stereo loud(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        loud.l[i] = 3.0 * in[i];
        loud.r[i] = -2.0 * in[i];
    }
    const Stereo pa = run(portable, loud, 0.5, 120, 1);
    const Stereo pb = run(vector, loud, 0.5, 120, 1);
    double diff = 0.0, peak = 0.0;
    for (size_t i = 0; i < in.size(); ++i) {
        diff = std::max({diff, std::abs(pa.l[i] - pb.l[i]), std::abs(pa.r[i] - pb.r[i])});
        peak = std::max({peak, std::abs(pa.l[i]), std::abs(pa.r[i])});
    }
    EXPECT_LT(diff, 1e-13 * peak) << diff;
#else
    GTEST_SKIP() << "no AVX2 kernels on this architecture";
#endif
}

// The AVX-512 saturator against the AVX2 one, bit for bit, over the whole
// range and on every tail length (the masked lanes touch nothing beyond it).
TEST(LoFiDelay, Avx512SaturatorIsBitIdenticalToAvx2) {
#if QM_SIMD_X86
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq") ||
        !__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
        GTEST_SKIP() << "no AVX-512 on this processor";
    std::vector<double> values;
    for (double v = -30.0; v < 30.0; v += 1.0 / 256.0 + 1e-9) values.push_back(v);
    for (int e = -1074; e < 1024; e += 3) values.push_back(std::ldexp(e % 2 ? 1.7 : -1.1, e));
    for (const double v : {0.0, -0.0, 20.0, -20.0, 19.999, 1e300, kInf, -kInf}) values.push_back(v);
    for (int count = 1; count <= 17; ++count) {
        for (size_t at = 0; at + static_cast<size_t>(count) + 1 < values.size(); at += 977) {
            std::vector<double> a(values.begin() + static_cast<long>(at),
                                  values.begin() + static_cast<long>(at) + count + 1);
            std::vector<double> b = a;
            qm::saturateAvx2(a.data(), count);
            qm::saturateAvx512(b.data(), count);
            for (size_t i = 0; i < a.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint64_t>(a[i]), std::bit_cast<uint64_t>(b[i])) << count << " at " << at + i;
        }
    }
    std::vector<double> a = values, b = values;
    qm::saturateAvx2(a.data(), static_cast<int>(a.size()));
    qm::saturateAvx512(b.data(), static_cast<int>(b.size()));
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(std::bit_cast<uint64_t>(a[i]), std::bit_cast<uint64_t>(b[i])) << i;
#else
    GTEST_SKIP() << "no vector kernels on this architecture";
#endif
}

// The vector colour against the portable cascade, bit for bit, on runs of
// every length from 1 to 64 (shorter than the four-section wavefront,
// exactly its depth, full runs), then in a mixed order, with the states
// carried from run to run.
TEST(LoFiDelay, VectorColourIsBitIdenticalToTheCascade) {
#if QM_SIMD_X86
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2 on this processor";
    qm::LoFiDelay portable, vector;
    portable.prepare(44100);
    vector.prepare(44100);
    const auto in = noise(25000, 31);
    std::vector<double> a, b;
    const int runs[] = {1, 2, 3, 4, 5, 7, 64, 63, 1, 64, 17};
    size_t pos = 0;
    for (int r = 0, first = 1; pos + 128 < in.size(); first < 64 ? ++first : (r = (r + 1) % 11)) {
        const int n = first < 64 ? first : runs[r];
        a.assign(in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos) + 2 * n);
        for (size_t i = 0; i < a.size(); i += 2) a[i] *= 4.0;  // left and right differ
        b = a;
        auto* va = reinterpret_cast<double(*)[2]>(a.data());
        auto* vb = reinterpret_cast<double(*)[2]>(b.data());
        qm::LoFiDelay::colourPortable(portable.hp, portable.lpA, portable.lpB, portable.lpC, va, n);
        qm::colourAvx2(vector.hp, vector.lpA, vector.lpB, vector.lpC, vb, n);
        ASSERT_EQ(a, b) << "run of " << n << " at " << pos;
        pos += static_cast<size_t>(2 * n);
    }
    for (const auto& [p, v] : {std::pair{&portable.hp, &vector.hp}, std::pair{&portable.lpA, &vector.lpA},
                               std::pair{&portable.lpB, &vector.lpB}, std::pair{&portable.lpC, &vector.lpC}}) {
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(p->z1[c], v->z1[c]);
            EXPECT_EQ(p->z2[c], v->z2[c]);
        }
    }
#else
    GTEST_SKIP() << "no AVX2 kernels on this architecture";
#endif
}

// The whole delay with each processor's vector kernels against the portable
// ones, bit for bit when both use the same saturator: gliding and settled
// delay times, runs with one mix and with a moving one, mix 0, blocks of
// every length, and the ring wrapping around its end many times (a low rate
// keeps the ring short).
TEST(LoFiDelay, VectorKernelsGiveTheSameDelayBitForBit) {
#if QM_SIMD_X86
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2 on this processor";
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    for (const auto level : {qm::simd::Level::Avx2, qm::simd::Level::Avx512}) {
        if (level == qm::simd::Level::Avx512 && !avx512) continue;
        SCOPED_TRACE(level == qm::simd::Level::Avx512 ? "avx512" : "avx2");
        qm::LoFiDelay portable, vector;
        portable.prepare(8000);
        vector.prepare(8000);
        vector.useVectorKernels(level);
        vector.saturate = qm::LoFiDelay::saturatePortable;  // the saturators are compared on their own
        const auto in = noise(150000, 41);
        std::vector<double> a, b, mix, duck;
        size_t n = 1;
        for (size_t pos = 0; pos < in.size(); pos += n, n = n % 131 + 7) {
            n = std::min(n, in.size() - pos);
            const double bpm = (pos / 20000) % 2 ? 131.0 : 87.0;
            a.resize(2 * n);
            mix.resize(n);
            duck.resize(n);
            for (size_t i = 0; i < n; ++i) {
                const size_t t = pos + i;
                a[2 * i] = 1.5 * in[t];
                a[2 * i + 1] = -in[in.size() - 1 - t];
                const size_t phase = (t / 3000) % 4;
                mix[i] = phase == 0 ? 0.0 : phase == 1 ? 0.3 + 0.2 * std::sin(1e-3 * static_cast<double>(t)) : 0.05;
                duck[i] = 0.6 + 0.4 * std::cos(3e-4 * static_cast<double>(t));
            }
            b = a;
            portable.process(a.data(), mix.data(), bpm, 2, duck.data(), static_cast<int>(n));
            vector.process(b.data(), mix.data(), bpm, 2, duck.data(), static_cast<int>(n));
            ASSERT_EQ(a, b) << "block at " << pos;
        }
        EXPECT_EQ(portable.echo.left, vector.echo.left);
        EXPECT_EQ(portable.echo.right, vector.echo.right);
        EXPECT_EQ(portable.echo.write, vector.echo.write);
    }
#else
    GTEST_SKIP() << "no vector kernels on this architecture";
#endif
}

// Preparing again at another rate: the tempo's delay time follows the new
// rate, whatever the delay had worked out before.
TEST(LoFiDelay, PreparingAtANewRateRetimesTheSameTempo) {
    qm::LoFiDelay d = settled(48000, 120, 0);
    EXPECT_NEAR(d.delaySamples, 23994.0, 1e-6);
    d.prepare(96000);
    double x[2];
    for (long i = 0; i < std::lround(40 * 0.04 * 96000); ++i) {
        x[0] = x[1] = 0.0;
        d.step(x, 0.0, 120, 0, 1.0);
    }
    EXPECT_NEAR(d.delaySamples, 47988.0, 1e-6);
}

// The saturator's tangent against the library's, lane by lane: a few units in
// the last place over the whole range, exactly odd, saturating at 1, NaN kept.
TEST(LoFiDelay, SaturatorMatchesTheLibraryTangent) {
    double worst = 0.0;
    auto check = [&](double v) {
        const qm::Stereo t = qm::tanhStereo(qm::Stereo{v, -v});
        const double expected = std::tanh(v);
        ASSERT_EQ(t[1], -t[0]) << v;
        ASSERT_EQ(std::signbit(t[0]), std::signbit(expected)) << v;
        if (expected != 0.0) worst = std::max(worst, std::abs(t[0] - expected) / std::abs(expected));
    };
    for (double v = 0.0; v < 25.0; v += 1.0 / 1024.0 + 1e-7) check(v);
    for (int e = -1074; e <= 1023; ++e) check(std::ldexp(1.37, e));  // tiny to huge
    for (const double v : {0.0, -0.0, 1e-300, 0.5, 0.34657359, 0.34657360, 21.99, 22.0, 1e300, kInf}) check(v);
    EXPECT_LT(worst, 1e-15);

    const qm::Stereo odd = qm::tanhStereo(qm::Stereo{kNaN, -kInf});
    EXPECT_TRUE(std::isnan(odd[0]));
    EXPECT_EQ(odd[1], -1.0);
}

// Loud and hostile input under every tempo and division: what goes back into
// the ring never exceeds full scale, and nothing turns non-finite.
TEST(LoFiDelay, RingStaysWithinFullScaleForAnyInputAndTempo) {
    const double rate = 48000;
    qm::LoFiDelay d;
    d.prepare(rate);
    const double tempos[] = {120, 0, -50, 1e308, kInf, -kInf, kNaN, 40, 240, 97.3};
    const int divisions[] = {0, 1, 2, 7, -3};
    const std::vector<double> n = noise(96000, 7);
    for (size_t i = 0; i < n.size(); ++i) {
        const size_t block = i / 512;
        const double level = block % 3 == 0 ? 1e6 : block % 3 == 1 ? 4.0 : 1e-3;
        double x[2] = {level * n[i], block % 4 == 0 ? 1e3 : -level * n[n.size() - 1 - i]};
        d.step(x, 1.0, tempos[block % 10], divisions[block % 5], 1.0);
        const auto w = static_cast<size_t>(d.echo.write);
        ASSERT_LE(std::abs(d.echo.left[w]), 1.0) << i;
        ASSERT_LE(std::abs(d.echo.right[w]), 1.0) << i;
        ASSERT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1])) << i;
        ASSERT_GE(d.delaySamples, 64.0);
        ASSERT_LE(d.delaySamples, 2.4 * rate);
    }
}

// The dry part at sample 0 and the echo against a full-mix reference: the
// equal-power dry law cos(pi/2 * s), the echo law s^0.96 times the duck gain.
TEST(LoFiDelay, MixScalesDryAndEchoByTheirLaws) {
    const double rate = 48000, amplitude = 0.5;
    const size_t frames = 2 * 12000;  // one 1/8 echo at 120 bpm
    qm::LoFiDelay reference = settled(rate, 120, 1);
    const Stereo full = run(reference, impulse(frames, amplitude), 1.0, 120, 1);

    struct Case { double mix, duck, dry, wet; };
    for (const Case c : {Case{0.05, 1.0, 0.99692, 0.05637}, Case{0.05, 0.25, 0.99692, 0.05637 * 0.25},
                         Case{0.5, 1.0, 0.70711, 0.51405}, Case{0.05, 0.0, 0.99692, 0.0}}) {
        SCOPED_TRACE("mix " + std::to_string(c.mix) + ", duck " + std::to_string(c.duck));
        qm::LoFiDelay d = settled(rate, 120, 1);
        run(d, Stereo(1), 0.9, 120, 1);  // a different mix just before: the law follows the mix
        const Stereo out = run(d, impulse(frames, amplitude), c.mix, 120, 1, c.duck);
        EXPECT_NEAR(out.l[0] / amplitude, c.dry, 1e-5);
        double num = 0.0, den = 0.0;
        for (size_t i = 1; i < frames; ++i) {
            num += out.l[i] * full.l[i];
            den += full.l[i] * full.l[i];
        }
        EXPECT_NEAR(num / den, c.wet, 1e-5);
    }
}

// At mix 0 (and at the 1e-5 threshold) the signal passes bit for bit, yet
// the ring keeps recording: raising the mix brings back echoes of what
// passed meanwhile, exactly as if the mix had been up all along.
TEST(LoFiDelay, MixZeroPassesInputExactlyWhileRingRecords) {
    const double rate = 48000;
    const size_t frames = 30000, raiseAt = 6000;
    Stereo in(frames);
    const std::vector<double> burst = noise(2000, 3);
    for (size_t i = 0; i < burst.size(); ++i) {
        in.l[i] = 0.5 * burst[i];
        in.r[i] = -0.3 * burst[burst.size() - 1 - i];
    }
    qm::LoFiDelay always = settled(rate, 120, 1);
    const Stereo reference = run(always, in, 1.0, 120, 1);

    for (const double quiet : {0.0, 1e-5}) {
        SCOPED_TRACE(quiet);
        qm::LoFiDelay d = settled(rate, 120, 1);
        Stereo out(frames);
        for (size_t i = 0; i < frames; ++i) {
            double x[2] = {in.l[i], in.r[i]};
            d.step(x, i < raiseAt ? quiet : 1.0, 120, 1, 1.0);
            out.l[i] = x[0];
            out.r[i] = x[1];
        }
        for (size_t i = 0; i < raiseAt; ++i) {
            ASSERT_EQ(out.l[i], in.l[i]) << i;
            ASSERT_EQ(out.r[i], in.r[i]) << i;
        }
        EXPECT_GT(qmtest::peakAbs(std::vector<double>(out.l.begin() + 11995, out.l.begin() + 14000)), 0.05);
        for (size_t i = raiseAt; i < frames; ++i) {
            ASSERT_EQ(out.l[i], reference.l[i]) << i;
            ASSERT_EQ(out.r[i], reference.r[i]) << i;
        }
    }
}

// After loud material, reset leaves a delay indistinguishable from one that
// only ever heard silence, with the delay time it had reached.
TEST(LoFiDelay, ResetAfterLoudInputEqualsQuietInstanceAndKeepsDelayTime) {
    const double rate = 48000;
    qm::LoFiDelay loud = settled(rate, 100, 2);
    qm::LoFiDelay quiet = settled(rate, 100, 2);
    // Long enough for echoes to be in flight in the filters at the reset.
    const size_t frames = 30000;
    Stereo blast(frames);
    blast.l = noise(frames, 11);
    blast.r = noise(frames, 12);
    for (auto& v : blast.l) v *= 8.0;
    run(loud, blast, 0.7, 100, 2);
    run(quiet, Stereo(frames), 0.7, 100, 2);
    loud.reset();
    EXPECT_EQ(loud.delaySamples, quiet.delaySamples);
    EXPECT_EQ(loud.echo.write, 0);

    Stereo probe(40000);
    probe.l = noise(40000, 21);
    probe.r = noise(40000, 22);
    const Stereo a = run(loud, probe, 0.7, 100, 2);
    const Stereo b = run(quiet, probe, 0.7, 100, 2);
    EXPECT_EQ(a.l, b.l);
    EXPECT_EQ(a.r, b.r);
}

// Swapping the channels at the input swaps them at the output: no cross-talk
// and no state shared between left and right.
TEST(LoFiDelay, ChannelsAreIndependent) {
    Stereo in(30000);
    in.l = noise(30000, 5);
    for (size_t i = 0; i < 3000; ++i) in.r[i] = 0.8 * std::sin(0.01 * static_cast<double>(i));
    Stereo swapped(30000);
    swapped.l = in.r;
    swapped.r = in.l;
    qm::LoFiDelay a = settled(48000, 120, 1), b = settled(48000, 120, 1);
    const Stereo outA = run(a, in, 0.6, 120, 1, 0.8);
    const Stereo outB = run(b, swapped, 0.6, 120, 1, 0.8);
    EXPECT_EQ(outA.l, outB.r);
    EXPECT_EQ(outA.r, outB.l);
}

}  // namespace
