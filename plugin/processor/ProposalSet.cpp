/*
 * Builds a ProposalSet from the melody. View 0 is a copy of the melody and views 1 to 3 come from
 * generateProposal with k as the variant. Each view gets the job's tempo, its preview events and a
 * bar-rounded length. The loop length comes from the drum audio, the bars setting and the tempo.
 * The caller receives ownership of the raw pointer.
 */
#include "ProposalSet.hpp"

#include "../engine/Generator.hpp"
#include "../engine/PreviewEvents.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace beatloom {

namespace {

double latestEnd(const Phrase& phrase)
{
    double end = 0.0;
    for (const Note& n : phrase.notes)
        end = std::max(end, n.start + n.length);
    return end;
}

double roundUpToBars(double beats)
{
    // For example, 5.5 beats gives ceil(1.375) = 2 bars, so 8 beats; an empty phrase gives 0 and
    // is raised to 4.
    return std::max(4.0, 4.0 * std::ceil(beats / 4.0));
}

} // namespace

double barRoundedEnd(const Phrase& phrase)
{
    return roundUpToBars(latestEnd(phrase));
}

ProposalSet* buildProposalSet(const Phrase& melody, const JobSettings& settings, const DrumLoop& drumLoop)
{
    auto set = std::make_unique<ProposalSet>();
    set->drumLoop = drumLoop;
    const GenerationSettings generation = generationSettingsOf(settings);
    const double tempo = generation.tempo;
    set->loopBeats = loopLengthBeats(drumLoop.audio.get(), generation.bars, tempo);

    const double melodyEnd = latestEnd(melody);
    for (int k = 0; k < 4; ++k) {
        Phrase view = (k == 0) ? melody : generateProposal(melody, generation, k, drumLoop);
        view.tempo = tempo;
        set->events[k] = buildPreviewEvents(view);
        set->viewLength[k] = roundUpToBars(std::max(melodyEnd, latestEnd(view)));
        set->views[k] = std::move(view);
    }
    // Ownership is released only after all four views are built; if the generator throws, the
    // unique_ptr frees the partial set.
    return set.release();
}

} // namespace beatloom
