/*
 * Turns canvas events into changes of the editor state and calls on the sink. A press first closes
 * any open value drag, then tries the knobs, the buttons, the bare button rows and the source
 * lane, in that order. Motion feeds the open drag or region, and release ends it. Each
 * editParameter(true) is paired with a false: a drag opens its gesture in startValueDrag and
 * closes it in endValueDrag. A file dialog records pendingFileAction, so fileChosen knows what the
 * returned path is for.
 */
#include "Interaction.hpp"

#include "Controls.hpp"
#include "LaneGeometry.hpp"

#include "../processor/EditorProtocol.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace beatloom {

namespace {

// A knob takes a press strictly inside 50 canvas units of its centre.
constexpr float kKnobHitRadiusSquared = 50.0f * 50.0f;

// Note hit test: notes are at least this wide and widened by these margins.
constexpr double kHitMinWidth = 3.0;
// Margins are added on each side of the note box, so a press up to 2 units outside a note still
// hits it.
constexpr double kHitMarginX = 2.0;
constexpr double kHitMarginY = 1.0;

const char* const kImportTitle = "Importar MIDI (.mid)";
const char* const kDrumsTitle = "Cargar drums WAV (hasta 60 segundos)";
const char* const kExportTitle = "Exportar MIDI (.mid)";
const std::string kMidiSuffix = ".mid";

// Value change per canvas unit of vertical drag: the row's step, else the
// whole range over 180 units.
float dragStep(uint32_t index)
{
    const ParameterSpec& row = kParameterSpecs[index];
    // Without a row step, a 0..90 range moves 0.5 per canvas unit, so a drag of 180 units covers
    // the whole range.
    return row.dragStep != 0.0f ? row.dragStep : (row.maximum - row.minimum) / 180.0f;
}

// The row's limits and rounding; a value that is not a number falls back to the default.
float editorValue(uint32_t index, float value)
{
    // NaN is replaced before clamping, because a NaN compared against the limits would not be
    // brought into range.
    if (std::isnan(value))
        value = kParameterSpecs[index].defaultValue;
    return clampParameterValue(index, value);
}

// Sets the mirror and sends it, inside a gesture someone else opened.
void sendValue(EditorState& s, EditSink& sink, uint32_t index, float value)
{
    value = editorValue(index, value);
    // The mirror is updated before the sink call, so a repaint triggered by the sink already draws
    // the new value.
    s.params[index] = value;
    sink.setParameterValue(index, value);
    // Only generation parameters mark the proposals stale; transport and level changes leave dirty
    // alone.
    if (isGenerationParameter(index))
        s.dirty = true;
    sink.repaint();
}

void toggle(EditorState& s, EditSink& sink, uint32_t index)
{
    // Flips 0 to 1 and 1 to 0. A value in between maps to its complement and is then clamped and
    // rounded by sendValue.
    setParameterWithGesture(s, sink, index, 1.0f - s.params[index]);
}

void cycle(EditorState& s, EditSink& sink, uint32_t index)
{
    const double count = kParameterSpecs[index].cycleLength;
    // The value steps up by one and wraps to zero: with a cycle length of 4, value 3 gives fmod(4,
    // 4) = 0.
    const double next = std::fmod(static_cast<double>(s.params[index]) + 1.0, count);
    setParameterWithGesture(s, sink, index, static_cast<float>(next));
}

void startValueDrag(EditorState& s, EditSink& sink, uint32_t index, float cy)
{
    // The start y and start value are kept so that motion computes each new value from the press
    // point, not from the previous step.
    s.dragParameter = static_cast<int32_t>(index);
    s.dragStartY = cy;
    s.dragStartValue = s.params[index];
    // This gesture stays open until endValueDrag; no close happens here.
    sink.editParameter(index, true);
}

void openDialog(EditorState& s, EditSink& sink, FileAction action, bool saving, const char* title)
{
    s.pendingFileAction = action;
    sink.openFileBrowser(saving, title);
}

const KnobSpec* knobAt(float cx, float cy)
{
    for (const KnobSpec& k : kKnobs) {
        const float dx = cx - k.x;
        const float dy = cy - kKnobCentreY;
        // Knobs are tried in kKnobs order, and the first whose circle holds the point is returned.
        if (dx * dx + dy * dy < kKnobHitRadiusSquared)
            return &k;
    }
    return nullptr;
}

void lockNoteAt(EditorState& s, EditSink& sink, float cx, float cy)
{
    const PitchRange range = viewPitchRange(s);
    const double h = rowHeight(range);
    const double viewBeats = viewLengthBeats(s);
    const auto& notes = s.sourceView.notes;
    // Notes are tried from last to first, so where hit boxes overlap the later note in the list
    // takes the press.
    for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
        // This is the same beat-to-x mapping as beatToX, so the hit test matches what the lane
        // draws.
        const double left = kLaneLeft + kLaneWidth * it->start / viewBeats;
        const double width = std::max(kLaneWidth * it->length / viewBeats, kHitMinWidth);
        // Rows count down from range.high, so the highest pitch sits at the lane top.
        const double top = kSourceLaneY + static_cast<double>(range.high - it->pitch) * h;
        const bool hit = left - kHitMarginX <= cx && cx <= left + width + kHitMarginX &&
                         top - kHitMarginY <= cy && cy <= top + h + kHitMarginY;
        if (!hit)
            continue;
        const uint32_t id = it->id;
        // The processor is sent a toggle for this one id, and the local lock set is flipped to
        // match: erase returns 0 when the id was not locked, and then the id is inserted.
        sink.setState(stateKey::action, toggleLockCommand(id).c_str());
        if (!s.locks.erase(id))
            s.locks.insert(id);
        s.dirty = true;
        sink.repaint();
        return;
    }
}

