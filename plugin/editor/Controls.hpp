// The editor's buttons, each placed once with what it shows and what a press
// on it does. Drawing reads the rectangles and captions, hit-testing the spans
// and actions, so a button is never placed twice.
#pragma once

#include "../processor/EditorProtocol.hpp" // parameter table
#include "Layout.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>

namespace beatloom {

// How a press on the button's row finds it. Inside a row the buttons are
// tried in table order and the first that holds the press takes it.
enum class HitRule {
    span,  // hitLeft <= x < hitRight; an infinite bound leaves that side open
    drawn, // the drawn rectangle, both edges included
    rest,  // every press the row's earlier buttons leave
};

enum class ControlAction {
    importMidi,  // open the import dialog
    loadDrums,   // open the drum-loop dialog
    exportMidi,  // open the export dialog
    toggle,      // flip the parameter
    cycle,       // step the parameter through its cycle
    drag,        // start a vertical value drag on the parameter
    showTab,     // show the proposal of the button's tab
    generate,    // ask for new proposals and stop the preview
    rewind,      // move the preview to its start
    regionMode,  // switch region locking on or off
    unlockAll,   // clear every lock
};

enum class CaptionKind {
    fixed,      // text
    toggle,     // text while the parameter is on, offText while it is off
    valueName,  // text as a printf format of the parameter's value name
    number,     // text as a printf format of the parameter's value
    regionMode, // text while region locking is on, offText while it is off
    tab,        // the value name of the button's tab
};

// When the button is drawn lit.
enum class Lit { never, always, whenOn, whenOff, whenShown };

struct Control {
    float x;            // drawn rectangle: x, y, width and kButtonHeight
    float y;
    float width;
    HitRule hit;
    float hitLeft;      // for HitRule::span
    float hitRight;
    ControlAction action;
    int32_t parameter;  // the parameter acted on and shown, -1 when none
    int32_t tab;        // for showTab and the tab caption
    CaptionKind caption;
    const char* text;
    const char* offText;
    Lit lit;
    bool scrolls;       // a scroll step over the drawn rectangle moves the parameter
};

namespace controls {

constexpr float kOpen = std::numeric_limits<float>::infinity();

struct Hit {
    HitRule rule;
    float left;
    float right;
};
constexpr Hit span(float left, float right) { return {HitRule::span, left, right}; }
constexpr Hit drawn() { return {HitRule::drawn, 0.0f, 0.0f}; }
constexpr Hit rest() { return {HitRule::rest, 0.0f, 0.0f}; }

struct Does {
    ControlAction action;
    int32_t parameter = -1;
    int32_t tab = -1;
};

struct Shows {
    CaptionKind caption;
    const char* text;
    const char* offText = "";
    Lit lit = Lit::never;
    bool scrolls = false;
};
constexpr Shows fixed(const char* text, Lit lit = Lit::never) { return {CaptionKind::fixed, text, "", lit}; }
constexpr Shows onOff(const char* on, const char* off, Lit lit) { return {CaptionKind::toggle, on, off, lit}; }
constexpr Shows name(const char* format) { return {CaptionKind::valueName, format}; }
constexpr Shows number(const char* format, bool scrolls = false)
{
    return {CaptionKind::number, format, "", Lit::never, scrolls};
}
constexpr Shows regionCaption(const char* on, const char* off)
{
    return {CaptionKind::regionMode, on, off, Lit::whenOn};
}
constexpr Shows tabName() { return {CaptionKind::tab, "", "", Lit::whenShown}; }

constexpr Control button(float x, float y, float width, Hit hit, Does does, Shows shows)
{
    return {x,           y,           width,         hit.rule,      hit.left,  hit.right, does.action,
            does.parameter, does.tab, shows.caption, shows.text, shows.offText, shows.lit, shows.scrolls};
}

constexpr Does act(ControlAction action) { return {action}; }
constexpr Does toggle(int32_t parameter) { return {ControlAction::toggle, parameter}; }
constexpr Does cycle(int32_t parameter) { return {ControlAction::cycle, parameter}; }
constexpr Does drag(int32_t parameter) { return {ControlAction::drag, parameter}; }
constexpr Does tab(int32_t index) { return {ControlAction::showTab, kParamVariation, index}; }

constexpr float tabX(int index) { return kTabLeft + kTabPitch * static_cast<float>(index); }

// In drawing order, row by row. Where a row's buttons leave gaps, a press in a
// gap goes to the button whose hit span holds it, mostly the one to its right.
inline constexpr Control kTable[] = {
    // x, y, width, hit span, action, caption
    button(35, kTopRowY, 145, span(-kOpen, 180), act(ControlAction::importMidi), fixed("IMPORTAR .MID")),
    button(190, kTopRowY, 150, span(180, 340), toggle(kParamRecord),
           onOff("DETENER GRABACION", "GRABAR MIDI", Lit::whenOn)),
    button(350, kTopRowY, 110, span(340, 460), cycle(kParamMode), name("%s")),
    button(470, kTopRowY, 180, span(460, 650), cycle(kParamBars), name("%s")),
    button(660, kTopRowY, 165, span(650, 825), toggle(kParamGate),
           onOff("AJUSTAR COLAS: SI", "AJUSTAR COLAS: NO", Lit::whenOn)),
    button(835, kTopRowY, 210, rest(), act(ControlAction::generate), fixed("GENERAR 3 PROPUESTAS", Lit::always)),

    // The drum-loop name is drawn between the load button and the offset; a
    // press on it is taken by the row and does nothing.
    button(35, kDrumRowY, 190, drawn(), act(ControlAction::loadDrums), fixed("CARGAR DRUMS WAV")),
    button(520, kDrumRowY, 160, span(520, 690), drag(kParamOffset), number("DESFASE %+.2f")),
    button(690, kDrumRowY, 135, span(690, 835), drag(kParamSensitivity), number("DETECCION %.0f")),
    button(835, kDrumRowY, 210, span(835, kOpen), drag(kParamDrumsLevel), number("DRUMS %+.0f dB")),

    button(35, kMiddleRowY, 175, span(-kOpen, 210), cycle(kParamMaxShift), name("MAX: %s")),
    button(220, kMiddleRowY, 150, span(210, 370), drag(kParamTempo), number("TEMPO %.0f BPM", true)),
    button(380, kMiddleRowY, 190, span(370, 570), cycle(kParamSound), name("%s")),
    button(580, kMiddleRowY, 145, span(570, 725), cycle(kParamSeed), fixed("OTRA VARIANTE")),
    button(735, kMiddleRowY, 150, span(725, 885), act(ControlAction::regionMode),
           regionCaption("ARRASTRA TRAMO", "BLOQUEAR TRAMO")),
    button(895, kMiddleRowY, 150, rest(), act(ControlAction::unlockAll), fixed("DESBLOQUEAR TODO")),

    // Each tab takes the presses up to the next tab's left edge.
    button(tabX(0), kTabRowY, kTabWidth, span(-kOpen, tabX(1)), tab(0), tabName()),
    button(tabX(1), kTabRowY, kTabWidth, span(tabX(1), tabX(2)), tab(1), tabName()),
    button(tabX(2), kTabRowY, kTabWidth, span(tabX(2), tabX(3)), tab(2), tabName()),
    button(tabX(3), kTabRowY, kTabWidth, span(tabX(3), tabX(4)), tab(3), tabName()),

    button(35, kTransportRowY, 145, span(-kOpen, 180), toggle(kParamPlay), onOff("PAUSAR", "ESCUCHAR", Lit::whenOn)),
    button(190, kTransportRowY, 100, span(180, 290), act(ControlAction::rewind), fixed("INICIO")),
    button(300, kTransportRowY, 120, span(290, 420), toggle(kParamLoop),
           onOff("REPETIR: SI", "REPETIR: NO", Lit::whenOn)),
    button(430, kTransportRowY, 180, span(420, 610), toggle(kParamDrumsMute),
           onOff("DRUMS: NO", "DRUMS: SI", Lit::whenOff)),
    button(620, kTransportRowY, 160, span(610, 780), act(ControlAction::exportMidi),
           fixed("GUARDAR .MID", Lit::always)),
    button(790, kTransportRowY, 150, span(780, 940), drag(kParamLevel), number("ESCUCHA %+.0f dB", true)),
    button(950, kTransportRowY, 95, rest(), toggle(kParamBypass), onOff("MUDO", "SONIDO", Lit::whenOn)),
};

} // namespace controls

inline constexpr const auto& kControls = controls::kTable;

constexpr size_t kControlCount = std::size(kControls);

// The button of the row under (x, y) that takes a left press there, or null.
const Control* controlAt(float x, float y);

// True when y lies on one of the button rows: a press there is taken even
// where no button is.
bool onButtonRow(float y);

// The button whose drawn rectangle holds (x, y) and that scrolls, or null.
const Control* scrollControlAt(float x, float y);

} // namespace beatloom
