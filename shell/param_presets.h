// The seven factory presets of the editor's preset menu. The component
// publishes no preset list to the host: the presets are the editor's alone.
//
// Life cycle: immutable program constants. Applying a preset means writing
// each parameter that `presetWritesParam` admits through the host's parameter
// interface, one ordinary parameter change each.
#pragma once

#include <cstdint>

#include "shell/param_table.h"

struct Preset {
    const char* name;
    float values[kParamCount];  // in parameter-id order
};

inline constexpr int32_t kPresetCount = 7;

// Menu order. Every row also stores Key 0, Scale 0, Tune Speed 5 and Low
// Latency 0, which a preset never writes.
inline constexpr Preset kPresets[kPresetCount] = {
    // parameter id:         0   1   2   3   4   5   6   7   8   9  10  11  12  13  14  15
    {"QUELM Default",      { 1,  0,  0,  0,  1,  6,  1,  5,  0,  0, 15, 50,  0, 10,  5,  0}},
    {"QUELM Glued Lead",   { 1,  0,  0,  0,  1,  8,  1,  6,  0,  0, 35, 62,  1, 50,  5,  0}},
    {"QUELM Clean Gate",   { 1,  0,  0,  0,  1,  6,  1,  5,  0,  0,  0, 62,  0, 50,  5,  0}},
    {"QUELM Ducked Space", { 1,  0,  0,  0,  1, 16,  1, 12,  0,  0, 55, 62,  1, 45,  5,  0}},
    {"QUELM Dry",          { 1,  0,  0,  0,  0,  6,  0,  5,  0,  0,  0,  0,  0, 50,  5,  0}},
    {"QUELM Wide Space",   { 1,  0,  0,  0,  1, 18,  1, 14,  0,  0, 35,  0,  1, 40,  5,  0}},
    {"QUELM 1/8 Bounce",   { 1,  0,  0,  0,  1, 10,  1, 12,  1,  0, 45,  0,  0, 50,  5,  0}},
};

// Whether applying a preset writes parameter `id`. A preset sets the sound
// (Tune and parameters 3 to 13) and leaves the user's Key (1), Scale (2),
// Tune Speed (14) and Low Latency (15) as they are.
constexpr bool presetWritesParam(int32_t id) {
    return id == 0 || (id >= 3 && id <= 13);
}
