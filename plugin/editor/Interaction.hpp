// What presses, drags, releases, scroll steps and file choices do, as plain
// functions over the editor state. Positions are canvas coordinates; buttons
// use the framework's numbering (1 left, 2 right, 3 middle).
#pragma once

#include "EditSink.hpp"
#include "EditorState.hpp"

#include <cstdint>

namespace beatloom {

constexpr uint32_t kLeftButton = 1;
constexpr uint32_t kMiddleButton = 3;

struct CanvasPoint {
    float x = 0.0f;
    float y = 0.0f;
};

// Window pixels to canvas units for a window of width x height pixels.
CanvasPoint toCanvas(double px, double py, uint32_t width, uint32_t height);

// Clamps, rounds and sends one parameter inside its own gesture.
void setParameterWithGesture(EditorState& state, EditSink& sink, uint32_t index, float value);

// Each returns true when the event was used.
bool pressAt(EditorState& state, EditSink& sink, uint32_t button, float cx, float cy);
bool releaseAt(EditorState& state, EditSink& sink);
bool motionTo(EditorState& state, EditSink& sink, float cx, float cy);
bool scrollAt(EditorState& state, EditSink& sink, float cx, float cy, float dy);

// The file dialog's answer; path is null when the user cancelled.
void fileChosen(EditorState& state, EditSink& sink, const char* path);

// Closes a value drag that is still open (a press before its release, or the
// window going away), so every gesture that began also ends.
void endValueDrag(EditorState& state, EditSink& sink);

} // namespace beatloom
