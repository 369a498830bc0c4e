// What restoring a saved state must do, written out from the state format on
// its own (not from the shell's code), so that the fuzz targets can check a
// restore against it: which dictionaries are refused, which parameter values
// a usable one leaves, and whether its name replaces the preset name.
//
// Life cycle: plain functions over a dictionary the caller owns; nothing is
// kept. Also checkRestore, which performs a restore on a fresh instance and
// compares every observable result with the model.
#pragma once

#include <array>

#include "tests/fuzz/fuzz_host.h"

namespace qmfuzz {

struct ExpectedRestore {
    bool accepted = false;          // false: -10851 and nothing changes
    std::array<float, 16> params{}; // when accepted
    CFStringRef name = nullptr;     // when accepted: the new preset name, or null (it stays)
};

// The model's verdict on a state (any property-list object, or null).
ExpectedRestore expectedRestore(CFPropertyListRef state);

// Restores `state` into a fresh instance whose parameters and preset name
// were set to other values first, and checks the status, every parameter
// and the preset name against the model; an accepted state is then saved
// and restored into a second instance, which must end up equal.
void checkRestore(CFPropertyListRef state, FuzzBytes& in);

}  // namespace qmfuzz
