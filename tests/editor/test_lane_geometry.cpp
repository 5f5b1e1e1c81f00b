/*
 * Checks the shared lane geometry: how many beats a view spans, which pitches it shows, where note
 * boxes and the playhead fall between x 42 and 1038, and how drum-loop hits repeat as markers. The
 * view length comes from the later end of the source and proposal phrases and the pitch range from
 * the notes of both; noteBox places a note from that length and range. The marker tests count
 * through forEachDrumMarker's callback and check its two caps: kMaxDrumMarkers in total and
 * kMaxMarkerPasses over the loop.
 */
#include "LaneGeometry.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace beatloom;

namespace {

Note note(double start, double length, int32_t pitch)
{
    Note n;
    n.start = start;
    n.length = length;
    n.pitch = pitch;
    n.velocity = 100;
    return n;
}

Phrase phraseOf(std::vector<Note> notes)
{
    Phrase p;
    p.notes = std::move(notes);
    return p;
}

std::vector<double> markerBeats(const std::vector<DrumHit>& hits, double loopBeats, double viewBeats)
{
    std::vector<double> beats;
    const size_t count = forEachDrumMarker(hits, loopBeats, viewBeats, [&](double beat, float) { beats.push_back(beat); });
    // The returned count must match the number of callbacks, so neither can drift from the other.
    EXPECT_EQ(count, beats.size());
    return beats;
}

} // namespace

TEST(LaneGeometry, ViewLengthRoundsUpToWholeBars)
{
    struct Case {
        double sourceEnd, proposalEnd, length;
    };
    // Lengths round up to whole 4-beat bars, at least one. An end of 6 gives 8, 8 stays 8 and
    // 8.001 gives 12; with ends 7.5 and 9 the later one gives 12. No notes gives 4.
    const Case cases[] = {
        {0, 0, 4}, {6, 0, 8}, {8, 0, 8}, {8.001, 0, 12}, {7.5, 9, 12}, {0, 256, 256}, {0.001, 0, 4},
    };
    for (const Case& c : cases) {
        // An end of 0 stands for an empty phrase.
        const Phrase source = c.sourceEnd > 0 ? phraseOf({note(0, c.sourceEnd, 60)}) : Phrase{};
        const Phrase proposal = c.proposalEnd > 0 ? phraseOf({note(0, c.proposalEnd, 60)}) : Phrase{};
        EXPECT_EQ(viewLengthBeats(source, proposal), c.length) << c.sourceEnd << " " << c.proposalEnd;
    }
}

TEST(LaneGeometry, PitchRangeKeepsAMarginAroundTheNotes)
{
    struct Case {
        std::vector<int32_t> pitches;
        int32_t low, high;
    };
    // No notes shows 48..84 and a lone 60 shows 52..68. The margin is cut at the MIDI limits, so 0
    // gives 0..8 and 127 gives 119..127.
    const Case cases[] = {
        {{}, 48, 84}, {{60}, 52, 68}, {{60, 70}, 58, 72}, {{60, 67}, 52, 75},
        {{0}, 0, 8}, {{127}, 119, 127}, {{0, 127}, 0, 127}, {{1, 126}, 0, 127},
    };
    for (const Case& c : cases) {
        Phrase p;
        for (int32_t pitch : c.pitches)
            p.notes.push_back(note(0, 1, pitch));
        const PitchRange r = viewPitchRange(p, Phrase{});
        EXPECT_EQ(r.low, c.low);
        EXPECT_EQ(r.high, c.high);
    }
    // Both views count.
    const PitchRange both = viewPitchRange(phraseOf({note(0, 1, 50)}), phraseOf({note(0, 1, 70)}));
    // Pitch 50 in the source and 70 in the proposal give 48..72, so both phrases feed the range.
    EXPECT_EQ(both.low, 48);
    EXPECT_EQ(both.high, 72);
}

