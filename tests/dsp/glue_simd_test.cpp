// The glue's vector kernels against the portable ones: the vector exp,
// log10 and tanh against the standard library, and whole renders through
// both paths, which may differ only by the rounding of reordered sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/glue.h"
#include "dsp/simd_dispatch.h"
#include "dsp/simd_math_avx2.h"

namespace {

using qm::simd::Level;

bool haveAvx2() { return qm::simd::detectedLevel() >= Level::Avx2; }

#if QM_SIMD_X86
enum class Fn { Exp, Log10, Tanh };

// f over x, four at a time.
__attribute__((target("avx2,fma"))) std::vector<double> vectorMath(Fn fn, const std::vector<double>& x) {
    std::vector<double> y(x.size());
    for (size_t i = 0; i + 4 <= x.size(); i += 4) {
        const __m256d v = _mm256_loadu_pd(x.data() + i);
        const __m256d r = fn == Fn::Exp     ? qm::simd::avx2::exp(v)
                          : fn == Fn::Log10 ? qm::simd::avx2::log10(v)
                                            : qm::simd::avx2::tanh(v);
        _mm256_storeu_pd(y.data() + i, r);
    }
    return y;
}

// Largest error relative to the standard library's value (absolute where
// that value is 0).
double worstRelativeError(Fn fn, const std::vector<double>& x) {
    const std::vector<double> y = vectorMath(fn, x);
    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double ref = fn == Fn::Exp ? std::exp(x[i]) : fn == Fn::Log10 ? std::log10(x[i]) : std::tanh(x[i]);
        const double err = std::abs(y[i] - ref) / (ref == 0.0 ? 1.0 : std::abs(ref));
        worst = std::max(worst, err);
    }
    return worst;
}

// Arguments spread evenly between lo and hi, plus random ones in between.
std::vector<double> arguments(double lo, double hi, bool logSpaced) {
    std::vector<double> x;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 40000; ++i) {
        const double t = i % 2 ? u(rng) : static_cast<double>(i) / 40000.0;
        x.push_back(logSpaced ? lo * std::pow(hi / lo, t) : lo + (hi - lo) * t);
    }
    return x;
}
#endif

TEST(GlueSimd, VectorMathMatchesTheStandardLibrary) {
    if (!haveAvx2()) GTEST_SKIP() << "no AVX2 here";
#if QM_SIMD_X86
    // Ranges the glue uses: gains in dB / 20 as natural logs, envelopes from
    // the 1e-12 floor to far above full scale, saturator drives times signal.
    EXPECT_LT(worstRelativeError(Fn::Exp, arguments(-60.0, 60.0, false)), 1e-15);
    EXPECT_LT(worstRelativeError(Fn::Exp, arguments(-1e-9, 1e-9, false)), 1e-15);
    EXPECT_LT(worstRelativeError(Fn::Log10, arguments(1e-12, 1e4, true)), 1e-15);
    EXPECT_LT(worstRelativeError(Fn::Log10, arguments(0.7, 1.5, false)), 1e-14);  // around log10 = 0
    EXPECT_LT(worstRelativeError(Fn::Tanh, arguments(-25.0, 25.0, false)), 1e-15);
    EXPECT_LT(worstRelativeError(Fn::Tanh, arguments(1e-12, 0.5, true)), 1e-15);
    EXPECT_LT(worstRelativeError(Fn::Tanh, arguments(-0.5, -1e-12, false)), 1e-15);
    EXPECT_EQ(vectorMath(Fn::Tanh, {0.0, -0.0, 30.0, -700.0}), (std::vector<double>{0.0, -0.0, 1.0, -1.0}));
#endif
}

struct Stereo {
    std::vector<double> left, right;
    std::vector<float> reduction;  // largest of the three bands' grDb per 64 samples
};

