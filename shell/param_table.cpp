#include "shell/param_table.h"

#include <cmath>

float conformValue(int32_t id, float value) {
    if (id < 0 || id >= kParamCount) return value;
    const ParamInfo& p = kParams[id];
    // Written so that a failed comparison picks the bound: NaN lands on the
    // maximum in the first step, -inf on the minimum in the second.
    value = value < p.maxValue ? value : p.maxValue;
    value = value > p.minValue ? value : p.minValue;
    if (p.unit == kUnitIndexed || p.unit == kUnitBoolean) value = std::round(value);  // halves away from zero
    return value;
}
