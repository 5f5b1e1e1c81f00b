// Everything the editor shows and remembers between events, as one plain record.
// The window only forwards events to functions over this record, and the drawing
// reads nothing else, so any state can be built, changed and drawn in isolation.
#pragma once

#include "../engine/Records.hpp"
#include "../processor/EditorProtocol.hpp"
#include "Layout.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace beatloom {

// What the open file dialog is for.
enum class FileAction { none, importMidi, exportMidi, loadDrums };

struct KnobSpec {
    int32_t parameter; // index into kParameterSpecs and the mirror
    float x;           // centre on the canvas
    const char* label; // caption under the knob
};

constexpr size_t kKnobCount = 5;

// The five knobs, in drawing and hit-testing order.
constexpr std::array<KnobSpec, kKnobCount> kKnobs = {{
    {kParamStrength, 120.0f, "CONECTAR RITMO"},
    {kParamAccent, 330.0f, "ACENTOS"},
    {kParamHumanize, 540.0f, "HUMANIZAR"},
    {kParamLength, 750.0f, "DURACION"},
    {kParamPreserve, 960.0f, "CONSERVAR IDEA"},
}};

inline const char* const kInitialStatusMessage =
    "Importa .mid o graba tu teclado MIDI. Carga tambien un WAV de drums.";

std::array<float, kParameterTotal> defaultParameterValues();

struct EditorState {
    std::array<float, kParameterTotal> params = defaultParameterValues(); // parameter mirror
    std::string viewTextCache;
    std::string infoTextCache;
    std::string statusMessage = kInitialStatusMessage;
    bool regionMode = false;     // a press in the source lane starts a region
    bool regionDragging = false;
    int32_t dragParameter = -1;  // parameter under a value drag, -1 when none
    float dragStartY = 0.0f;
    float dragStartValue = 0.0f;
    float regionStartX = 0.0f;
    float regionEndX = 0.0f;
    Phrase sourceView;
    Phrase proposalView;
    LockSet locks;
    FileAction pendingFileAction = FileAction::none;
    uint32_t idleCounter = 0;
    bool dirty = true;           // settings changed since the last generation
    std::vector<DrumHit> drumHits; // folded hits, time in beats inside the loop
    double loopBeats = 4.0;
    std::string drumsName;
};

} // namespace beatloom
