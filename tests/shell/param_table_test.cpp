#include "shell/param_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct ConformCase {
    int32_t id;
    float in;
    float stored;
};

// What a write stores: clamped to the range, lists and switches on whole
// numbers (halves away from zero), levels, amounts and times continuous.
const ConformCase kConformCases[] = {
    {1, 11.6f, 11.0f},          // "Key"
    {1, 4.5f, 5.0f},
    {1, 4.4f, 4.0f},
    {1, -3.0f, 0.0f},
    {2, 7.0f, 2.0f},            // "Scale"
    {8, 1.5f, 2.0f},            // "Delay Sync"
    {0, 0.49999997f, 0.0f},     // "Tune": the largest float below a half
    {0, 0.5f, 1.0f},
    {15, 0.7f, 1.0f},           // "Low Latency"
    {3, 20.0f, 12.0f},          // "Input"
    {3, 3.25f, 3.25f},
    {9, -12.5f, -12.0f},        // "Output"
    {14, 2.5f, 2.5f},           // "Tune Speed" stays continuous
    {14, 75.0f, 50.0f},
    {5, kNaN, 100.0f},          // "Reverb": NaN goes to the maximum
    {1, kNaN, 11.0f},
    {5, kInf, 100.0f},
    {5, -kInf, 0.0f},
    {20, 3.7f, 3.7f},           // no such parameter: nothing to conform to
};

TEST(ConformValue, ClampsAndRoundsAsStored) {
    for (const ConformCase& c : kConformCases) {
        EXPECT_EQ(conformValue(c.id, c.in), c.stored) << "id " << c.id << " value " << c.in;
    }
}

// The descriptors must agree with themselves: the host lists one value name per
// integer of a list's range, and a new instance's values are already conformed.
TEST(ParamTable, DescriptorsAreCoherent) {
    for (int32_t id = 0; id < kParamCount; ++id) {
        const ParamInfo& p = kParams[id];
        SCOPED_TRACE(p.name);
        EXPECT_LT(p.minValue, p.maxValue);
        EXPECT_EQ(conformValue(id, p.defaultValue), p.defaultValue);
        if (p.unit == kUnitIndexed || p.unit == kUnitBoolean) {
            EXPECT_EQ(p.minValue, 0.0f);
            ASSERT_NE(p.valueNames, nullptr);
            EXPECT_EQ(static_cast<float>(p.valueNameCount), p.maxValue + 1.0f);
        } else {
            EXPECT_EQ(p.valueNameCount, 0);
            EXPECT_EQ(p.valueNames, nullptr);
        }
    }
}

}  // namespace
