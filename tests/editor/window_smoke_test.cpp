// Opens the editor of the built CLAP module inside an X11 window, the way a
// host embeds it, lets it draw, and reads pixels back from the screen. Runs
// under Xvfb (see CMakeLists.txt).
#include "ClapHost.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace beatloom::hosts;

namespace {

constexpr double kCanvasWidth = 1080.0;
constexpr double kCanvasHeight = 780.0;
constexpr auto kHangGuard = std::chrono::seconds(60);

struct Rgb {
    int r, g, b;
};

const Rgb kBackground{11, 17, 24};
const Rgb kRule{43, 55, 67};
const Rgb kButton{31, 40, 49};
const Rgb kActiveButton{38, 70, 79};
const Rgb kAccent{138, 218, 237};
const Rgb kKnobRing{46, 57, 67};
const Rgb kLane{15, 23, 30};

std::string describe(const Rgb& c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

bool near(const Rgb& a, const Rgb& b, int tolerance = 3)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// How far c lies from `from` toward `to`, 0 to 1, by the green channel (the
// channel where the two differ most for the colours used here).
double towards(const Rgb& c, const Rgb& from, const Rgb& to)
{
    return static_cast<double>(c.g - from.g) / static_cast<double>(to.g - from.g);
}

int shiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1ul) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

class EditorWindow {
public:
    EditorWindow(ClapPlugin& p, double scale) : plugin(p), gui(p.gui)
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return;
        if (gui == nullptr || !gui->is_api_supported(p.plugin(), CLAP_WINDOW_API_X11, false) ||
            !gui->create(p.plugin(), CLAP_WINDOW_API_X11, false))
            return;
        created = true;
        gui->set_scale(p.plugin(), scale);

        // The host's window: at the screen's origin, so screen and window pixels agree.
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1280, 1024, 0, 0, 0);
        XMapRaised(display, parent);
        XSync(display, False);

        clap_window_t window{};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent;
        embedded = gui->set_parent(p.plugin(), &window) && gui->get_size(p.plugin(), &width, &height) &&
                   gui->show(p.plugin());
    }

    ~EditorWindow()
    {
        if (created) {
            gui->hide(plugin.plugin());
            gui->destroy(plugin.plugin());
        }
        if (display != nullptr) {
            if (parent != 0)
                XDestroyWindow(display, parent);
            XCloseDisplay(display);
        }
    }

    bool ready() const { return display != nullptr && created && embedded; }

    // Screen pixel under a canvas point of the editor.
    Rgb at(double cx, double cy) const
    {
        const int x = static_cast<int>(cx * width / kCanvasWidth);
        const int y = static_cast<int>(cy * height / kCanvasHeight);
        return pixel(x, y);
    }

    Rgb pixel(int x, int y) const
    {
        XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return {-1, -1, -1};
        const unsigned long value = XGetPixel(image, 0, 0);
        const Rgb c{static_cast<int>((value & image->red_mask) >> shiftOf(image->red_mask)),
                    static_cast<int>((value & image->green_mask) >> shiftOf(image->green_mask)),
                    static_cast<int>((value & image->blue_mask) >> shiftOf(image->blue_mask))};
        XDestroyImage(image);
        return c;
    }

    // Lets the editor run its idle timer (events, drawing) until `drawn` holds.
    bool runUntil(const std::function<bool()>& drawn)
    {
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (std::chrono::steady_clock::now() < deadline) {
            plugin.host().fireTimers(plugin.plugin());
            if (drawn())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        return false;
    }

    // Keeps the whole editor as a PPM next to the test binary, for a look by eye.
    void saveScreenshot(const std::string& name) const
    {
        XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
        if (image == nullptr)
            return;
        const std::string path = std::string(BEATLOOM_BINARY_DIR) + "/" + name;
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fprintf(f, "P6\n%u %u\n255\n", width, height);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x) {
                    const unsigned long v = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
                    const unsigned char rgb[3] = {
                        static_cast<unsigned char>((v & image->red_mask) >> shiftOf(image->red_mask)),
                        static_cast<unsigned char>((v & image->green_mask) >> shiftOf(image->green_mask)),
                        static_cast<unsigned char>((v & image->blue_mask) >> shiftOf(image->blue_mask))};
                    std::fwrite(rgb, 1, 3, f);
                }
            std::fclose(f);
        }
        XDestroyImage(image);
    }

    ClapPlugin& plugin;
    const clap_plugin_gui_t* gui;
    Display* display = nullptr;
    Window parent = 0;
    bool created = false;
    bool embedded = false;
    uint32_t width = 0;
    uint32_t height = 0;
};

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
    w.saveScreenshot("editor_840x607.ppm");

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
    w.saveScreenshot("editor_1080x780.ppm");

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

    const auto pointer = [](int x, int y, const char* buttons) {
        const std::string command = std::string(BEATLOOM_XDOTOOL) + " mousemove " + std::to_string(x) + " " +
                                    std::to_string(y) + " " + buttons;
        return std::system(command.c_str()) == 0;
    };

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

