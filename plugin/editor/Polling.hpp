// How the editor takes what the processor reports: parameter notifications,
// program changes and the three texts it polls on every third idle call.
#pragma once

#include "EditorState.hpp"

#include <string>

namespace beatloom {

constexpr uint32_t kIdleCallsPerPoll = 3;

// Counts one idle call; true when this call polls.
bool idleCallPolls(EditorState& state);

// Each returns true when the picture should be drawn again.
bool takeInfoText(EditorState& state, const std::string& text);
bool takeViewText(EditorState& state, const std::string& text);
// Read on every poll; what it changes shows at the next repaint someone else asks for.
void takeDrumsText(EditorState& state, const std::string& text);

bool takeParameterChange(EditorState& state, uint32_t index, float value);
bool takeProgramChange(EditorState& state, uint32_t index);

} // namespace beatloom
