// The immutable result the worker hands to the audio thread and the editor texts.
#pragma once

#include "../engine/Records.hpp"
#include "JobSettings.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace beatloom {

struct ProposalSet {
    std::array<Phrase, 4> views;                     // 0 the melody, 1..3 the proposals
    std::array<std::vector<PreviewEvent>, 4> events; // preview events of each view
    std::array<double, 4> viewLength{};              // beats, see buildProposalSet
    DrumLoop drumLoop;                               // shares the decoded audio
    double loopBeats = 4.0;
    uint64_t serial = 0; // from the worker, never 0; the audio thread tells sets apart by it
};

// The end of the latest note rounded up to whole bars of 4 beats, at least 4.
double barRoundedEnd(const Phrase& phrase);

// Builds the melody view and the three proposals. View k is played and shown
// over the bar-rounded latest end of the melody and of view k together, the
// same length the editor measures, so no proposal note past the melody's end
// is cut off. Throws the generator's failure; nothing is returned then.
ProposalSet* buildProposalSet(const Phrase& melody, const JobSettings& settings, const DrumLoop& drumLoop);

} // namespace beatloom
