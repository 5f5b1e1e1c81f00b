/*
 * Drives the editor's input handlers with canvas coordinates and checks both what each gesture
 * changes in EditorState and which host calls it records. The Editor helper pairs one EditorState
 * with a RecordingSink and forwards press, release, motion and scroll to pressAt, releaseAt,
 * motionTo and scrollAt. The sink logs each call as a line such as "begin 5", "set 5 175", "end
 * 5", "state action lock:8" or "open ..." for a file dialog. take() returns the lines logged since
 * the last take, after checking that every begin has its end. Note positions follow x = 42 + 996 ×
 * beat / view length, from the shared lane geometry.
 */
#include "Interaction.hpp"
#include "LaneGeometry.hpp"
#include "RecordingSink.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace beatloom;

namespace {

using Calls = std::vector<std::string>;

// Only the left and middle buttons have a use on a knob; a right-button press there returns false
// and records nothing.
constexpr uint32_t kRightButton = 2;

// Velocity is fixed at 100; channel and flag keep Note's defaults.
Note note(double start, double length, int32_t pitch, uint32_t id)
{
    Note n;
    n.start = start;
    n.length = length;
    n.pitch = pitch;
    n.velocity = 100;
    n.id = id;
    return n;
}

struct Editor {
    EditorState state;
    RecordingSink sink;

    bool press(float cx, float cy, uint32_t button = kLeftButton) { return pressAt(state, sink, button, cx, cy); }
    bool release() { return releaseAt(state, sink); }
    bool motion(float cx, float cy) { return motionTo(state, sink, cx, cy); }
    bool scroll(float cx, float cy, float dy) { return scrollAt(state, sink, cx, cy, dy); }
    void click(float cx, float cy) { press(cx, cy); release(); }
    Calls take()
    {
        // Runs on every take, so each test checks at that point that every gesture it opened has
        // also been closed.
        EXPECT_TRUE(sink.gesturesBalanced());
        Calls c = std::move(sink.calls);
        // A moved-from vector is valid but unspecified, so it is cleared before the next events
        // append to it.
        sink.calls.clear();
        return c;
    }
};

// A source view of a 16-beat bar grid: L = 16, pitches 60..64 give rows 52..72.
void loadSourceView(EditorState& s, std::vector<Note> notes)
{
    // Only the notes are replaced: the view's tempo and metre stay at Phrase defaults and the
    // locks are untouched, while pitch range and view length are derived from these notes.
    s.sourceView.notes = std::move(notes);
}

float noteCentreY(const EditorState& s, int32_t pitch)
{
    const PitchRange r = viewPitchRange(s);
    // Row 0 is the top row and holds range.high, so pitch p sits high − p rows down, with its
    // centre half a row further. With the range 52..68 and rows of 100/17, as in the geometry
    // tests, pitch 60 gives kSourceLaneY + 8.5 × 100/17 = kSourceLaneY + 50.
    return kSourceLaneY + (static_cast<float>(r.high - pitch) + 0.5f) * rowHeight(r);
}

} // namespace

TEST(Interaction, WindowPixelsMapOntoTheCanvas)
{
    // The window is scaled onto the 1080 × 780 canvas: 420 of 840 is half the width, giving 540,
    // and 303.5 of 607 is half the height, giving 390.
    const CanvasPoint p = toCanvas(420, 303.5, 840, 607);
    EXPECT_FLOAT_EQ(p.x, 540.0f);
    EXPECT_FLOAT_EQ(p.y, 390.0f);
    // A window already at canvas size maps its far corner onto itself.
    const CanvasPoint q = toCanvas(1080, 780, 1080, 780);
    EXPECT_FLOAT_EQ(q.x, 1080.0f);
    EXPECT_FLOAT_EQ(q.y, 780.0f);
}

