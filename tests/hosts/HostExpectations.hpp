// Checks both test hosts make on what a module rendered.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

namespace beatloom::hosts {

// Every sample of the block was written (the hosts pre-fill with 1e6) and is
// a plain number.
template <class HostedPlugin>
void expectWrittenAndFinite(const HostedPlugin& plugin, uint32_t frames)
{
    for (uint32_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(std::isfinite(plugin.left[i]) && std::fabs(plugin.left[i]) < 100.0f) << "left " << i;
        ASSERT_TRUE(std::isfinite(plugin.right[i]) && std::fabs(plugin.right[i]) < 100.0f) << "right " << i;
    }
}

} // namespace beatloom::hosts
