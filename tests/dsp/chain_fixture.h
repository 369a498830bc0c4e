// A prepared chain on the heap, one prepared with the kernels of a given
// vector level at most, and block-wise rendering of mono test signals (fed
// to both channels) through it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "dsp/chain.h"
#include "dsp/simd_dispatch.h"

namespace qmtest {

// A chain with `settings`, prepared at `rate` with the kernels of `level` or
// lower; the process's cap is lifted again afterwards, so that chains at two
// levels can run side by side.
inline std::unique_ptr<qm::Chain> chainAt(qm::simd::Level level, double rate = 48000.0,
                                          const qm::ChainSettings& settings = {}) {
    auto chain = std::make_unique<qm::Chain>();
    chain->settings = settings;
    qm::simd::capLevel(level);
    chain->prepare(rate);
    qm::simd::capLevel(qm::simd::Level::Avx512);  // no cap
    return chain;
}

// Runs frames [pos, pos + n) of `in` (both channels) through the chain and
// appends the left output to `out`; returns the right output of the block.
inline std::vector<double> runChain(qm::Chain& chain, const std::vector<double>& in, size_t pos, size_t n,
                                    std::vector<double>& out) {
    std::vector<float> l(n), r(n);
    for (size_t i = 0; i < n; ++i) l[i] = r[i] = static_cast<float>(pos + i < in.size() ? in[pos + i] : 0.0);
    float* ch[2] = {l.data(), r.data()};
    chain.process(ch, static_cast<int>(n));
    std::vector<double> right(n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(l[i]);
        right[i] = r[i];
    }
    return right;
}

// Sets the stage-solo switch for one test and restores it.
class SoloStage {
public:
    explicit SoloStage(int stage) : saved_(qm::Chain::dbgOnly) { qm::Chain::dbgOnly = stage; }
    ~SoloStage() { qm::Chain::dbgOnly = saved_; }
    SoloStage(const SoloStage&) = delete;
    SoloStage& operator=(const SoloStage&) = delete;

private:
    int saved_;
};

class ChainFixture : public ::testing::Test {
protected:
    void prepare(double rate) {
        chain = std::make_unique<qm::Chain>();
        chain->prepare(rate);
    }
    std::vector<double> runBlock(const std::vector<double>& in, size_t pos, size_t n, std::vector<double>& out) {
        return runChain(*chain, in, pos, n, out);
    }
    std::unique_ptr<qm::Chain> chain;
};

}  // namespace qmtest
