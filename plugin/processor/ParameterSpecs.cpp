/*
 * Clamps a value into its table row's range and rounds integer and toggle rows; the index must be
 * below kParameterTotal, since the row is read unchecked.
 */
#include "ParameterSpecs.hpp"

#include <algorithm>
#include <cmath>

namespace beatloom {

float clampParameterValue(uint32_t index, float value)
{
    const ParameterSpec& spec = kParameterSpecs[index];
    value = std::max(std::min(value, spec.maximum), spec.minimum);
    if (isIntegerParameter(index))
        value = std::round(value); // half away from zero
    return value;
}

} // namespace beatloom
