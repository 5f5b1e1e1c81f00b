/*
 * Builds the editor's starting parameter mirror by copying each parameter's default from the spec
 * table.
 */
#include "EditorState.hpp"

namespace beatloom {

std::array<float, kParameterTotal> defaultParameterValues()
{
    std::array<float, kParameterTotal> values{};
    for (uint32_t i = 0; i < kParameterTotal; ++i)
        values[i] = kParameterSpecs[i].defaultValue;
    return values;
}

} // namespace beatloom