void pressSourceLane(EditorState& s, EditSink& sink, float cx, float cy)
{
    // In region mode the press only anchors the region; nothing is locked until release.
    if (s.regionMode) {
        s.regionDragging = true;
        s.regionStartX = cx;
        s.regionEndX = cx;
        return;
    }
    lockNoteAt(s, sink, cx, cy);
}

// What a left press on one of the buttons does.
void pressControl(EditorState& s, EditSink& sink, const Control& c, float cy)
{
    // A button with parameter -1 converts to a large unsigned value here, and only the parameter
    // actions read p.
    const uint32_t p = static_cast<uint32_t>(c.parameter);
    switch (c.action) {
    case ControlAction::importMidi: openDialog(s, sink, FileAction::importMidi, false, kImportTitle); break;
    case ControlAction::loadDrums: openDialog(s, sink, FileAction::loadDrums, false, kDrumsTitle); break;
    case ControlAction::exportMidi: openDialog(s, sink, FileAction::exportMidi, true, kExportTitle); break;
    case ControlAction::toggle: toggle(s, sink, p); break;
    case ControlAction::cycle: cycle(s, sink, p); break;
    case ControlAction::drag: startValueDrag(s, sink, p, cy); break;
    // A tab press sets the parameter to the tab's index, for example tab 2 to 2.0.
    case ControlAction::showTab: setParameterWithGesture(s, sink, p, static_cast<float>(c.tab)); break;
    case ControlAction::generate:
        sink.setState(stateKey::generate, command::generate);
        // Generating also sets play to 0 inside its own gesture, which stops the preview.
        setParameterWithGesture(s, sink, kParamPlay, 0.0f);
        break;
    case ControlAction::rewind: sink.setState(stateKey::action, command::start); break;
    case ControlAction::regionMode:
        s.regionMode = !s.regionMode;
        sink.repaint();
        break;
    case ControlAction::unlockAll:
        sink.setState(stateKey::action, command::unlockAll);
        s.locks.clear();
        s.dirty = true;
        sink.repaint();
        break;
    }
}

void finishRegionLock(EditorState& s, EditSink& sink)
{
    s.regionDragging = false;
    const double viewBeats = viewLengthBeats(s);
    // Canvas x maps back to beats. With 8 view beats, x = 540 gives 8 * (540 - 42) / 996 = 4. Min
    // and max make a right-to-left drag work the same way.
    const double b0 = viewBeats * (std::min(s.regionStartX, s.regionEndX) - kLaneLeft) / kLaneWidth;
    const double b1 = viewBeats * (std::max(s.regionStartX, s.regionEndX) - kLaneLeft) / kLaneWidth;
    for (const Note& n : s.sourceView.notes)
        if (n.start < b1 && n.start + n.length > b0)
            s.locks.insert(n.id);
    // Unlike the single-note toggle, the whole lock list is sent, so the processor receives the
    // merged set.
    sink.setState(stateKey::locks, writeLockList(s.locks).c_str());
    s.dirty = true;
    // Region mode ends after one region, and the next press goes back to toggling single notes.
    s.regionMode = false;
    sink.repaint();
}

// One scroll step on one parameter, in its own gesture.
void scrollParameter(EditorState& s, EditSink& sink, uint32_t index, float dy)
{
    sink.editParameter(index, true);
    sendValue(s, sink, index, s.params[index] + dy);
    sink.editParameter(index, false);
}

} // namespace

CanvasPoint toCanvas(double px, double py, uint32_t width, uint32_t height)
{
    CanvasPoint p;
    // A zero-sized window would divide by zero, so the origin (0, 0) is returned instead.
    if (width == 0 || height == 0)
        return p;
    // For a 540-pixel-wide window, px = 270 maps to 1080 * 270 / 540 = 540, the canvas centre.
    p.x = static_cast<float>(kCanvasWidth * px / width);
    p.y = static_cast<float>(kCanvasHeight * py / height);
    return p;
}