TEST(Interaction, KnobResetAndDrag)
{
    Editor e;
    e.state.params[kParamHumanize] = 12;
    e.state.dirty = false;
    // A middle-button press resets humanize, parameter 4, to 3 inside one begin/set/end gesture
    // and marks the session dirty.
    EXPECT_TRUE(e.press(540, 220, kMiddleButton));
    EXPECT_EQ(e.take(), (Calls{"begin 4", "set 4 3", "end 4"}));
    EXPECT_EQ(e.state.params[kParamHumanize], 3.0f);
    EXPECT_TRUE(e.state.dirty);

    EXPECT_FALSE(e.press(540, 220, kRightButton));
    EXPECT_TRUE(e.take().empty());

    // Up by 36 units on "length" raises it by 36 x 150 / 180 = 30.
    EXPECT_TRUE(e.press(750, 200));
    // The press only selects the knob and opens its gesture; no value is sent until motion.
    EXPECT_EQ(e.state.dragParameter, kParamLength);
    EXPECT_TRUE(e.motion(750, 164));
    EXPECT_NEAR(e.state.params[kParamLength], 130.0f, 1e-4);
    EXPECT_TRUE(e.release());
    const Calls drag = e.take();
    ASSERT_EQ(drag.size(), 3u);
    EXPECT_EQ(drag[0], "begin 5");
    // Only the prefix is checked, because the value printed for 130 after float arithmetic need
    // not be exactly "130".
    EXPECT_EQ(drag[1].rfind("set 5 ", 0), 0u);
    EXPECT_EQ(drag[2], "end 5");
    // Release closes the gesture and puts dragParameter back to -1, meaning no drag.
    EXPECT_EQ(e.state.dragParameter, -1);

    // Clamped to the row's limits both ways.
    e.press(750, 220);
    // Motion far up pins length at its 175 maximum and far down at 25. Each motion that changes
    // the value sends one set, and the release sends none.
    e.motion(750, -1000);
    EXPECT_EQ(e.state.params[kParamLength], 175.0f);
    e.motion(750, 2000);
    EXPECT_EQ(e.state.params[kParamLength], 25.0f);
    e.release();
    EXPECT_EQ(e.take(), (Calls{"begin 5", "set 5 175", "set 5 25", "end 5"}));
}

TEST(Interaction, KnobCirclesWinOverTheDrumRow)
{
    Editor e;
    // The point (120, 175) lies both inside the knob circle and inside the drum row's band; the
    // knob takes it. A press and release without motion send only begin and end.
    EXPECT_TRUE(e.press(120, 175));
    EXPECT_EQ(e.state.dragParameter, kParamStrength);
    e.release();
    EXPECT_EQ(e.take(), (Calls{"begin 2", "end 2"}));

    // The drum load button records its dialog and remembers loadDrums as the action that the
    // chosen file will complete.
    EXPECT_TRUE(e.press(40, 150));
    EXPECT_EQ(e.state.pendingFileAction, FileAction::loadDrums);
    EXPECT_EQ(e.take(), (Calls{"open Cargar drums WAV (hasta 60 segundos)"}));

    // The circle's edge is outside.
    EXPECT_FALSE(e.press(170, 220));
}

TEST(Interaction, ValueDragsFromButtonsUseTheirSensitivities)
{
    struct Case {
        float cx, cy;
        uint32_t parameter;
        float start, moved; // value after moving up by 10 units
        bool dirties;
    };
    // Each row gives the rate per unit of upward motion: tempo 1 (100 → 110), both levels 0.2 (-15
    // → -13), offset 0.01 and sensitivity 100/180, so 10 units add 100/18. The two levels leave
    // dirty false.
    const Case cases[] = {
        {300, 316, kParamTempo, 100, 110, true},
        {860, 676, kParamLevel, -15, -13, false},
        {900, 160, kParamDrumsLevel, -15, -13, false},
        {600, 160, kParamOffset, 0, 0.1f, true},
        {700, 160, kParamSensitivity, 55, 55 + 100.0f / 18.0f, true},
    };
    for (const Case& c : cases) {
        Editor e;
        e.state.dirty = false;
        EXPECT_TRUE(e.press(c.cx, c.cy));
        EXPECT_EQ(e.state.dragParameter, static_cast<int32_t>(c.parameter));
        EXPECT_EQ(e.state.params[c.parameter], c.start);
        // The test expects the 50 units to the right to add nothing; only the 10 units up count.
        e.motion(c.cx + 50, c.cy - 10);
        EXPECT_NEAR(e.state.params[c.parameter], c.moved, 1e-4) << c.parameter;
        EXPECT_EQ(e.state.dirty, c.dirties) << c.parameter;
        e.release();
        const Calls calls = e.take();
        EXPECT_EQ(calls.front(), "begin " + std::to_string(c.parameter));
        EXPECT_EQ(calls.back(), "end " + std::to_string(c.parameter));
    }
}

