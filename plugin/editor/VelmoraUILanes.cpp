// The two note lanes: grid, drum markers, notes, the playhead of the result
// lane and the region band of the source lane.
#include "VelmoraUI.hpp"

#include "LaneGeometry.hpp"
#include "Palette.hpp"

#include <algorithm>
#include <cmath>

START_NAMESPACE_DISTRHO

namespace {

Color colour(const beatloom::Rgb& c, float alpha = 1.0f) { return Color(c.r, c.g, c.b, alpha); }

constexpr float kLaneCorner = 7.0f;
constexpr float kNoteCorner = 2.0f;
constexpr float kMarkerBase = 6.0f;
constexpr float kMarkerPerStrength = 9.0f;

} // namespace

void VelmoraUI::drawLane(float y, const beatloom::Phrase& phrase, bool sourceLane)
{
    using namespace beatloom;
    const EditorState& s = state;

    beginPath();
    roundedRect(kLaneLeft, y, kLaneWidth, kLaneHeight, kLaneCorner);
    fillColor(colour(kLaneColour));
    fill();

    // Both lanes take the same beat span and pitch range from the state, so a given beat falls at
    // the same x in each.
    const double viewBeats = viewLengthBeats(s);
    const PitchRange range = viewPitchRange(s);

    strokeWidth(1);
    strokeColor(colour(kGridColour));
    // k runs from 0 through kGridDivisions inclusive, so both lane edges get a line as well as
    // every division between.
    for (int k = 0; k <= kGridDivisions; ++k) {
        const float x = kLaneLeft + kLaneWidth * static_cast<float>(k) / kGridDivisions;
        beginPath();
        moveTo(x, y);
        lineTo(x, y + kLaneHeight);
        stroke();
    }

    strokeColor(colour(kDrumMarkerColour));
    // Marker height grows with strength: 6 units at strength 0, 15 at strength 1.
    forEachDrumMarker(s.drumHits, s.loopBeats, viewBeats, [this, y, viewBeats](double beat, float strength) {
        const float x = beatToX(beat, viewBeats);
        beginPath();
        moveTo(x, y);
        lineTo(x, y + kMarkerBase + kMarkerPerStrength * strength);
        stroke();
    });

    for (const Note& note : phrase.notes) {
        const NoteBox box = noteBox(note, y, viewBeats, range);
        Rgb c;
        // In the source lane a locked note id picks the protected colour; in the result lane a
        // non-zero flag picks the flagged colour.
        if (sourceLane)
            c = s.locks.count(note.id) ? kProtectedColour : kSourceNoteColour;
        else
            c = note.flag != 0 ? kFlaggedNoteColour : kAccentColour;
        beginPath();
        roundedRect(box.x, box.top, box.width, box.height, kNoteCorner);
        fillColor(colour(c));
        fill();
    }

    if (!sourceLane) {
        // Only the result lane shows the playhead, placed from the position parameter.
        const float xp = playheadX(s.params[kParamPosition]);
        beginPath();
        moveTo(xp, y);
        lineTo(xp, y + kLaneHeight);
        strokeColor(colour(kTextColour));
        strokeWidth(1);
        stroke();
    }

    if (sourceLane && s.regionDragging) {
        const float x0 = std::min(s.regionStartX, s.regionEndX);
        // The smaller end and the absolute span draw the band the same whether the drag went left
        // or right. The width never drops below one unit, so a drag that has not moved yet still
        // shows.
        const float width = std::max(std::fabs(s.regionEndX - s.regionStartX), 1.0f);
        beginPath();
        rect(x0, y, width, kLaneHeight);
        fillColor(colour(kRegionColour, kRegionAlpha));
        fill();
    }
}

END_NAMESPACE_DISTRHO
