// The editor of the built CLAP module in a real X11 window, the way a host
// embeds it through clap.gui, with its pixels read back from the screen and
// real pointer events sent through the X server. Runs under Xvfb.
#pragma once

#include "ClapHost.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Xlib stays out of the tests: its macros clash with other headers.
struct _XDisplay;

namespace windowtest {

using beatloom::hosts::ClapPlugin;

constexpr double kCanvasWidth = 1080.0;
constexpr double kCanvasHeight = 780.0;
constexpr auto kHangGuard = std::chrono::seconds(60);

struct Rgb {
    int r, g, b;
};

// The colours the editor draws with, as the user sees them.
constexpr Rgb kBackground{11, 17, 24};
constexpr Rgb kRule{43, 55, 67};
constexpr Rgb kButton{31, 40, 49};
constexpr Rgb kActiveButton{38, 70, 79};
constexpr Rgb kText{236, 239, 242};
constexpr Rgb kDim{154, 166, 176};
constexpr Rgb kAccent{138, 218, 237};
constexpr Rgb kProtected{181, 231, 142};
constexpr Rgb kKnobRing{46, 57, 67};
constexpr Rgb kLane{15, 23, 30};
constexpr Rgb kGrid{31, 44, 55};
constexpr Rgb kDrumMarker{242, 181, 99};
constexpr Rgb kSourceNote{94, 122, 144};
constexpr Rgb kFlaggedNote{137, 140, 213};

std::string describe(const Rgb& c);
bool near(const Rgb& a, const Rgb& b, int tolerance = 3);

// How far c lies from `from` toward `to`, 0 to 1, by the channel where the
// two differ most: how much of an anti-aliased line covers a pixel.
double towards(const Rgb& c, const Rgb& from, const Rgb& to);

// One grab of a screen rectangle, read pixel by pixel afterwards.
class Screenshot {
public:
    Screenshot() = default;
    Screenshot(_XDisplay* display, int x, int y, unsigned width, unsigned height);

    bool valid() const { return !pixels.empty(); }
    Rgb pixel(int x, int y) const; // screen coordinates; {-1,-1,-1} outside
    int left = 0, top = 0;
    unsigned width = 0, height = 0;
    std::vector<Rgb> pixels;
};

class EditorWindow {
public:
    // Creates the editor through clap.gui at the given scale and embeds it
    // in a host window at the screen's origin, so screen and window pixels agree.
    EditorWindow(ClapPlugin& p, double scale);
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    bool ready() const { return display != nullptr && created && embedded; }

    // Window pixel of a canvas point.
    int px(double cx) const { return static_cast<int>(cx * width / kCanvasWidth); }
    int py(double cy) const { return static_cast<int>(cy * height / kCanvasHeight); }

    // Screen pixel under a canvas point of the editor.
    Rgb at(double cx, double cy) const { return pixel(px(cx), py(cy)); }
    Rgb pixel(int x, int y) const;

    // The whole editor, grabbed once.
    Screenshot grab() const;

    // Fires the host's timers (the editor's idle: events, polls, drawing)
    // until `done` holds; false when the hang guard ran out first.
    bool runUntil(const std::function<bool()>& done);
    // Fires the host's timers `count` times.
    void idle(int count);

    // xdotool: moves the pointer to a canvas point, then runs the button
    // actions given (e.g. "click 1").
    bool pointer(double cx, double cy, const std::string& actions) const;

    // Keeps the whole editor as a PNG in the test's build folder, for a look by eye.
    void saveScreenshot(const std::string& name) const;

    ClapPlugin& plugin;
    const clap_plugin_gui_t* gui;
    _XDisplay* display = nullptr;
    unsigned long parent = 0; // the host's X window
    bool created = false;
    bool embedded = false;
    std::string failure; // the step that failed when not ready
    uint32_t width = 0;
    uint32_t height = 0;
};

bool xdotoolAvailable();

} // namespace windowtest
