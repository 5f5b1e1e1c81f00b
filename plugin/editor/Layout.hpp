// Where the rows of controls sit on the editor's logical canvas of 1080 x 780
// units (x to the right, y downward), shared by drawing and hit-testing.
#pragma once

namespace beatloom {

constexpr float kCanvasWidth = 1080.0f;
constexpr float kCanvasHeight = 780.0f;

constexpr float kButtonHeight = 32.0f;
constexpr float kTopRowY = 110.0f;       // import, record, mode, bars, gate, generate
constexpr float kDrumRowY = 146.0f;      // drum loop, offset, detection, drum level
constexpr float kKnobCentreY = 220.0f;
constexpr float kMiddleRowY = 300.0f;    // max shift, tempo, sound, seed, region, unlock
constexpr float kTabRowY = 610.0f;
constexpr float kTransportRowY = 660.0f;

constexpr float kTabLeft = 35.0f;
constexpr float kTabPitch = 257.0f;
constexpr float kTabWidth = 247.0f;

} // namespace beatloom
