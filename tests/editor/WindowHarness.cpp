/*
 * Puts the built plug-in's editor into a real X11 window and reads it back from the screen. The
 * constructor opens the display, creates the editor through clap.gui, maps a host window at the
 * screen origin and embeds the editor there, recording the first step that failed. Pixel reads
 * then grab the root window, whose coordinates match the window's only because of that origin.
 * Tests drive the editor by firing the host's timers; xdotool and ImageMagick commands, used only
 * when the build defines them, send pointer events and turn screenshots into PNG files.
 */
#include "WindowHarness.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace windowtest {

namespace {

// Counts the trailing zero bits of a channel mask, e.g. 0x00ff00 gives 8; a zero mask gives 0.
int shiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1ul) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Masks each channel out of a raw pixel value and shifts it down. Channels keep the mask's width,
// so an 8-bit mask yields 0 to 255: 0x123456 with a red mask of 0xff0000 gives red 18.
Rgb rgbOf(const XImage* image, unsigned long value)
{
    return {static_cast<int>((value & image->red_mask) >> shiftOf(image->red_mask)),
            static_cast<int>((value & image->green_mask) >> shiftOf(image->green_mask)),
            static_cast<int>((value & image->blue_mask) >> shiftOf(image->blue_mask))};
}

} // namespace

std::string describe(const Rgb& c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

bool near(const Rgb& a, const Rgb& b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Picks the channel with the largest difference, ties going to red, then green. The green and blue
// branches cannot divide by zero, since their difference beats red's. E.g. from {11,17,24} to
// {236,239,242} uses red (225), and a red of 124 gives about 0.50. Equal colours give 0, and
// results are not clamped to 0..1.
double towards(const Rgb& c, const Rgb& from, const Rgb& to)
{
    const int dr = to.r - from.r, dg = to.g - from.g, db = to.b - from.b;
    if (std::abs(dr) >= std::abs(dg) && std::abs(dr) >= std::abs(db))
        return dr == 0 ? 0.0 : static_cast<double>(c.r - from.r) / dr;
    if (std::abs(dg) >= std::abs(db))
        return static_cast<double>(c.g - from.g) / dg;
    return static_cast<double>(c.b - from.b) / db;
}

Screenshot::Screenshot(_XDisplay* display, int x, int y, unsigned w, unsigned h) : left(x), top(y), width(w), height(h)
{
    // Reads the rectangle from the root window in screen coordinates. When the grab fails, the
    // pixel list stays empty and valid() reports false.
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, w, h, AllPlanes, ZPixmap);
    if (image == nullptr)
        return;
    pixels.reserve(static_cast<size_t>(w) * h);
    // Stored row by row, so pixel (i, j) of the grab sits at j * width + i.
    for (unsigned j = 0; j < h; ++j)
        for (unsigned i = 0; i < w; ++i)
            pixels.push_back(rgbOf(image, XGetPixel(image, static_cast<int>(i), static_cast<int>(j))));
    XDestroyImage(image);
}

Rgb Screenshot::pixel(int x, int y) const
{
    const int i = x - left, j = y - top;
    // {-1,-1,-1} can never come from a mask, so it marks both a point outside the grab and a
    // failed grab.
    if (pixels.empty() || i < 0 || j < 0 || i >= static_cast<int>(width) || j >= static_cast<int>(height))
        return {-1, -1, -1};
    return pixels[static_cast<size_t>(j) * width + static_cast<size_t>(i)];
}

EditorWindow::EditorWindow(ClapPlugin& p, double scale) : plugin(p), gui(p.gui)
{
    // A loaded X server may refuse a connection for a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    display = XOpenDisplay(nullptr);
    // Retries every 100 ms for up to 10 s, but only when DISPLAY is set; without it the first
    // failure is final.
    while (display == nullptr && std::getenv("DISPLAY") != nullptr && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        display = XOpenDisplay(nullptr);
    }
    if (display == nullptr) {
        failure = "no X display";
        return;
    }
    if (gui == nullptr || !gui->is_api_supported(p.plugin(), CLAP_WINDOW_API_X11, false)) {
        failure = "no X11 editor";
        return;
    }
    if (!gui->create(p.plugin(), CLAP_WINDOW_API_X11, false)) {
        failure = "gui create failed";
        return;
    }
    // Set right after create, so the destructor hides and destroys the editor even when a later
    // step fails.
    created = true;
    gui->set_scale(p.plugin(), scale);

    // 1280 by 1024 at the screen's origin, so window and screen pixels coincide. XSync makes the
    // window exist on the server before the editor is parented to it.
    parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1280, 1024, 0, 0, 0);
    XMapRaised(display, parent);
    XSync(display, False);

    clap_window_t window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent;
    // Each step runs only after the previous one succeeded. get_size fills width and height, which
    // px, py and grab rely on.
    if (!gui->set_parent(p.plugin(), &window))
        failure = "gui set_parent failed";
    else if (!gui->get_size(p.plugin(), &width, &height))
        failure = "gui get_size failed";
    else if (!gui->show(p.plugin()))
        failure = "gui show failed";
    else
        embedded = true;
}

