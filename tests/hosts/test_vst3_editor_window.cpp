// The VST3 editor view attached into a host window: the framework asks the
// frame for its run loop, registers its idle timer there, draws, and gives
// the timer back when the view is removed. Needs an X display (CTest runs
// it under Xvfb); without one the test is skipped.
#include "Vst3Host.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace beatloom::hosts;

TEST(Vst3EditorWindow, AttachIdleAndRemove)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        GTEST_SKIP() << "no X display";
    const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 840, 607, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);

    Vst3Module module;
    Vst3HostApplication host;
    {
        Vst3Plugin plugin(module, host);
        ASSERT_TRUE(plugin.activate());
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            v3_plugin_view** view = plugin.createView();
            ASSERT_NE(view, nullptr);
            Vst3PlugFrame frame;
            ASSERT_EQ(v3_cpp_obj(view)->set_frame(view, frame.frame()), V3_OK);
            ASSERT_EQ(v3_cpp_obj(view)->attached(view, reinterpret_cast<void*>(parent), V3_VIEW_PLATFORM_TYPE_X11),
                      V3_OK);
            EXPECT_EQ(frame.timers.size(), 1u);
            v3_view_rect rect{};
            ASSERT_EQ(v3_cpp_obj(view)->get_size(view, &rect), V3_OK);
            EXPECT_GT(rect.right - rect.left, 0);
            EXPECT_GT(rect.bottom - rect.top, 0);
            for (int i = 0; i < 30; ++i) {
                frame.fireTimers();
                frame.fireEventHandlers();
                ASSERT_EQ(plugin.process(128), V3_OK);
            }
            ASSERT_EQ(v3_cpp_obj(view)->removed(view), V3_OK);
            EXPECT_TRUE(frame.timers.empty());
            EXPECT_EQ(v3_cpp_obj(view)->set_frame(view, nullptr), V3_OK);
            v3_cpp_obj_unref(view);
        }
    }
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
}