TEST(Interaction, APressDuringAnOpenDragEndsItFirst)
{
    Editor e;
    e.press(750, 200);
    e.motion(750, 190);
    e.press(540, 220, kMiddleButton); // a second button before the release
    const Calls calls = e.take();
    // After the drag's begin, set and end, the list continues with the middle press's own reset
    // gesture, so only the drag's first and last lines are pinned.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "begin 5");
    EXPECT_EQ(calls[2], "end 5");
    EXPECT_EQ(e.state.dragParameter, -1);
    // The second press opened no drag, so the release that follows finds nothing to end and
    // returns false.
    EXPECT_FALSE(e.release());

    e.press(750, 200);
    // endValueDrag closes an open drag outside the input events; a press with no motion leaves
    // only begin and end.
    endValueDrag(e.state, e.sink); // the window closing mid-drag
    EXPECT_EQ(e.take(), (Calls{"begin 5", "end 5"}));
    EXPECT_FALSE(e.release());
}

TEST(Interaction, ButtonsToggleAndCycle)
{
    struct Case {
        float cx, cy;
        uint32_t parameter;
        float before, after;
        bool dirties;
    };
    // Cycling buttons wrap to 0 past their last value (mode 2 → 0, bars 4 → 0, seed 9999 → 0) and
    // otherwise step by one; toggles flip between 0 and 1. Record, sound, play, loop, drum mute
    // and bypass leave dirty false.
    const Case cases[] = {
        {185, 120, kParamRecord, 0, 1, false}, // the gap left of the button belongs to it
        {0, 120, kParamRecord, 1, 1, false},   // ...but cx 0 is the import button (no change here)
        {400, 120, kParamMode, 2, 0, true},
        {400, 120, kParamMode, 0, 1, true},
        {500, 120, kParamBars, 4, 0, true},
        {700, 120, kParamGate, 1, 0, true},
        {100, 316, kParamMaxShift, 3, 0, true},
        {400, 316, kParamSound, 2, 0, false},
        {600, 316, kParamSeed, 9999, 0, true},
        {600, 316, kParamSeed, 41, 42, true},
        {100, 676, kParamPlay, 0, 1, false},
        {350, 676, kParamLoop, 1, 0, false},
        {500, 676, kParamDrumsMute, 0, 1, false},
        {1079, 676, kParamBypass, 0, 1, false},
    };
    for (const Case& c : cases) {
        Editor e;
        // Each case starts from a fresh Editor with only its own parameter preset, so no case
        // feeds the next.
        e.state.params[c.parameter] = c.before;
        e.state.dirty = false;
        EXPECT_TRUE(e.press(c.cx, c.cy));
        // cx 0 falls on the import button, so that case checks the dialog and the pending action
        // instead of the value.
        if (c.cx == 0) {
            EXPECT_EQ(e.state.pendingFileAction, FileAction::importMidi);
            EXPECT_EQ(e.take(), (Calls{"open Importar MIDI (.mid)"}));
            continue;
        }
        EXPECT_EQ(e.state.params[c.parameter], c.after) << c.parameter;
        EXPECT_EQ(e.state.dirty, c.dirties) << c.parameter;
        char set[32];
        // %g prints whole values without a decimal point, so 1.0 becomes "1", as in the sink's
        // lines.
        std::snprintf(set, sizeof set, "set %u %g", c.parameter, static_cast<double>(c.after));
        const std::string i = std::to_string(c.parameter);
        EXPECT_EQ(e.take(), (Calls{"begin " + i, set, "end " + i}));
        // Buttons act on the press alone; the release afterwards has nothing open and returns
        // false.
        EXPECT_FALSE(e.release());
    }
}

