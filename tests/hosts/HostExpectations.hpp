// Checks both test hosts make on what a module rendered.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

namespace beatloom::hosts {

// Bytes per stream call of the state tests: hosts may hand the state over in
// pieces of any size, down to a byte at a time. 300 cuts the module's state
// (some 450 bytes) in two; the framework reads 511 bytes a call, so 512 is
// one piece for its reader.
constexpr size_t kStreamPieces[] = {1, 7, 300, 512};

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
