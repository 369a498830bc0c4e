// The whole engine on a sung melody: the key it suggests and the bounds of
// what comes out.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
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

// The meter slots skip work a block cannot need (the limiter's and the AIR
// figure's logarithm when the slot already holds more, the key suggestion
// when the histogram has not moved); they must read exactly what an engine
// that works every figure out afresh reads, through irregular blocks and
// snapshot reads landing anywhere, from the start until a key is suggested.
TEST(EngineVoice, MeterSlotsReadTheSameAsFiguresWorkedOutEveryBlock) {
    const double rate = 48000.0;
    std::vector<qmtest::Note> notes;  // an A minor phrase, again and again
    const double phrase[][2] = {{69, 0.8}, {72, 0.6}, {76, 0.8}, {74, 0.3}, {72, 0.5}, {71, 0.3}, {69, 1.0}};
    for (double total = 0.0; total < 16.0;) {
        for (const auto& note : phrase) {
            notes.push_back({note[0], note[1]});
            total += note[1];
        }
    }
    const auto voice = qmtest::syntheticVoice(qmtest::melody(notes), 16.0, rate,
                                              qmtest::VoiceShape{}.withVibrato(5.5, 20).withPeak(0.5));
    std::array<float, 16> params{};
    for (size_t i = 0; i < params.size(); ++i) params[i] = kParams[i].defaultValue;
    params[3] = 6.0f;  // "Input": the limiter works hard
    auto lean = std::make_unique<Engine>(), fresh = std::make_unique<Engine>();
    for (Engine* e : {lean.get(), fresh.get()}) {
        e->prepare(rate);
        e->set(params.data());
        e->reset();
    }

    std::mt19937 random(7);
    std::vector<float> l(600), r(600), l2(600), r2(600);
    int differing = 0, reads = 0, blocksToRead = 1;
    bool suggested = false;
    for (size_t pos = 0; pos < voice.size();) {
        const size_t n = std::min<size_t>(1 + random() % 600, voice.size() - pos);
        for (size_t i = 0; i < n; ++i) {
            l[i] = l2[i] = static_cast<float>(voice[pos + i]);
            r[i] = r2[i] = static_cast<float>(0.9 * voice[pos + i]);
        }
        // No cached figure: every block works out every figure.
        fresh->limitFloor = {};
        fresh->airFloor = {fresh->meters[11].load(), 0.0};
        fresh->keyCache = {};
        float* a[2] = {l.data(), r.data()};
        float* b[2] = {l2.data(), r2.data()};
        lean->process(a, static_cast<int32_t>(n));
        fresh->process(b, static_cast<int32_t>(n));
        pos += n;
        if (--blocksToRead == 0 || pos == voice.size()) {
            ++reads;
            for (int slot = 0; slot < Engine::kMeterSlots; ++slot) {
                const float x = lean->meters[slot].exchange(0.0f), y = fresh->meters[slot].exchange(0.0f);
                if (std::memcmp(&x, &y, sizeof x) != 0 && ++differing <= 5)
                    ADD_FAILURE() << "slot " << slot << " at sample " << pos << ": " << x << " against " << y;
            }
            suggested = suggested || lean->keyCache.code != 0;
            blocksToRead = 1 + static_cast<int>(random() % 12);
        }
    }
    EXPECT_EQ(differing, 0) << "over " << reads << " snapshot reads";
    EXPECT_TRUE(suggested) << "the voice is long enough for a key suggestion: " << lean->chain.pitch.voicedSeconds << " s";
}

}  // namespace