TEST(Interaction, TabsChooseTheVariation)
{
    struct Case {
        float cx;
        int variation; // -1: nothing sent
    };
    // At y 620, cx below 292 picks tab 0, 292 starts tab 1, and up to 1062 picks tab 3. From 1063
    // the press is still taken but sends nothing. Variation starts at 2, so picking 2 again (cx
    // 600) still sends a full gesture.
    const Case cases[] = {{10, 0}, {291, 0}, {292, 1}, {300, 1}, {600, 2}, {1000, 3}, {1062, 3}, {1063, -1}, {1070, -1}};
    for (const Case& c : cases) {
        Editor e;
        e.state.params[kParamVariation] = 2;
        EXPECT_TRUE(e.press(c.cx, 620)) << c.cx;
        const Calls calls = e.take();
        if (c.variation < 0) {
            EXPECT_TRUE(calls.empty()) << c.cx;
            continue;
        }
        EXPECT_EQ(e.state.params[kParamVariation], static_cast<float>(c.variation)) << c.cx;
        EXPECT_EQ(calls, (Calls{"begin 13", "set 13 " + std::to_string(c.variation), "end 13"})) << c.cx;
    }
}

TEST(Interaction, CommandsSendStateValues)
{
    Editor e;
    e.state.params[kParamPlay] = 1;
    e.state.dirty = false;
    // Generate goes out as a state value first; play, parameter 14, is then set to 0 in its own
    // gesture. Generating leaves dirty false.
    EXPECT_TRUE(e.press(900, 120));
    EXPECT_EQ(e.take(), (Calls{"state generate 1", "begin 14", "set 14 0", "end 14"}));
    EXPECT_FALSE(e.state.dirty);

    EXPECT_TRUE(e.press(200, 676));
    EXPECT_EQ(e.take(), (Calls{"state action start"}));

    e.state.locks = {1, 2};
    // Unlock clears the editor's own lock mirror at once and marks dirty, without waiting for the
    // processor's answer.
    EXPECT_TRUE(e.press(1000, 316));
    EXPECT_EQ(e.take(), (Calls{"state action unlock"}));
    EXPECT_TRUE(e.state.locks.empty());
    EXPECT_TRUE(e.state.dirty);

    // (800, 316) toggles regionMode locally; neither press records a call.
    EXPECT_TRUE(e.press(800, 316));
    EXPECT_TRUE(e.state.regionMode);
    EXPECT_TRUE(e.press(800, 316));
    EXPECT_FALSE(e.state.regionMode);
    EXPECT_TRUE(e.take().empty());
}

TEST(Interaction, PlacesWithoutControls)
{
    Editor e;
    // Presses on these labels and gaps are taken, returning true, yet record nothing; the ones
    // expected false are left for the host.
    EXPECT_TRUE(e.press(300, 160));  // drum-loop name
    EXPECT_TRUE(e.press(20, 160));   // left of the load button
    EXPECT_FALSE(e.press(500, 50));  // header
    EXPECT_FALSE(e.press(500, 290)); // between knobs and the row at y 300
    EXPECT_FALSE(e.press(20, 400));  // beside the source lane
    EXPECT_FALSE(e.press(500, 480)); // result lane caption
    EXPECT_FALSE(e.press(500, 550)); // result lane
    EXPECT_FALSE(e.press(500, 720)); // status line
    EXPECT_FALSE(e.press(500, 120, kMiddleButton));
    EXPECT_TRUE(e.press(500, 400));  // the empty source lane is used
    EXPECT_TRUE(e.take().empty());
    // No press here opened a drag, so release and motion have nothing to act on.
    EXPECT_FALSE(e.release());
    EXPECT_FALSE(e.motion(10, 10));
}

