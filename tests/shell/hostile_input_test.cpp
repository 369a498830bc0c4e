// Hostile audio from upstream, through the bundle as a host reaches it: NaN
// and infinite samples (which upstream plug-ins do produce) cost only
// themselves, whichever path the audio takes, processed, bypassed or in the
// crossfade between, and the meters never show them.
#include <cstring>
#include <limits>
#include <string>

#include "tests/shell/component_fixture.h"
#include "tests/support/synthetic_voice.h"

namespace {

using namespace qmhost;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr UInt32 kBlock = 512;

// A second of sung voice; `bad` puts a burst of NaN and infinities into it
// a quarter of a second in, and a few lone ones later.
Stereo voiceWithBurst(bool bad) {
    const auto v = qmtest::syntheticVoice(qmtest::heldNote(60), 1.0, 48000.0,
                                          qmtest::VoiceShape{}.withVibrato(5.0, 25).withPeak(0.5));
    Stereo s;
    s.left.assign(v.begin(), v.end());
    s.right = s.left;
    if (!bad) return s;
    const float burst[] = {kNaN, kInf, -kInf, -kNaN};
    for (size_t i = 0; i < 96; ++i) s.left[12000 + i] = burst[i % 4];
    for (size_t i = 0; i < 32; ++i) s.right[12040 + i] = burst[(i + 1) % 4];
    for (size_t at : {20000u, 30001u, 41234u}) s.left[at] = s.right[at + 3] = at % 2 ? kNaN : -kInf;
    return s;
}

struct Rendered {
    Stereo out;
    std::vector<Meters> meters;  // read after every block
};

// Plays the voice through a new instance in blocks of 512, with bypass on
// from block `bypassFrom` up to (not including) block `bypassTo`.
Rendered play(const Stereo& in, UInt32 inChannels, UInt32 outChannels, size_t bypassFrom, size_t bypassTo) {
    Host h(inChannels, outChannels);
    h.input.left = in.left;
    if (inChannels == 2) h.input.right = in.right;
    Rendered r;
    Stereo part;
    for (size_t block = 0; block * kBlock < in.left.size(); ++block) {
        const UInt32 bypass = block >= bypassFrom && block < bypassTo ? 1 : 0;
        EXPECT_EQ(h.set(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, bypass), noErr);
        EXPECT_EQ(h.render(kBlock, part, outChannels), noErr);
        r.out.left.insert(r.out.left.end(), part.left.begin(), part.left.end());
        r.out.right.insert(r.out.right.end(), part.right.begin(), part.right.end());
        r.meters.push_back(h.meters());
    }
    return r;
}

bool bitsEqual(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(HostileInput, NonFiniteSamplesAreSilenceOnEveryPathAndInTheMeters) {
    const Stereo bad = voiceWithBurst(true), clean = voiceWithBurst(false);
    // Zeros where the bad samples were: what the instance must hear instead.
    Stereo zeroed = clean;
    for (size_t i = 0; i < bad.left.size(); ++i) {
        if (!std::isfinite(bad.left[i])) zeroed.left[i] = 0.0f;
        if (!std::isfinite(bad.right[i])) zeroed.right[i] = 0.0f;
    }
    struct Case {
        const char* name;
        UInt32 in, out;
        size_t bypassFrom, bypassTo;  // in blocks; the burst leaves the 568-sample latency in block 24
    } cases[] = {
        {"processed", 2, 2, 1000, 1000},
        {"bypassed", 2, 2, 0, 1000},
        {"crossfading into bypass as the burst comes out", 2, 2, 24, 1000},
        {"crossfading out of bypass as the burst comes out", 2, 2, 0, 24},
        {"mono, bypassed", 1, 1, 0, 1000},
        {"mono to stereo, processed", 1, 2, 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rendered got = play(bad, c.in, c.out, c.bypassFrom, c.bypassTo);
        const Rendered want = play(zeroed, c.in, c.out, c.bypassFrom, c.bypassTo);
        size_t nonFinite = 0;
        for (float v : got.out.left) nonFinite += !std::isfinite(v);
        for (float v : got.out.right) nonFinite += !std::isfinite(v);
        EXPECT_EQ(nonFinite, 0u);
        EXPECT_TRUE(bitsEqual(got.out.left, want.out.left));
        if (c.out == 2) {
            EXPECT_TRUE(bitsEqual(got.out.right, want.out.right));
        }
        ASSERT_EQ(got.meters.size(), want.meters.size());
        std::string meterDifferences;
        for (size_t b = 0; b < got.meters.size(); ++b)
            for (int slot = 0; slot < 18; ++slot)
                if (std::memcmp(&got.meters[b].slot[slot], &want.meters[b].slot[slot], sizeof(float)) != 0)
                    meterDifferences += " block " + std::to_string(b) + " slot " + std::to_string(slot) + ": " +
                                        std::to_string(got.meters[b].slot[slot]) + ";";
        EXPECT_EQ(meterDifferences, "");
    }
}

}  // namespace
