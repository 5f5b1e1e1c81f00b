// The texts and states of every caption the editor draws, computed from the
// editor state alone so drawing only has to paint them.
#pragma once

#include "Controls.hpp"
#include "EditorState.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace beatloom {

// printf of one number into buf (at most size - 1 characters and a terminating zero).
void formatText(char* buf, size_t size, const char* format, double value);

// Index into a table of count names by the integer part of value; NaN and
// anything below the table give 0, anything above gives the last entry.
size_t nameIndex(float value, size_t count);

// The name of an integer parameter's value from its row's value names, indexed as above.
const char* valueName(uint32_t index, float value);

constexpr size_t kCaptionBytes = 48;

struct ButtonFace {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    char caption[kCaptionBytes] = {};
    bool active = false;
};

// The face of one button of kControls, and of all of them in table order.
ButtonFace buttonFace(const EditorState& state, const Control& control);
std::array<ButtonFace, kControlCount> buttonFaces(const EditorState& state);

// The drum-loop name as shown: its first 25 bytes, or a hint while none is loaded.
std::string drumsNameCaption(const EditorState& state);

struct KnobFace {
    float normalized = 0.0f; // 0 at the row's minimum, 1 at its maximum
    char value[kCaptionBytes] = {};
};

KnobFace knobFace(const EditorState& state, const KnobSpec& knob);

std::string sourceLaneCaption(const EditorState& state);
void resultLaneCaption(const EditorState& state, char* buf, size_t size);

struct StatusLine {
    const char* text = "";
    bool dirtyColour = false; // protected colour while dirty, dim otherwise
};

// The returned text points into state or at a constant; it lives as long as state.
StatusLine statusLine(const EditorState& state);

inline const char* const kHelpLine =
    "Importa MIDI + drums WAV, ajusta el tempo y genera. Exporta MIDI a tu instrumento; no exporta "
    "el audio de drums.";

} // namespace beatloom