TEST(Interaction, AClickLocksAndUnlocksOneNote)
{
    Editor e;
    // Two overlapping notes on one row and a short one: L = 8.
    loadSourceView(e.state, {note(0, 2, 60, 7), note(1, 2, 60, 8), note(4, 0.001, 64, 9), note(6, 1, 62, 10)});
    e.state.dirty = false;
    const float y60 = noteCentreY(e.state, 60);

    // Both notes cover beat 1.5 (x 228.75): the later one wins.
    EXPECT_TRUE(e.press(228.75f, y60));
    // One command serves both locking and unlocking; the editor flips the note in its own lock set
    // and marks dirty.
    EXPECT_EQ(e.take(), (Calls{"state action lock:8"}));
    EXPECT_EQ(e.state.locks, LockSet{8});
    EXPECT_TRUE(e.state.dirty);

    // The same click again unlocks it.
    e.press(228.75f, y60);
    EXPECT_EQ(e.take(), (Calls{"state action lock:8"}));
    EXPECT_TRUE(e.state.locks.empty());

    // 2 units left of a note's start still hits; 3 does not.
    const float x10 = 42 + 996.0f * 6 / 8;
    EXPECT_TRUE(e.press(x10 - 2, noteCentreY(e.state, 62)));
    EXPECT_EQ(e.take(), (Calls{"state action lock:10"}));
    EXPECT_TRUE(e.press(x10 - 3, noteCentreY(e.state, 62)));
    EXPECT_TRUE(e.take().empty());

    // A note of 0.001 beat: hit from 2 units before to 5 units after its start.
    const float x9 = 42 + 996.0f * 4 / 8;
    const float y64 = noteCentreY(e.state, 64);
    for (float dx : {-2.0f, 0.0f, 5.0f}) {
        e.press(x9 + dx, y64);
        EXPECT_EQ(e.take(), (Calls{"state action lock:9"})) << dx;
    }
    // 5.5 units after and 2.5 before both fall outside the hit window, so neither press sends a
    // lock.
    e.press(x9 + 5.5f, y64);
    e.press(x9 - 2.5f, y64);
    EXPECT_TRUE(e.take().empty());

    // A row away misses.
    e.press(x9, y64 + rowHeight(viewPitchRange(e.state)) + 1.5f);
    EXPECT_TRUE(e.take().empty());
}

