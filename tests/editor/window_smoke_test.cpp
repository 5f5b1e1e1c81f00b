// Opens the editor of the built CLAP module inside an X11 window, the way a
// host embeds it, lets it draw, and reads pixels back from the screen. Runs
// under Xvfb (see CMakeLists.txt).
#include "WindowHarness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace beatloom::hosts;
using namespace windowtest;

namespace {

bool frameDrawn(const EditorWindow& w)
{
    return near(w.at(10, 10), kBackground) && near(w.at(850, 126), kActiveButton) &&
           near(w.at(45, 126), kButton);
}

} // namespace

TEST(EditorWindow, OpensAtItsSizeAndDrawsTheEditor)
{
    ClapModule module;
    ClapHost host;
    ClapPlugin plugin(module, host);
    ASSERT_TRUE(plugin.initialised());
    EditorWindow w(plugin, 1.0);
    ASSERT_NE(w.display, nullptr) << "no X display";
    ASSERT_TRUE(w.ready());
    EXPECT_EQ(w.width, 840u);
    EXPECT_EQ(w.height, 607u);

    uint32_t aw = 700, ah = 500;
    ASSERT_TRUE(w.gui->adjust_size(plugin.plugin(), &aw, &ah));
    EXPECT_EQ(aw, 720u);
    EXPECT_EQ(ah, 520u);
    aw = 840;
    ah = 607;
    ASSERT_TRUE(w.gui->adjust_size(plugin.plugin(), &aw, &ah));
    EXPECT_EQ(aw, 840u);
    EXPECT_EQ(ah, 607u);

    ASSERT_TRUE(w.runUntil([&] { return frameDrawn(w); }))
        << describe(w.at(10, 10)) << " " << describe(w.at(850, 126)) << " " << describe(w.at(45, 126));
    w.saveScreenshot("editor_840x607");

    EXPECT_TRUE(near(w.at(1070, 775), kBackground)) << describe(w.at(1070, 775));
    EXPECT_TRUE(near(w.at(300, 400), kLane, 4)) << describe(w.at(300, 400)); // source lane between grid lines
    EXPECT_TRUE(near(w.at(300, 540), kLane, 4)) << describe(w.at(300, 540)); // result lane
    EXPECT_TRUE(near(w.at(700, 620), kButton)) << describe(w.at(700, 620));  // tab "2 / ALTERNATIVA"
    EXPECT_TRUE(near(w.at(100, 620), kActiveButton)) << describe(w.at(100, 620)); // tab "ORIGINAL"
}

TEST(EditorWindow, OpensAtTheScaledMinimumWhenItExceedsTheRequestedSize)
{
    ClapModule module;
    ClapHost host;
    ClapPlugin plugin(module, host);
    ASSERT_TRUE(plugin.initialised());
    EditorWindow w(plugin, 1.5);
    ASSERT_NE(w.display, nullptr) << "no X display";
    ASSERT_TRUE(w.ready());
    EXPECT_EQ(w.width, 1080u);
    EXPECT_EQ(w.height, 780u);

    uint32_t aw = 840, ah = 607;
    ASSERT_TRUE(w.gui->adjust_size(plugin.plugin(), &aw, &ah));
    EXPECT_EQ(aw, 1080u);
    EXPECT_EQ(ah, 780u);

    ASSERT_TRUE(w.runUntil([&] { return frameDrawn(w); }))
        << describe(w.at(10, 10)) << " " << describe(w.at(850, 126)) << " " << describe(w.at(45, 126));
    w.saveScreenshot("editor_1080x780");

    // At 1080 x 780 canvas units are pixels. The header rule, 1 unit wide at
    // y 95, shares rows 94 and 95 with the background.
    const Rgb above = w.pixel(540, 94);
    const Rgb below = w.pixel(540, 95);
    EXPECT_GT(std::max(towards(above, kBackground, kRule), towards(below, kBackground, kRule)), 0.3)
        << describe(above) << " " << describe(below);
    EXPECT_TRUE(near(w.pixel(540, 90), kBackground)) << describe(w.pixel(540, 90));

    // "strength" at 75 %: its value arc passes the knob's left (angle pi) but
    // not its right (angle 2 pi), where only the ring shows.
    EXPECT_TRUE(near(w.pixel(82, 220), kAccent, 6)) << describe(w.pixel(82, 220));
    EXPECT_TRUE(near(w.pixel(158, 220), kKnobRing, 6)) << describe(w.pixel(158, 220));
    EXPECT_TRUE(near(w.pixel(120, 182), kAccent, 6)) << describe(w.pixel(120, 182));
    // "accent" at 45 % stops short of the top of its ring (angle 1.5 pi).
    EXPECT_TRUE(near(w.pixel(330, 182), kKnobRing, 6)) << describe(w.pixel(330, 182));
    EXPECT_TRUE(near(w.pixel(292, 220), kAccent, 6)) << describe(w.pixel(292, 220));
    // Inside the ring: background.
    EXPECT_TRUE(near(w.pixel(120, 250), kBackground)) << describe(w.pixel(120, 250));
}

