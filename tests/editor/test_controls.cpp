/*
 * Checks the kControls table against the hit tests. Every drawn face must take presses and faces
 * in one row must not overlap. A control names a parameter exactly when its action or caption
 * reads one.
 */
#include "Controls.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace beatloom;

TEST(Controls, EveryButtonTakesThePressesOnItsDrawnFace)
{
    for (const Control& c : kControls) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        // Samples the left edge, the middle and just inside the right edge, then the top, the
        // middle and the bottom edge itself, so the bottom edge counts as inside the face.
        for (const float dx : {0.0f, c.width * 0.5f, c.width - 0.5f})
            for (const float dy : {0.0f, kButtonHeight * 0.5f, kButtonHeight}) {
                EXPECT_EQ(controlAt(c.x + dx, c.y + dy), &c) << dx << " " << dy;
                EXPECT_TRUE(onButtonRow(c.y + dy));
            }
        if (c.scrolls) {
            EXPECT_EQ(c.action, ControlAction::drag);
            // Scrolling reaches the face's right edge, where presses are not sampled.
            EXPECT_EQ(scrollControlAt(c.x + c.width, c.y), &c);
        }
    }
}

TEST(Controls, ButtonsOfARowDoNotOverlap)
{
    for (const Control& a : kControls) {
        for (const Control& b : kControls) {
            if (&a != &b && a.y == b.y) {
                // Edges may touch: one face may end exactly where the next begins.
                EXPECT_TRUE(a.x + a.width <= b.x || b.x + b.width <= a.x) << a.x << " " << b.x << " at " << a.y;
            }
        }
    }
}

TEST(Controls, ActionsNameTheirParameters)
{
    for (const Control& c : kControls) {
        const bool onParameter = c.action == ControlAction::toggle || c.action == ControlAction::cycle ||
                                 c.action == ControlAction::drag || c.action == ControlAction::showTab;
        const bool showsParameter = c.caption == CaptionKind::toggle || c.caption == CaptionKind::valueName ||
                                    c.caption == CaptionKind::number || c.caption == CaptionKind::tab;
        // A control has a parameter index exactly when its action or its caption uses one.
        EXPECT_EQ(c.parameter >= 0, onParameter || showsParameter) << c.x << "," << c.y;
        if (c.parameter < 0)
            continue;
        const ParameterSpec& row = kParameterSpecs[c.parameter];
        if (c.action == ControlAction::toggle) {
            EXPECT_EQ(row.kind, ParameterKind::toggle) << row.symbol;
        }
        if (c.action == ControlAction::cycle) {
            EXPECT_NE(row.cycleLength, 0u) << row.symbol;
        }
        if (c.caption == CaptionKind::valueName || c.caption == CaptionKind::tab) {
            EXPECT_NE(row.values.count, 0u) << row.symbol;
        }
    }
}
