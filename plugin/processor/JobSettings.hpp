// The snapshot of the parameters and the locks a worker job runs on, and the
// generator's settings read from it.
#pragma once

#include "../engine/Generator.hpp"
#include "../engine/Records.hpp"
#include "ParameterSpecs.hpp"

#include <array>

namespace beatloom {

struct JobSettings {
    std::array<float, kParameterTotal> values{};
    LockSet locks;
};

// The mode by its nearest step (halves up); bars, max shift and seed truncated
// toward zero; the max shift as a 1/32 note (1/8 beat) doubled per step; the
// gate on above 0.5.
GenerationSettings generationSettingsOf(const JobSettings& job);

} // namespace beatloom