// A loud, moving vocal-range signal through a glue prepared with the given
// kernels, `chunk` samples per `process` call: the amount sweeps the whole
// table and dwells where only some bands' saturators run, the stage switches
// off and on, and the level goes far into the mid and high bands' deepest
// reductions.
Stereo render(double rate, Level level, size_t chunk) {
    qm::simd::capLevel(level);
    auto g = std::make_unique<hsg::Glue>();
    g->enable = 1.0;
    g->amount = 0.0;
    g->prepare(rate);
    qm::simd::capLevel(Level::Avx512);

    std::mt19937 rng(3);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const size_t n = 48000;
    Stereo out{std::vector<double>(n), std::vector<double>(n), {}};
    std::vector<double> pairs(2 * chunk);
    for (size_t i = 0; i < n; i += chunk) {
        g->amount = std::fmod(0.29 * static_cast<double>(i / 3000), 1.0);
        if (i >= 30000 && i < 36000) g->amount = 0.0013 * static_cast<double>((i / 700) % 3);
        g->enable = (i >= 20000 && i < 26000) ? 0.0 : 1.0;
        for (size_t j = 0; j < chunk; ++j) {
            const double t = static_cast<double>(i + j) / rate;
            const double loudness = 0.1 + 8.0 * std::pow(std::sin(3.0 * t), 2.0);
            constexpr double kTwoPi = 2.0 * std::numbers::pi;
            const double left =
                0.5 * std::sin(kTwoPi * 180 * t) + 0.3 * std::sin(kTwoPi * 4700 * t) + 0.2 * noise(rng);
            const double right = 0.6 * std::sin(kTwoPi * 95 * t) + 0.3 * noise(rng);
            pairs[2 * j] = loudness * left;
            pairs[2 * j + 1] = loudness * right;
        }
        g->process(pairs.data(), static_cast<int>(chunk));
        for (size_t j = 0; j < chunk; ++j) {
            out.left[i + j] = pairs[2 * j];
            out.right[i + j] = pairs[2 * j + 1];
        }
        if ((i + chunk) % 192 == 0) {
            out.reduction.push_back(std::max({g->grDb[0], g->grDb[1], g->grDb[2]}));
            g->grDb[0] = g->grDb[1] = g->grDb[2] = 0.0f;
        }
    }
    return out;
}

// Sample by sample and in runs of 32 and 64 samples (the chain's runs at
// the commonest host block sizes), with every vector level this processor
// has; the AVX-512 kernels do every operation of the AVX2 ones, so those two
// agree bit for bit.
TEST(GlueSimd, VectorKernelsSoundLikeThePortableOnes) {
    if (!haveAvx2()) GTEST_SKIP() << "no AVX2 here";
    std::vector<Level> levels = {Level::Avx2};
    if (qm::simd::detectedLevel() >= Level::Avx512) levels.push_back(Level::Avx512);
    for (const double rate : {44100.0, 96000.0})
        for (const size_t chunk : {size_t{1}, size_t{32}, size_t{64}}) {
            const Stereo a = render(rate, Level::Portable, chunk);
            Stereo avx2;
            for (const Level level : levels) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, " << qm::simd::levelName(level) << ", runs of "
                                                << chunk);
                const Stereo b = render(rate, level, chunk);
                double peak = 0.0, worst = 0.0;
                for (size_t i = 0; i < a.left.size(); ++i) {
                    peak = std::max({peak, std::abs(a.left[i]), std::abs(a.right[i])});
                    worst = std::max({worst, std::abs(a.left[i] - b.left[i]), std::abs(a.right[i] - b.right[i])});
                }
                EXPECT_GT(peak, 4.0);
                EXPECT_LT(worst, 1e-12 * peak);
                ASSERT_EQ(a.reduction.size(), b.reduction.size());
                float deepest = 0.0f;
                for (size_t k = 0; k < a.reduction.size(); ++k) {
                    deepest = std::max(deepest, a.reduction[k]);
                    EXPECT_NEAR(a.reduction[k], b.reduction[k], 1e-5f * (1.0f + a.reduction[k])) << k;
                }
                EXPECT_GT(deepest, 20.0f);
                if (level == Level::Avx2) avx2 = b;
                if (level == Level::Avx512) {
                    EXPECT_EQ(b.left, avx2.left);
                    EXPECT_EQ(b.right, avx2.right);
                    EXPECT_EQ(b.reduction, avx2.reduction);
                }
            }
        }
}

}  // namespace
