#include "shell/param_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "shell/param_table.h"

namespace {

// Entry of a value-name list for a value: rounded half away from zero, then
// clamped into the list, so stray values still name a real entry.
const char* listEntry(const char* const* names, long count, float value) {
    const long index = std::clamp(std::lround(value), 0L, count - 1);
    return names[index];
}

// The printf formats take the value widened to double. Each stays a literal at
// its call so the compiler checks it against the argument.
std::string levelText(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%+.1f dB", static_cast<double>(value));
    return text;
}

std::string percentText(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f %%", static_cast<double>(value));
    return text;
}

std::string millisecondsText(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(value));
    return text;
}

}  // namespace

std::string valueText(int32_t id, float value) {
    switch (id) {
        case 1: return listEntry(kKeys, 12, value);
        case 2: return listEntry(kScales, 3, value);
        case 8: return listEntry(kDivs, 3, value);
        case 3:
        case 9: return levelText(value);
        case 5:
        case 7:
        case 10:
        case 13: return percentText(value);
        case 11: return value < 0.5f ? std::string("OFF") : percentText(value);
        case 14: return millisecondsText(value);
        default: return kOnOff[value >= 0.5f ? 1 : 0];
    }
}