// Real pointer events through the X server: the left button toggles a button,
// the wheel steps a knob up, the middle button resets it, the right button does nothing.
TEST(EditorWindow, ButtonsAndWheelArriveWithTheirNumbers)
{
#ifndef BEATLOOM_XDOTOOL
    GTEST_SKIP() << "xdotool not found";
#else
    ClapModule module;
    ClapHost host;
    ClapPlugin plugin(module, host);
    ASSERT_TRUE(plugin.initialised());
    EditorWindow w(plugin, 1.5); // canvas units are pixels
    ASSERT_TRUE(w.ready());
    ASSERT_TRUE(w.runUntil([&] { return frameDrawn(w); }));

    const auto pointer = [&](int x, int y, const char* buttons) { return w.pointer(x, y, buttons); };

    // "BLOQUEAR TRAMO" turns into the active "ARRASTRA TRAMO".
    ASSERT_TRUE(near(w.pixel(745, 305), kButton));
    ASSERT_TRUE(pointer(745, 305, "click 1"));
    EXPECT_TRUE(w.runUntil([&] { return near(w.pixel(745, 305), kActiveButton); })) << describe(w.pixel(745, 305));

    // "humanize" at 3 of 0..20: its value arc ends just before the knob's left
    // point (angle pi); one wheel step away from the user (X button 4) takes
    // it to 4, past that point.
    ASSERT_TRUE(near(w.pixel(502, 220), kKnobRing, 6)) << describe(w.pixel(502, 220));
    ASSERT_TRUE(pointer(540, 230, "click 4"));
    EXPECT_TRUE(w.runUntil([&] { return near(w.pixel(502, 220), kAccent, 6); })) << describe(w.pixel(502, 220));

    // The right button (X button 3) leaves it: the next wheel step takes it to 5,
    // whose arc passes angle 1.0875 pi (a reset would have left it at 4, short of it).
    ASSERT_TRUE(near(w.pixel(503, 210), kKnobRing, 6)) << describe(w.pixel(503, 210));
    ASSERT_TRUE(pointer(540, 230, "click 3 click 4"));
    EXPECT_TRUE(w.runUntil([&] { return near(w.pixel(503, 210), kAccent, 6); })) << describe(w.pixel(503, 210));

    // The middle button (X button 2) resets it to 3.
    ASSERT_TRUE(pointer(540, 230, "click 2"));
    EXPECT_TRUE(w.runUntil([&] { return near(w.pixel(502, 220), kKnobRing, 6); })) << describe(w.pixel(502, 220));

    // What reached the host: each change inside its own gesture, in order.
    // The framework hands the editor's changes to the host in the next block.
    ASSERT_TRUE(plugin.activate());
    ASSERT_TRUE(plugin.startProcessing());
    ClapInputEvents in;
    ClapOutputEvents out;
    plugin.process(64, &in, &out);
    int begins = 0, ends = 0;
    for (uint16_t type : out.otherTypes) {
        begins += type == CLAP_EVENT_PARAM_GESTURE_BEGIN;
        ends += type == CLAP_EVENT_PARAM_GESTURE_END;
    }
    EXPECT_EQ(begins, 3);
    EXPECT_EQ(ends, 3);
    std::vector<double> humanize;
    for (const ClapOutputEvents::ParamValue& v : out.paramValues)
        if (v.id == 4)
            humanize.push_back(v.value);
    EXPECT_EQ(humanize, (std::vector<double>{4, 5, 3}));
#endif
}