TEST(Interaction, RegionLocks)
{
    Editor e;
    // L = 8: x 300 is beat 2.0723, x 200 beat 1.2691, x 500 beat 3.6787.
    loadSourceView(e.state, {note(0, 1, 60, 0), note(1, 1.5, 62, 1), note(2, 1, 64, 2), note(4, 3, 60, 3),
                             note(7, 1, 62, 4)});
    // Lock 4 is already held, so a region adds to it and the command carries the whole resulting
    // set.
    e.state.locks = {4};
    e.state.dirty = false;

    // A press and release without motion locks the notes sounding at x 300.
    e.press(800, 316);
    // In region mode a press on the lane starts a region instead of toggling one note.
    EXPECT_TRUE(e.press(300, 400));
    EXPECT_TRUE(e.state.regionDragging);
    EXPECT_TRUE(e.release());
    // At beat 2.0723 notes 1 (beats 1 to 2.5) and 2 (2 to 3) sound; together with the held 4 the
    // set is written as "1 2 4 ", each id followed by a space.
    EXPECT_EQ(e.take(), (Calls{"state locks 1 2 4 "}));
    EXPECT_EQ(e.state.locks, (LockSet{1, 2, 4}));
    // A finished region turns region mode off, so the next lane press locks a single note again.
    EXPECT_FALSE(e.state.regionMode);
    EXPECT_FALSE(e.state.regionDragging);
    EXPECT_TRUE(e.state.dirty);

    // Without region mode the same press locks one note instead.
    e.press(300, 400);
    EXPECT_FALSE(e.state.regionDragging);
    e.take();

    // Dragging backwards from 500 to 200.
    e.state.locks.clear();
    e.press(800, 316);
    e.press(500, 400);
    EXPECT_TRUE(e.motion(200, 380));
    EXPECT_EQ(e.state.regionEndX, 200.0f);
    e.release();
    // Beats 1.2691 to 3.6787 overlap notes 1 and 2, while note 0 ends at beat 1 and note 3 starts
    // at 4.
    EXPECT_EQ(e.take(), (Calls{"state locks 1 2 "}));

    // Beyond the lane's right edge the region stops at 1038 and still locks to the end.
    e.state.locks.clear();
    e.press(800, 316);
    e.press(700, 400);
    e.motion(1070, 420);
    // regionEndX is clamped to the lane, 42..1038, on every motion.
    EXPECT_EQ(e.state.regionEndX, 1038.0f);
    e.motion(5, 420);
    EXPECT_EQ(e.state.regionEndX, 42.0f);
    e.motion(2000, 420);
    e.release();
    // From x 700, beat (700 − 42) × 8 / 996 = 5.285, the region runs to the lane end at beat 8 and
    // covers notes 3 (4 to 7) and 4 (7 to 8).
    EXPECT_EQ(e.take(), (Calls{"state locks 3 4 "}));

    // A region over no note still sends the whole set, possibly empty.
    e.state.sourceView.notes.clear();
    e.state.locks.clear();
    e.press(800, 316);
    e.press(600, 400);
    e.release();
    EXPECT_EQ(e.take(), (Calls{"state locks "}));
}

TEST(Interaction, ScrollStepsEachInTheirOwnGesture)
{
    Editor e;
    e.state.params[kParamTempo] = 240;
    e.state.dirty = false;
    // Tempo already at 240 stays there, yet the step still sends a full gesture with the clamped
    // value and marks dirty.
    EXPECT_TRUE(e.scroll(300, 316, 1));
    EXPECT_EQ(e.take(), (Calls{"begin 10", "set 10 240", "end 10"}));
    EXPECT_TRUE(e.state.dirty);
    EXPECT_FALSE(e.scroll(215, 316, 1)); // pressable but not scrollable
    EXPECT_FALSE(e.scroll(785, 676, 1));
    EXPECT_FALSE(e.scroll(500, 50, 1));

    e.state.dirty = false;
    EXPECT_TRUE(e.scroll(940, 692, -1));
    // Level steps by 1 per notch from -15 and leaves dirty false.
    EXPECT_EQ(e.take(), (Calls{"begin 12", "set 12 -16", "end 12"}));
    EXPECT_FALSE(e.state.dirty);
    e.state.params[kParamLevel] = -35.5f;
    e.scroll(800, 670, -1);
    // From -35.5, one notch down lands on -36, not -36.5.
    EXPECT_EQ(e.state.params[kParamLevel], -36.0f);

    // Knobs: a finer wheel moves by fractions.
    e.scroll(330, 230, 0.5f);
    // Knobs step by the wheel amount itself: accent goes from 45 to 45.5 for 0.5, and -100 clamps
    // it at 0.
    EXPECT_EQ(e.state.params[kParamAccent], 45.5f);
    e.scroll(330, 230, -100);
    EXPECT_EQ(e.state.params[kParamAccent], 0.0f);
    const Calls calls = e.take();
    // Three scrolls since the last take, each with its own begin/set/end: 9 lines.
    EXPECT_EQ(calls.size(), 9u);
    EXPECT_TRUE(e.state.dirty);

    // A scroll during a drag ends the drag's gesture before opening its own.
    e.press(750, 200);
    e.scroll(750, 200, 1);
    // The press opened length's gesture with no set. The scroll ends it, then steps length from
    // 100 to 101 in a gesture of its own, leaving no drag for the release.
    EXPECT_EQ(e.take(), (Calls{"begin 5", "end 5", "begin 5", "set 5 101", "end 5"}));
    EXPECT_FALSE(e.release());
}

