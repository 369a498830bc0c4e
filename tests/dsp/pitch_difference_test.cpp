// The difference kernels against the plain single-precision sum, lag by lag
// and bit for bit: at the detector's own sizes for the rates a host may run,
// with the window starting at every float alignment (the corrector hands over
// a window that moves one float per sample), and at every lag count up to
// several wide blocks, which reaches each way the kernels cut their lags.
// Each x holds exactly the samples the sums need, so a read past them shows
// under the address sanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dsp/pitch_difference.h"
#include "dsp/simd_dispatch.h"

// The reference must round as written (sub, mul, add), not fused.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

using qm::simd::Level;

std::vector<Level> levelsHere() {
    std::vector<Level> levels;
    for (const Level level : {Level::Portable, Level::Avx2, Level::Avx512})
        if (level <= qm::simd::detectedLevel()) levels.push_back(level);
    return levels;
}

struct Window {
    std::vector<float> storage;
    const float* x;
};

// A noise window of `offset` leading floats then exactly the samples the sums read.
Window noiseWindow(int terms, int stride, int maxLag, int offset, uint32_t seed) {
    Window w;
    w.storage.resize(static_cast<size_t>(offset + (terms - 1) * stride + maxLag + 1));
    for (float& v : w.storage) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    w.x = w.storage.data() + offset;
    return w;
}

std::vector<double> plainSums(const float* x, int terms, int stride, int maxLag) {
    std::vector<double> d(static_cast<size_t>(maxLag) + 1);
    for (int lag = 1; lag <= maxLag; ++lag) {
        float acc = 0.0f;
        for (int k = 0; k < terms; ++k) {
            const float e = x[k * stride] - x[k * stride + lag];
            const float square = e * e;
            acc += square;
        }
        d[static_cast<size_t>(lag)] = static_cast<double>(acc);
    }
    return d;
}

// Runs the kernel over lags firstLag..maxLag into a guarded array; returns
// the first lag that differs from the reference, -1 if an element outside
// the range was written, 0 if all agree.
int firstMismatch(qm::PitchDifferenceKernel kernel, const Window& w, int terms, int stride, int firstLag,
                  int maxLag, const std::vector<double>& expected) {
    std::vector<double> d(static_cast<size_t>(maxLag) + 2, -1.0);
    kernel(w.x, terms, stride, firstLag, maxLag, d.data());
    for (int lag = 0; lag <= maxLag + 1; ++lag) {
        const bool inRange = lag >= firstLag && lag <= maxLag;
        if (!inRange && d[static_cast<size_t>(lag)] != -1.0) return -1;
        if (inRange && d[static_cast<size_t>(lag)] != expected[static_cast<size_t>(lag)]) return lag;
    }
    return 0;
}

TEST(PitchDifference, EveryKernelSumsExactlyAtTheDetectorSizesAndEveryAlignment) {
    // anaWin / decim terms, stride decim, lags up to maxLag, as the corrector
    // sizes them (strides 1 to 8, a partly used last vector at most rates).
    struct Case {
        int rate, terms, stride, maxLag;
    };
    const Case cases[] = {{22050, 221, 1, 315},  {44100, 220, 2, 630},  {48000, 240, 2, 686},
                          {64000, 213, 3, 914},  {96000, 240, 4, 1371}, {120000, 240, 5, 1714},
                          {176400, 252, 7, 2040}, {192000, 240, 8, 2040}};
    const std::vector<Level> levels = levelsHere();
    for (const Case& c : cases) {
        for (int offset = 0; offset < 16; ++offset) {
            const Window w = noiseWindow(c.terms, c.stride, c.maxLag, offset, 77u + static_cast<uint32_t>(offset));
            const std::vector<double> expected = plainSums(w.x, c.terms, c.stride, c.maxLag);
            for (const Level level : levels)
                ASSERT_EQ(
                    firstMismatch(qm::pitchDifferenceKernel(level), w, c.terms, c.stride, 1, c.maxLag, expected), 0)
                    << qm::simd::levelName(level) << " at " << c.rate << " Hz, window offset " << offset;
        }
    }
}

// Every lag count, from the first lag and from lags further up (the
// detector sums a wide block at a time, as far as it reads), which must
// leave every lag outside the range alone.
TEST(PitchDifference, EveryKernelSumsExactlyAtEveryLagCountAndRange) {
    constexpr int kTerms = 5;
    const std::vector<Level> levels = levelsHere();
    for (const int stride : {1, 2, 3}) {
        for (int maxLag = 1; maxLag <= 600; ++maxLag) {
            const Window w = noiseWindow(kTerms, stride, maxLag, maxLag % 16, 9u + static_cast<uint32_t>(maxLag));
            const std::vector<double> expected = plainSums(w.x, kTerms, stride, maxLag);
            for (const int firstLag : {1, 129, 1 + maxLag / 3, maxLag - 2}) {
                if (firstLag < 1 || firstLag > maxLag) continue;
                for (const Level level : levels)
                    ASSERT_EQ(firstMismatch(qm::pitchDifferenceKernel(level), w, kTerms, stride, firstLag, maxLag,
                                            expected),
                              0)
                        << qm::simd::levelName(level) << ", stride " << stride << ", lags " << firstLag << ".."
                        << maxLag;
            }
        }
    }
}

}  // namespace
