// The note-on and note-off list that the audio thread plays for one view.
#pragma once

#include "Records.hpp"

#include <vector>

namespace beatloom {

// Two events per note, sorted by beat; at equal beats note-offs come first,
// and otherwise equal events keep the order of their notes.
std::vector<PreviewEvent> buildPreviewEvents(const Phrase& phrase);

} // namespace beatloom
