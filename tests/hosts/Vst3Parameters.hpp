// Our parameters as the VST3 layer numbers them: the framework's program
// selector and its 16 channels x 130 MIDI controller slots come first, and
// every value travels normalised to 0..1 over the parameter's range.
#pragma once

#include "ParameterSpecs.hpp"

#include "travesty/base.h"

#include <cstdint>

namespace beatloom::hosts {

constexpr int32_t kInternalParameters = 2081;
constexpr v3_param_id kProgramId = 0;

inline v3_param_id idOf(uint32_t index) { return static_cast<v3_param_id>(kInternalParameters + index); }

inline double normalisedOf(uint32_t index, double plain)
{
    const ParameterSpec& spec = kParameterSpecs[index];
    return (plain - spec.minimum) / (spec.maximum - spec.minimum);
}

inline double plainOf(uint32_t index, double normalised)
{
    const ParameterSpec& spec = kParameterSpecs[index];
    return spec.minimum + normalised * (spec.maximum - spec.minimum);
}

} // namespace beatloom::hosts
