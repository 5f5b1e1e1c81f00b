/*
 * Scales the minimum window size by the host's scale factor and picks the opening size from it.
 */
#include "WindowSize.hpp"

#include <cmath>

namespace beatloom {

namespace {

uint32_t scaled(uint32_t size, double scaleFactor)
{
    // Not a number, zero or negative leaves the size unscaled.
    if (!(scaleFactor > 0.0) || !std::isfinite(scaleFactor))
        return size;
    // Truncates toward zero: at 1.25, 720 x 520 becomes 900 x 650, and a product such as 650.7
    // would give 650.
    return static_cast<uint32_t>(static_cast<double>(size) * scaleFactor);
}

} // namespace

WindowSize minimumWindowSize(double scaleFactor)
{
    return {scaled(kMinimumUnscaledSize.width, scaleFactor), scaled(kMinimumUnscaledSize.height, scaleFactor)};
}

WindowSize openingWindowSize(double scaleFactor)
{
    const WindowSize minimum = minimumWindowSize(scaleFactor);
    if (minimum.width > kRequestedWindowSize.width || minimum.height > kRequestedWindowSize.height)
        return minimum;
    return kRequestedWindowSize;
}

} // namespace beatloom