TEST(LaneGeometry, NotesLandOnTheSharedAxis)
{
    const PitchRange range{52, 68};
    // In an 8-beat view beat 4 lies at 42 + 996 × 4 / 8 = 540, and one beat spans 124.5. The range
    // 52..68 holds 17 rows of 100/17; pitch 60 is 8 rows below 68, and the box is one row high
    // less one unit of gap.
    NoteBox box = noteBox(note(4, 1, 60), kSourceLaneY, 8, range);
    EXPECT_FLOAT_EQ(box.x, 540.0f);
    EXPECT_FLOAT_EQ(box.width, 124.5f);
    EXPECT_FLOAT_EQ(box.top, 360.0f + 8.0f * 100.0f / 17.0f);
    EXPECT_FLOAT_EQ(box.height, 100.0f / 17.0f - 1.0f);

    // A 0.001-beat note is widened to 2 units so it stays visible.
    box = noteBox(note(10, 0.001, 60), kResultLaneY, 256, range);
    EXPECT_EQ(box.width, 2.0f);
    // Even widened, a note at the very end stays inside kLaneRight.
    box = noteBox(note(255.999, 0.001, 60), kResultLaneY, 256, range);
    EXPECT_LE(box.x + box.width, kLaneRight);
    box = noteBox(note(252, 4, 60), kResultLaneY, 256, range);
    EXPECT_FLOAT_EQ(box.x + box.width, kLaneRight);

    // Wide ranges still give notes a visible height.
    box = noteBox(note(0, 1, 60), kSourceLaneY, 4, PitchRange{0, 127});
    // 128 rows would make boxes under one unit high, so the height is held at 2.
    EXPECT_EQ(box.height, 2.0f);

    // playheadX maps 0..100 linearly onto 42..1038.
    EXPECT_FLOAT_EQ(playheadX(0), 42.0f);
    EXPECT_FLOAT_EQ(playheadX(50), 540.0f);
    EXPECT_FLOAT_EQ(playheadX(100), 1038.0f);
}

TEST(LaneGeometry, DrumMarkersRepeatTheLoopAcrossTheView)
{
    const std::vector<DrumHit> quarters = {{0, 1, 0}, {1, 0.5f, 1}, {2, 0.5f, 2}, {3, 0.25f, 1}};
    // A 4-beat loop repeats 4 times in 16 beats: 4 hits × 4 passes put markers on beats 0..15.
    const std::vector<double> beats = markerBeats(quarters, 4, 16);
    ASSERT_EQ(beats.size(), 16u);
    for (size_t i = 0; i < beats.size(); ++i)
        EXPECT_EQ(beats[i], static_cast<double>(i));

    // A second pass would put 3.5 at 7.5, past the 6-beat view, so only one marker.
    EXPECT_EQ(markerBeats({{3.5, 1, 0}}, 4, 6), std::vector<double>{3.5});
    // Zero, negative or NaN loop lengths give no markers, as does an empty hit list.
    EXPECT_TRUE(markerBeats(quarters, 0, 16).empty());
    EXPECT_TRUE(markerBeats(quarters, -4, 16).empty());
    EXPECT_TRUE(markerBeats(quarters, std::numeric_limits<double>::quiet_NaN(), 16).empty());
    EXPECT_TRUE(markerBeats({}, 4, 16).empty());
}

TEST(LaneGeometry, DrumMarkersStayBoundedWhateverTheLoopClaims)
{
    // 2048 hits in a 4-beat loop over 256 beats: the first 2048 in time only.
    std::vector<DrumHit> dense;
    for (int i = 0; i < 2048; ++i)
        dense.push_back({i / 512.0, 1, 0});
    const std::vector<double> beats = markerBeats(dense, 4, 256);
    // One pass already reaches the cap, and the last marker is hit 2047 at 2047/512, so the cap is
    // 2048 and keeps the earliest markers.
    ASSERT_EQ(beats.size(), kMaxDrumMarkers);
    EXPECT_EQ(beats.back(), 2047 / 512.0);

    // 600 hits per 1-beat loop over 16 beats: 3 full passes and part of a fourth.
    std::vector<DrumHit> many;
    for (int i = 0; i < 600; ++i)
        many.push_back({i / 600.0, 1, 0});
    // 600 per pass: three passes give 1800, and 248 from the fourth reach the 2048 cap.
    EXPECT_EQ(markerBeats(many, 1, 16).size(), kMaxDrumMarkers);

    // A loop length far below what the processor writes: at most 64 passes.
    EXPECT_EQ(markerBeats({{0, 1, 0}}, 1e-9, 256).size(), static_cast<size_t>(kMaxMarkerPasses));
    EXPECT_EQ(markerBeats({{0, 1, 0}}, std::numeric_limits<double>::denorm_min(), 256).size(),
              static_cast<size_t>(kMaxMarkerPasses));
    EXPECT_EQ(markerBeats({{0, 1, 0}}, std::numeric_limits<double>::infinity(), 256).size(), 1u);

    // A 4-beat loop needs exactly as many passes as bars in view.
    EXPECT_EQ(markerBeats({{0, 1, 0}}, 4, 256).size(), 64u);
}