void setParameterWithGesture(EditorState& s, EditSink& sink, uint32_t index, float value)
{
    sink.editParameter(index, true);
    // Output parameters get the open and close calls but no value, and their mirror entry is left
    // unchanged.
    if (index < kFirstOutputParameter)
        sendValue(s, sink, index, value);
    sink.editParameter(index, false);
}

void endValueDrag(EditorState& s, EditSink& sink)
{
    if (s.dragParameter < 0)
        return;
    sink.editParameter(static_cast<uint32_t>(s.dragParameter), false);
    s.dragParameter = -1;
}

bool pressAt(EditorState& s, EditSink& sink, uint32_t button, float cx, float cy)
{
    // Any drag whose release never arrived is closed first, so its gesture cannot stay open across
    // this press.
    endValueDrag(s, sink);
    if (button != kLeftButton && button != kMiddleButton)
        return false;

    if (const KnobSpec* k = knobAt(cx, cy)) {
        const uint32_t p = static_cast<uint32_t>(k->parameter);
        // A middle press on a knob resets it to its default. A middle press anywhere else is
        // reported as not used.
        if (button == kMiddleButton)
            setParameterWithGesture(s, sink, p, kParameterSpecs[p].defaultValue);
        else
            startValueDrag(s, sink, p, cy);
        return true;
    }
    if (button != kLeftButton)
        return false;

    if (const Control* c = controlAt(cx, cy)) {
        pressControl(s, sink, *c, cy);
        return true;
    }
    // A press between the buttons of a row is taken and does nothing.
    if (onButtonRow(cy))
        return true;
    if (kLaneLeft <= cx && cx <= kLaneRight && kSourceLaneY <= cy && cy <= kSourceLaneY + kLaneHeight) {
        pressSourceLane(s, sink, cx, cy);
        return true;
    }
    return false;
}

bool releaseAt(EditorState& s, EditSink& sink)
{
    // A value drag and a region drag are tested in this order; a release ends only the first one
    // found.
    if (s.dragParameter >= 0) {
        endValueDrag(s, sink);
        return true;
    }
    if (s.regionDragging) {
        finishRegionLock(s, sink);
        return true;
    }
    return false;
}

bool motionTo(EditorState& s, EditSink& sink, float cx, float cy)
{
    if (s.dragParameter >= 0) {
        const uint32_t p = static_cast<uint32_t>(s.dragParameter);
        // The drag moves upward for larger values. With step 0.5, start value 10 and the pointer
        // 20 units above its start, the value is 10 + 0.5 * 20 = 20 before clamping.
        sendValue(s, sink, p, s.dragStartValue + dragStep(p) * (s.dragStartY - cy));
        return true;
    }
    if (s.regionDragging) {
        // The region end is clamped to the lane, while the start is kept where the press landed.
        s.regionEndX = std::min(std::max(cx, kLaneLeft), kLaneRight);
        sink.repaint();
        return true;
    }
    return false;
}

bool scrollAt(EditorState& s, EditSink& sink, float cx, float cy, float dy)
{
    uint32_t p = 0;
    if (const KnobSpec* k = knobAt(cx, cy))
        p = static_cast<uint32_t>(k->parameter);
    else if (const Control* c = scrollControlAt(cx, cy))
        p = static_cast<uint32_t>(c->parameter);
    else
        return false;
    // An open value drag is closed before the scroll step opens its own gesture, so two gestures
    // never overlap.
    endValueDrag(s, sink);
    scrollParameter(s, sink, p, dy);
    return true;
}

void fileChosen(EditorState& s, EditSink& sink, const char* path)
{
    // A cancelled dialog returns here, before anything is sent or repainted.
    if (path == nullptr)
        return;
    // Paths travel escaped: one format layer keeps only ASCII of editor values.
    switch (s.pendingFileAction) {
    case FileAction::importMidi:
        sink.setState(stateKey::source, escapeStateValue(path).c_str());
        break;
    case FileAction::loadDrums:
        sink.setState(stateKey::drums, escapeStateValue(path).c_str());
        break;
    case FileAction::exportMidi: {
        std::string target = path;
        // The suffix test is case-sensitive, so "song.MID" becomes "song.MID.mid".
        const bool hasSuffix =
            target.size() >= kMidiSuffix.size() &&
            target.compare(target.size() - kMidiSuffix.size(), kMidiSuffix.size(), kMidiSuffix) == 0;
        if (!hasSuffix)
            target += kMidiSuffix;
        sink.setState(stateKey::exportMidi, escapeStateValue(exportCommand(0, target)).c_str());
        break;
    }
    case FileAction::none:
        break;
    }
    // The pending action is cleared, so a later stray answer sends nothing.
    s.pendingFileAction = FileAction::none;
    sink.repaint();
}

} // namespace beatloom
