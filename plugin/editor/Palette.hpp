// The editor's colours as red, green and blue on the 0..255 scale, all opaque.
#pragma once

#include <cstdint>

namespace beatloom {

// Components are plain ints meant to be on the 0..255 scale; nothing here clamps them.
struct Rgb {
    int r, g, b;
};

constexpr Rgb kTextColour{236, 239, 242};
constexpr Rgb kDimColour{154, 166, 176};
constexpr Rgb kAccentColour{138, 218, 237};
constexpr Rgb kProtectedColour{181, 231, 142};
constexpr Rgb kBackgroundColour{11, 17, 24};
constexpr Rgb kRuleColour{43, 55, 67};
constexpr Rgb kButtonColour{31, 40, 49};
constexpr Rgb kActiveButtonColour{38, 70, 79};
constexpr Rgb kKnobRingColour{46, 57, 67};
constexpr Rgb kLaneColour{15, 23, 30};
constexpr Rgb kGridColour{31, 44, 55};
constexpr Rgb kDrumMarkerColour{242, 181, 99};
constexpr Rgb kSourceNoteColour{94, 122, 144};
constexpr Rgb kFlaggedNoteColour{137, 140, 213};
constexpr Rgb kRegionColour{88, 144, 160};
// The only translucency value here, on a 0..1 scale, named to go with kRegionColour; every Rgb
// above stays opaque.
constexpr float kRegionAlpha = 0.35f;

} // namespace beatloom
