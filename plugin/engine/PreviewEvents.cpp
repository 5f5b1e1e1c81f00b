#include "PreviewEvents.hpp"

#include <algorithm>

namespace beatloom {

std::vector<PreviewEvent> buildPreviewEvents(const Phrase& phrase)
{
    std::vector<PreviewEvent> events;
    events.reserve(phrase.notes.size() * 2);
    for (const Note& n : phrase.notes) {
        events.push_back({n.start, n.pitch, n.velocity, n.channel, true});
        events.push_back({n.start + n.length, n.pitch, 0, n.channel, false});
    }
    // A note that ends where another begins is released before the other is struck.
    std::stable_sort(events.begin(), events.end(), [](const PreviewEvent& a, const PreviewEvent& b) {
        if (a.beat != b.beat)
            return a.beat < b.beat;
        return static_cast<unsigned>(a.on) < static_cast<unsigned>(b.on);
    });
    return events;
}

} // namespace beatloom
