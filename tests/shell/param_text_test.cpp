#include "shell/param_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "shell/param_table.h"

namespace {

struct TextCase {
    int32_t id;
    float value;
    const char* text;
};

// The texts a user reads in the host and under the editor's knobs.
const TextCase kTextCases[] = {
    {1, 7.0f, "G"},             // "Key"
    {1, 11.7f, "B"},            // index clamped into the list
    {1, -0.4f, "C"},
    {2, -1.0f, "Minor"},        // "Scale"
    {2, 2.0f, "Chrom"},
    {8, 1.5f, "1/8D"},          // "Delay Sync"
    {3, 0.0f, "+0.0 dB"},       // "Input": sign always shown
    {9, -6.0f, "-6.0 dB"},      // "Output"
    {5, 6.0f, "6 %"},           // "Reverb"
    {13, 100.0f, "100 %"},      // "Glue"
    {11, 0.4f, "OFF"},          // "Gate" is off below half a percent
    {11, 62.0f, "62 %"},
    {14, 5.0f, "5.0 ms"},       // "Tune Speed"
    {15, 1.0f, "On"},           // "Low Latency"
    {0, 0.49f, "Off"},          // "Tune"
    {12, 0.5f, "On"},           // "Glue On"
    {20, 1.0f, "On"},           // any other id reads as a switch
    {-1, 0.0f, "Off"},
};

TEST(ValueText, ReadsAsTheUserSeesIt) {
    for (const TextCase& c : kTextCases) {
        EXPECT_EQ(valueText(c.id, c.value), c.text) << "id " << c.id << " value " << c.value;
    }
}

// A host may ask for the text of any value it holds, NaN or infinite included:
// a list still names one of its own entries.
TEST(ValueText, NonFiniteValuesStillNameAListEntry) {
    const float kStray[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    for (float v : kStray) {
        const std::string key = valueText(1, v);
        bool known = false;
        for (const char* name : kKeys) known = known || key == name;
        EXPECT_TRUE(known) << key;
    }
}

}  // namespace
