// The plug-in's sixteen parameters: the one table that the host's parameter
// interface, the saved state, the engine's mapping and the editor all read.
//
// Life cycle: everything here is an immutable program constant; nothing owns or
// frees it. `conformValue` is a pure function, safe on any thread (the render
// thread included: it neither allocates nor fails).
#pragma once

#include <cstdint>

// Parameter values are plain floats in the parameter's own unit (dB, percent,
// milliseconds, an index or 0/1), never normalised to 0..1. The id of a
// parameter is its row in `kParams`, for the host, the saved state and the
// engine alike; every parameter lives in the global scope, element 0.
inline constexpr int32_t kParamCount = 16;

// Codes of the host's parameter-unit enumeration, as stored in the descriptor.
enum ParamUnit : uint32_t {
    kUnitIndexed = 1,
    kUnitBoolean = 2,
    kUnitPercent = 3,
    kUnitDecibels = 13,
    kUnitMilliseconds = 24,
};

// Value names: entry i names the integer value i.
inline constexpr const char* kOnOff[2] = {"Off", "On"};
inline constexpr const char* kKeys[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
inline constexpr const char* kScales[3] = {"Minor", "Major", "Chrom"};  // "Chrom" = chromatic
// Delay time as a quarter note, an eighth note and a dotted eighth.
inline constexpr const char* kDivs[3] = {"1/4", "1/8", "1/8D"};

// One row of `kParams`.
struct ParamInfo {
    const char* name;           // shown to host and user
    float minValue;
    float maxValue;
    float defaultValue;         // a new instance's value, and a restore's before the stored values apply
    uint32_t unit;              // a `ParamUnit` code
    int32_t valueNameCount;     // 0 for continuous parameters
    const char* const* valueNames;  // valueNameCount entries, or null
};

inline constexpr ParamInfo kParams[kParamCount] = {
    {"Tune", 0.0f, 1.0f, 1.0f, kUnitBoolean, 2, kOnOff},                  // 0
    {"Key", 0.0f, 11.0f, 0.0f, kUnitIndexed, 12, kKeys},                  // 1
    {"Scale", 0.0f, 2.0f, 2.0f, kUnitIndexed, 3, kScales},                // 2
    {"Input", -12.0f, 12.0f, 0.0f, kUnitDecibels, 0, nullptr},            // 3
    {"Reverb On", 0.0f, 1.0f, 1.0f, kUnitBoolean, 2, kOnOff},             // 4
    {"Reverb", 0.0f, 100.0f, 6.0f, kUnitPercent, 0, nullptr},             // 5
    {"Delay On", 0.0f, 1.0f, 1.0f, kUnitBoolean, 2, kOnOff},              // 6
    {"Delay", 0.0f, 100.0f, 5.0f, kUnitPercent, 0, nullptr},              // 7
    {"Delay Sync", 0.0f, 2.0f, 0.0f, kUnitIndexed, 3, kDivs},             // 8
    {"Output", -12.0f, 12.0f, 0.0f, kUnitDecibels, 0, nullptr},           // 9
    {"FX Duck", 0.0f, 100.0f, 15.0f, kUnitPercent, 0, nullptr},           // 10
    {"Gate", 0.0f, 100.0f, 50.0f, kUnitPercent, 0, nullptr},              // 11
    {"Glue On", 0.0f, 1.0f, 0.0f, kUnitBoolean, 2, kOnOff},               // 12
    {"Glue", 0.0f, 100.0f, 10.0f, kUnitPercent, 0, nullptr},              // 13
    {"Tune Speed", 0.0f, 50.0f, 5.0f, kUnitMilliseconds, 0, nullptr},     // 14
    {"Low Latency", 0.0f, 1.0f, 0.0f, kUnitBoolean, 2, kOnOff},           // 15
};

// The rule every stored parameter value passes through (host writes, scheduled
// events, state restore, the editor's writes): clamp to the range, then round
// Indexed and Boolean parameters to the nearest integer, halves away from zero.
// A NaN comes out as the parameter's maximum, +inf as the maximum and -inf as
// the minimum. An id outside 0..15 has no range: its value is returned as is.
float conformValue(int32_t id, float value);