TEST(Interaction, OutputParametersOnlyOpenAndCloseAGesture)
{
    Editor e;
    // Position, parameter 22, is an output: the gesture opens and closes, no set goes out, and the
    // mirror stays 0.
    setParameterWithGesture(e.state, e.sink, kParamPosition, 50);
    EXPECT_EQ(e.take(), (Calls{"begin 22", "end 22"}));
    EXPECT_EQ(e.state.params[kParamPosition], 0.0f);

    setParameterWithGesture(e.state, e.sink, kParamMode, 1.5f);
    // 1.5 on the stepped mode parameter is sent as 2.
    EXPECT_EQ(e.take(), (Calls{"begin 0", "set 0 2", "end 0"}));
    setParameterWithGesture(e.state, e.sink, kParamTempo, std::numeric_limits<float>::quiet_NaN());
    // A NaN tempo is replaced by 100, tempo's value in a fresh state.
    EXPECT_EQ(e.take(), (Calls{"begin 10", "set 10 100", "end 10"}));
}

TEST(Interaction, FileDialogsAndTheirChoices)
{
    struct Case {
        float cx, cy;
        const char* dialog;
        const char* path;
        const char* sent;
    };
    // Export adds ".mid" unless the path already ends in lowercase ".mid", so "salida.MID" becomes
    // "salida.MID.mid" and "mid" becomes "mid.mid", while ".mid" is kept. The value is the
    // selection, '|', then the path. When the value has bytes above 0x7F it starts with the escape
    // mark and those bytes appear as '%' and two hex digits.
    const Case cases[] = {
        {100, 120, "open Importar MIDI (.mid)", "/home/u/melodia.mid", "state source /home/u/melodia.mid"},
        {100, 160, "open Cargar drums WAV (hasta 60 segundos)", "/home/u/loop.wav", "state drums /home/u/loop.wav"},
        {700, 676, "save Exportar MIDI (.mid)", "/tmp/salida.mid", "state export 0|/tmp/salida.mid"},
        {700, 676, "save Exportar MIDI (.mid)", "/tmp/salida.MID", "state export 0|/tmp/salida.MID.mid"},
        {700, 676, "save Exportar MIDI (.mid)", "/tmp/salida", "state export 0|/tmp/salida.mid"},
        {700, 676, "save Exportar MIDI (.mid)", "mid", "state export 0|mid.mid"},
        {700, 676, "save Exportar MIDI (.mid)", ".mid", "state export 0|.mid"},
        {700, 676, "save Exportar MIDI (.mid)", "/tmp/ñandú.mid", "state export \x1B" "0|/tmp/%C3%B1and%C3%BA.mid"},
        {100, 120, "open Importar MIDI (.mid)", "/M\xC3\xBAsica/a.mid", "state source \x1B/M%C3%BAsica/a.mid"},
    };
    for (const Case& c : cases) {
        Editor e;
        EXPECT_TRUE(e.press(c.cx, c.cy));
        EXPECT_EQ(e.take(), (Calls{c.dialog}));

        // Cancelling sends nothing and keeps the pending action.
        const FileAction pending = e.state.pendingFileAction;
        const int repaints = e.sink.repaints;
        // A null path is how a cancelled dialog is reported.
        fileChosen(e.state, e.sink, nullptr);
        EXPECT_TRUE(e.take().empty());
        EXPECT_EQ(e.state.pendingFileAction, pending);
        // Cancelling does not request a repaint either.
        EXPECT_EQ(e.sink.repaints, repaints);

        fileChosen(e.state, e.sink, c.path);
        EXPECT_EQ(e.take(), (Calls{c.sent}));
        // A chosen file completes the pending action and clears it, so a later answer finds
        // nothing pending.
        EXPECT_EQ(e.state.pendingFileAction, FileAction::none);

        // A second answer without a dialog sends nothing.
        fileChosen(e.state, e.sink, c.path);
        EXPECT_TRUE(e.take().empty());
    }
}
