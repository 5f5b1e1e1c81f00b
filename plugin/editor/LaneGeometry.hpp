// Where the note lanes put beats, pitches, notes and drum markers on the canvas.
// Both lanes share one time axis and one set of pitch rows over both views, and
// the note hit test uses the same mapping.
#pragma once

#include "EditorState.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace beatloom {

constexpr float kLaneLeft = 42.0f;
constexpr float kLaneWidth = 996.0f;
constexpr float kLaneRight = kLaneLeft + kLaneWidth;
constexpr float kLaneHeight = 100.0f;
constexpr float kSourceLaneY = 360.0f;
constexpr float kResultLaneY = 495.0f;
constexpr int kGridDivisions = 16;

// The view's end rounded up to whole bars of 4 beats, at least one bar.
double viewLengthBeats(const Phrase& source, const Phrase& proposal);

struct PitchRange {
    int32_t low = 48;
    int32_t high = 84;
};

// The pitch rows both lanes show, with a margin around the notes.
PitchRange viewPitchRange(const Phrase& source, const Phrase& proposal);

inline double viewLengthBeats(const EditorState& s) { return viewLengthBeats(s.sourceView, s.proposalView); }
inline PitchRange viewPitchRange(const EditorState& s) { return viewPitchRange(s.sourceView, s.proposalView); }

float beatToX(double beat, double viewBeats);
float rowHeight(const PitchRange& range);

struct NoteBox {
    float x = 0.0f;
    float top = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// The drawn rectangle of one note in a lane whose top is laneY.
NoteBox noteBox(const Note& note, float laneY, double viewBeats, const PitchRange& range);

constexpr size_t kMaxDrumMarkers = 2048;
constexpr int kMaxMarkerPasses = 64;

// Visits (beat, strength) of every drum marker of a lane: the loop's hits
// repeated loop after loop from the view's start to its end, at most 64 passes
// and at most 2048 markers, the earliest ones in time. Returns the count.
template <typename Visit>
size_t forEachDrumMarker(const std::vector<DrumHit>& hits, double loopBeats, double viewBeats, Visit&& visit)
{
    size_t drawn = 0;
    if (!(loopBeats > 0.0))
        return drawn;
    double base = 0.0;
    for (int pass = 0; pass < kMaxMarkerPasses && base < viewBeats; ++pass) {
        for (const DrumHit& hit : hits) {
            const double t = hit.time + base;
            if (!(t < viewBeats))
                break;
            if (drawn == kMaxDrumMarkers)
                return drawn;
            ++drawn;
            visit(t, hit.strength);
        }
        base += loopBeats;
    }
    return drawn;
}

// Playhead x for the "position" mirror in percent of the view.
float playheadX(float positionPercent);

} // namespace beatloom
