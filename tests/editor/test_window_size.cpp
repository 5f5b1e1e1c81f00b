/*
 * Checks that the minimum window size is the 720 x 520 base times the scale factor, truncated.
 * Checks that the opening size is the larger of that minimum and an 840 x 607 size. Checks that a
 * scale that is zero, negative, NaN or infinite leaves the minimum at the base size.
 */
#include "WindowSize.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace beatloom;

TEST(WindowSize, MinimumIsTruncatedProductOfScale)
{
    struct Case {
        double scale;
        uint32_t width, height;
    };
    const Case cases[] = {
        {1.0, 720, 520}, {1.5, 1080, 780}, {1.25, 900, 650}, {1.15, 827, 598}, {2.0, 1440, 1040},
    };
    for (const Case& c : cases) {
        const WindowSize m = minimumWindowSize(c.scale);
        EXPECT_EQ(m.width, c.width) << c.scale;
        EXPECT_EQ(m.height, c.height) << c.scale;
    }
}

TEST(WindowSize, OpensAtRequestedSizeUnlessTheMinimumIsLarger)
{
    struct Case {
        double scale;
        uint32_t width, height;
    };
    const Case cases[] = {
        {1.0, 840, 607},  {1.15, 840, 607}, {1.1667, 840, 607}, {1.1681, 841, 607},
        {1.25, 900, 650}, {1.5, 1080, 780}, {2.0, 1440, 1040},
    };
    for (const Case& c : cases) {
        const WindowSize w = openingWindowSize(c.scale);
        const WindowSize m = minimumWindowSize(c.scale);
        EXPECT_EQ(w.width, c.width) << c.scale;
        EXPECT_EQ(w.height, c.height) << c.scale;
        EXPECT_GE(w.width, m.width) << c.scale;
        EXPECT_GE(w.height, m.height) << c.scale;
    }
}

TEST(WindowSize, UnusableScaleFactorLeavesSizesUnscaled)
{
    for (double scale : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        const WindowSize m = minimumWindowSize(scale);
        EXPECT_EQ(m.width, 720u);
        EXPECT_EQ(m.height, 520u);
    }
}