EditorWindow::~EditorWindow()
{
    // The editor is hidden and destroyed while its parent window still exists.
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

Rgb EditorWindow::pixel(int x, int y) const
{
    // A one-pixel grab on each call: slower than grab() for many points, but it reads the screen
    // as it is now.
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return {-1, -1, -1};
    const Rgb c = rgbOf(image, XGetPixel(image, 0, 0));
    XDestroyImage(image);
    return c;
}

Screenshot EditorWindow::grab() const
{
    // Assumes the editor sits at the screen's origin with the size get_size reported.
    return Screenshot(display, 0, 0, width, height);
}

bool EditorWindow::runUntil(const std::function<bool()>& done)
{
    // Fires the timers before each check, so done always sees at least one idle pass. Each pass
    // sleeps about 16 ms until kHangGuard runs out.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        plugin.host().fireTimers(plugin.plugin());
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    return false;
}

void EditorWindow::idle(int count)
{
    for (int i = 0; i < count; ++i) {
        plugin.host().fireTimers(plugin.plugin());
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
}

bool xdotoolAvailable()
{
#ifdef BEATLOOM_XDOTOOL
    return true;
#else
    return false;
#endif
}

bool EditorWindow::pointer(double cx, double cy, const std::string& actions) const
{
#ifdef BEATLOOM_XDOTOOL
    // Canvas points become window pixels first, e.g. canvas x 540 on a 2160-pixel-wide editor
    // moves to x 1080. Returns true only when the command exits with status 0.
    const std::string command = std::string(BEATLOOM_XDOTOOL) + " mousemove " + std::to_string(px(cx)) + " " +
                                std::to_string(py(cy)) + " " + actions;
    return std::system(command.c_str()) == 0;
#else
    (void)cx;
    (void)cy;
    (void)actions;
    return false;
#endif
}

void EditorWindow::saveScreenshot(const std::string& name) const
{
    const Screenshot shot = grab();
    if (!shot.valid())
        return;
    const std::string base = std::string(BEATLOOM_BINARY_DIR) + "/" + name;
    const std::string ppm = base + ".ppm";
    std::FILE* f = std::fopen(ppm.c_str(), "wb");
    if (f == nullptr)
        return;
    // A binary PPM: the header, then three bytes per pixel in row order.
    std::fprintf(f, "P6\n%u %u\n255\n", shot.width, shot.height);
    for (const Rgb& c : shot.pixels) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                                      static_cast<unsigned char>(c.b)};
        std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
#ifdef BEATLOOM_CONVERT
    // A PNG when ImageMagick is at hand; the PPM otherwise.
    const std::string command = std::string(BEATLOOM_CONVERT) + " '" + ppm + "' '" + base + ".png'";
    // The PPM is removed only when the conversion succeeded.
    if (std::system(command.c_str()) == 0)
        std::remove(ppm.c_str());
#endif
}

} // namespace windowtest
