// The whole engine on a sung melody: the key it suggests and the bounds of
// what comes out.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "shell/param_table.h"
#include "tests/support/synthetic_voice.h"

namespace {

TEST(EngineVoice, TwentySecondsInAMinorSuggestAMinorAndStayUnderTheCeiling) {
    const double rate = 48000.0;
    // A minor, dwelling on A, C and E, with passing D, B, G and F.
    std::vector<qmtest::Note> notes;
    const double phrase[][2] = {{69, 0.8}, {72, 0.6}, {76, 0.8}, {74, 0.3}, {72, 0.5}, {71, 0.3}, {69, 1.0},
                                {64, 0.6}, {67, 0.3}, {69, 0.7}, {72, 0.6}, {65, 0.3}, {64, 0.7}};
    double total = 0.0;
    while (total < 20.0) {
        for (const auto& n : phrase) {
            notes.push_back({n[0], n[1]});
            total += n[1];
        }
    }
    const auto voice = qmtest::syntheticVoice(qmtest::melody(notes), 20.0, rate,
                                              qmtest::VoiceShape{}.withVibrato(5.5, 20).withPeak(0.5));

    auto engine = std::make_unique<Engine>();
    std::array<float, 16> defaults{};
    for (size_t i = 0; i < defaults.size(); ++i) defaults[i] = kParams[i].defaultValue;
    engine->prepare(rate);
    engine->set(defaults.data());
    engine->reset();

    const float ceiling = static_cast<float>(std::pow(10.0, -0.5 / 20.0));
    float peak = 0.0f;
    bool finite = true;
    std::vector<float> l(512), r(512);
    for (size_t pos = 0; pos < voice.size(); pos += 512) {
        const size_t n = std::min<size_t>(512, voice.size() - pos);
        for (size_t i = 0; i < n; ++i) l[i] = r[i] = static_cast<float>(voice[pos + i]);
        float* ch[2] = {l.data(), r.data()};
        engine->process(ch, static_cast<int32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            finite = finite && std::isfinite(l[i]) && std::isfinite(r[i]);
            peak = std::max({peak, std::abs(l[i]), std::abs(r[i])});
        }
    }
    EXPECT_TRUE(finite);
    EXPECT_LE(peak, ceiling);
    EXPECT_GT(peak, 0.5f);  // the limiter is working, not starving the signal
    EXPECT_EQ(engine->meters[12].load(), 22.0f) << "suggested key code (22 = A minor)";
    EXPECT_EQ(engine->meters[13].load(), 1.0f);
}

}  // namespace
