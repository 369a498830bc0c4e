#include "shell/param_presets.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/param_text.h"

namespace {

// A stored preset value must be one a write would store unchanged, or the
// editor would show one thing and the host hold another.
TEST(Presets, EveryValueIsInRangeAndConformed) {
    for (const Preset& preset : kPresets) {
        SCOPED_TRACE(preset.name);
        for (int32_t id = 0; id < kParamCount; ++id) {
            const float v = preset.values[id];
            EXPECT_GE(v, kParams[id].minValue) << kParams[id].name;
            EXPECT_LE(v, kParams[id].maxValue) << kParams[id].name;
            EXPECT_EQ(conformValue(id, v), v) << kParams[id].name;
        }
    }
}

// "QUELM Default" sounds like a new instance: the parameters a preset writes
// hold the parameter defaults.
TEST(Presets, DefaultPresetMatchesANewInstance) {
    const Preset& preset = kPresets[0];
    EXPECT_EQ(std::string(preset.name), "QUELM Default");
    for (int32_t id = 0; id < kParamCount; ++id) {
        if (presetWritesParam(id)) {
            EXPECT_EQ(preset.values[id], kParams[id].defaultValue) << kParams[id].name;
        }
    }
}

// Applying a preset writes the sound and leaves the user's key, scale, retune
// speed and latency mode alone.
TEST(Presets, ApplyingDryKeepsTheUsersKeyScaleSpeedAndLatency) {
    float params[kParamCount];
    for (int32_t id = 0; id < kParamCount; ++id) params[id] = kParams[id].defaultValue;
    params[1] = 7.0f;   // Key G
    params[2] = 1.0f;   // Major
    params[14] = 20.0f;
    params[15] = 1.0f;  // low latency

    const Preset& dry = kPresets[4];
    ASSERT_EQ(std::string(dry.name), "QUELM Dry");
    int written = 0;
    for (int32_t id = 0; id < kParamCount; ++id) {
        if (!presetWritesParam(id)) continue;
        params[id] = conformValue(id, dry.values[id]);
        ++written;
    }

    EXPECT_EQ(written, 12);
    EXPECT_EQ(params[1], 7.0f);
    EXPECT_EQ(params[2], 1.0f);
    EXPECT_EQ(params[14], 20.0f);
    EXPECT_EQ(params[15], 1.0f);
    EXPECT_EQ(valueText(11, params[11]), "OFF");
    EXPECT_EQ(valueText(4, params[4]), "Off");
    EXPECT_EQ(valueText(6, params[6]), "Off");
    EXPECT_EQ(valueText(12, params[12]), "Off");
}

}  // namespace
