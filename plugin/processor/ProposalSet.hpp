// The immutable result the worker hands to the audio thread and the editor texts.
#pragma once

#include "../engine/Records.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace beatloom {

struct ProposalSet {
    std::array<Phrase, 4> views;                     // 0 the melody, 1..3 the proposals
    std::array<std::vector<PreviewEvent>, 4> events; // preview events of each view
    std::array<double, 4> viewLength{};              // beats
    DrumLoop drumLoop;                               // shares the decoded audio
    double loopBeats = 4.0;
    uint64_t serial = 0; // set by the worker; the audio thread tells sets apart by it
};

} // namespace beatloom
