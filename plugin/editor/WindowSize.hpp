// The editor window's opening size and its smallest size at a scale factor.
#pragma once

#include <cstdint>

namespace beatloom {

struct WindowSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

constexpr WindowSize kRequestedWindowSize{840, 607};
constexpr WindowSize kMinimumUnscaledSize{720, 520};

// 720 x 520 times the scale factor, each product truncated toward zero.
WindowSize minimumWindowSize(double scaleFactor);

// 840 x 607, or the minimum when the scale factor makes the minimum larger in
// either direction: the framework would clamp the window to its minimum at the
// first resize and hosts asking to adjust the size get the minimum back, so
// the window opens at a size the constraints already accept.
WindowSize openingWindowSize(double scaleFactor);

} // namespace beatloom
