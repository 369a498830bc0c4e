// The whole chain, every stage on, against stored reference output: an
// optimisation that changes the sound fails here.
//
// The references are raw little-endian float32, left/right interleaved, in
// tests/data/. After a deliberate change of the sound, regenerate them with
//   QUELM_UPDATE_GOLDEN=1 build/release/tests/dsp/test_dsp_chain --gtest_filter='ChainGolden*'
// and say why in the commit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dsp/chain.h"
#include "tests/support/synthetic_voice.h"

#ifndef QUELM_TEST_DATA_DIR
#error "QUELM_TEST_DATA_DIR must name tests/data"
#endif

namespace {

// A sung phrase with breath noise, slightly different in the two channels.
std::vector<float> phrase(double rate) {
    // The four note lengths, 0.25 + 0.2 + 0.3 + 0.25, fill the 1.0 passed as the next argument.
    // Three of the notes have a fractional pitch, so the tuning stage has something to correct.
    const auto voice = qmtest::syntheticVoice(
        qmtest::melody({{64.3, 0.25}, {67.0, 0.2}, {69.4, 0.3}, {71.8, 0.25}}), 1.0, rate,
        qmtest::VoiceShape{}.withVibrato(5.0, 25).withPeak(0.6).withEnvelope([](double t) {
            return t < 0.8 ? 1.0 : 0.02;  // a tail for the gate, reverb and echoes
        }));
    const auto hiss = qmtest::noise(1.0, rate, 0.01, 9, 4000.0);
    std::vector<float> out(voice.size() * 2);
    for (size_t i = 0; i < voice.size(); ++i) {
        out[2 * i] = static_cast<float>(voice[i] + hiss[i]);
        // The hiss enters with opposite sign and the voice at 0.9, so swapping the channels or
        // folding them to mono changes the result.
        out[2 * i + 1] = static_cast<float>(0.9 * voice[i] - hiss[i]);
    }
    return out;
}

std::vector<float> render(double rate) {
    auto chain = std::make_unique<qm::Chain>();
    qm::ChainSettings& s = chain->settings;
    s.tuneOn = true;
    s.key = 4;  // E minor
    s.scale = 0;
    s.tuneSpeedMs = 10.0;
    s.inputDb = 3.0;
    s.gateAmt = 0.35;
    s.glueOn = true;
    s.glueAmt = 0.7;
    s.reverbOn = true;
    s.reverbAmt = 0.2;
    s.delayOn = true;
    s.delayAmt = 0.15;
    s.delaySync = 2;
    s.duckAmt = 0.5;
    s.bpm = 128.0;
    chain->prepare(rate);
    // The tuning speed and the glue values also go straight into their stages, before reset. The
    // enable value is a literal, so change it by hand together with glueOn.
    chain->pitch.setSpeed(s.tuneSpeedMs);
    chain->glue.enable = 1.0;
    chain->glue.amount = s.glueAmt;
    chain->reset();

    std::vector<float> io = phrase(rate);
    const size_t frames = io.size() / 2;
    std::vector<float> l(512), r(512);
    // The last block may be shorter: 48000 frames make 93 blocks of 512 and one of 384.
    for (size_t pos = 0; pos < frames; pos += 512) {
        const size_t n = std::min<size_t>(512, frames - pos);
        for (size_t i = 0; i < n; ++i) {
            l[i] = io[2 * (pos + i)];
            r[i] = io[2 * (pos + i) + 1];
        }
        // process works in place on separate channels, hence the copy out of the interleaved
        // buffer and back.
        float* ch[2] = {l.data(), r.data()};
        chain->process(ch, static_cast<int>(n));
        for (size_t i = 0; i < n; ++i) {
            io[2 * (pos + i)] = l[i];
            io[2 * (pos + i) + 1] = r[i];
        }
    }
    return io;
}

class ChainGolden : public ::testing::TestWithParam<int> {};

TEST_P(ChainGolden, MatchesTheStoredRender) {
    const int rate = GetParam();
    const std::string path = std::string(QUELM_TEST_DATA_DIR) + "/chain_golden_" + std::to_string(rate) + ".f32";
    const auto out = render(rate);

    // Only a value starting with 1 rewrites the reference; unset, empty or 0 compares.
    if (const char* update = std::getenv("QUELM_UPDATE_GOLDEN"); update != nullptr && *update == '1') {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
        ASSERT_TRUE(f.good()) << "cannot write " << path;
        // The skip leaves the test here, so a rewriting run is reported as skipped, not as passed.
        GTEST_SKIP() << "rewrote " << path;
    }

    std::ifstream f(path, std::ios::binary);
    ASSERT_TRUE(f.good()) << "missing reference " << path;
    std::vector<float> ref(out.size());
    f.read(reinterpret_cast<char*>(ref.data()), static_cast<std::streamsize>(ref.size() * sizeof(float)));
    ASSERT_EQ(static_cast<size_t>(f.gcount()), ref.size() * sizeof(float)) << "reference has the wrong length";

    double worst = 0.0;
    size_t at = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        // This has to come before the comparison: a NaN difference is never greater than worst and
        // would go unnoticed.
        ASSERT_TRUE(std::isfinite(out[i])) << i;
        const double d = std::abs(static_cast<double>(out[i]) - ref[i]);
        if (d > worst) {
            worst = d;
            at = i;
        }
    }
    // The index counts interleaved samples: 1001 is frame 500, right. The tolerance is absolute,
    // not relative to the level.
    EXPECT_LE(worst, 1e-6) << "largest difference at frame " << at / 2 << (at % 2 ? " right" : " left");
}

// Each rate reads its own file, such as chain_golden_44100.f32, so a new rate fails until its
// reference is generated.
INSTANTIATE_TEST_SUITE_P(Rates, ChainGolden, ::testing::Values(44100, 48000));

}  // namespace
