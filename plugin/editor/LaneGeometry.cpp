/*
 * Maps notes and beats onto the two lanes. The view length is rounded up to whole bars, and pitch
 * rows span both phrases with a margin. Note boxes and the playhead are placed with the same x
 * mapping as the hit test in Interaction.
 */
#include "LaneGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace beatloom {

namespace {

constexpr double kBarBeats = 4.0;
constexpr int32_t kEmptyLow = 48;
constexpr int32_t kEmptyHigh = 84;
constexpr int32_t kMargin = 2;
constexpr int32_t kWideMargin = 8;
constexpr int32_t kMinRowSpan = 12;
constexpr float kMinNoteWidth = 2.0f;
constexpr float kMinNoteHeight = 2.0f;

} // namespace

double viewLengthBeats(const Phrase& source, const Phrase& proposal)
{
    double maxEnd = 0.0;
    for (const Phrase* p : {&source, &proposal})
        for (const Note& n : p->notes)
            maxEnd = std::max(maxEnd, n.start + n.length);
    // A last note ending at beat 5.5 gives 4 * ceil(1.375) = 8 beats. No notes gives one bar of 4
    // beats.
    return std::max(kBarBeats, kBarBeats * std::ceil(maxEnd / kBarBeats));
}

PitchRange viewPitchRange(const Phrase& source, const Phrase& proposal)
{
    int32_t low = 127;
    int32_t high = 0;
    bool any = false;
    for (const Phrase* p : {&source, &proposal})
        for (const Note& n : p->notes) {
            low = std::min(low, n.pitch);
            high = std::max(high, n.pitch);
            any = true;
        }
    if (!any)
        return {kEmptyLow, kEmptyHigh};
    // Notes spanning pitches 60..64 first give 58..66. That span of 8 rows is below 12, so it
    // widens to 52..72. Both bounds stay within 0..127.
    PitchRange r{std::max(low, kMargin) - kMargin, std::min(high, 127 - kMargin) + kMargin};
    if (r.high - r.low < kMinRowSpan)
        r = {std::max(low, kWideMargin) - kWideMargin, std::min(high, 127 - kWideMargin) + kWideMargin};
    return r;
}

float beatToX(double beat, double viewBeats)
{
    return kLaneLeft + static_cast<float>(kLaneWidth * beat / viewBeats);
}

float rowHeight(const PitchRange& range)
{
    // Both ends count as rows, so the default 48..84 gives 37 rows of about 2.7 units each.
    return kLaneHeight / static_cast<float>(range.high - range.low + 1);
}

NoteBox noteBox(const Note& note, float laneY, double viewBeats, const PitchRange& range)
{
    const float h = rowHeight(range);
    NoteBox box;
    box.height = std::max(h - 1.0f, kMinNoteHeight);
    box.x = beatToX(note.start, viewBeats);
    box.width = std::max(static_cast<float>(kLaneWidth * note.length / viewBeats), kMinNoteWidth);
    // A note running past the view end is clipped at the lane's right edge.
    box.width = std::min(box.width, kLaneRight - box.x);
    box.top = laneY + static_cast<float>(range.high - note.pitch) * h;
    return box;
}

float playheadX(float positionPercent)
{
    // A position of 50 percent gives 42 + 498 = 540.
    return positionPercent * kLaneWidth * 0.01f + kLaneLeft;
}

} // namespace beatloom
