// The VST3 module's editor view attached to a real Windows parent window: a
// visible child at the view's size, gone again once the view is removed.
// Needs a display (under Wine: an X server).
#include "HostWindow.hpp"
#include "Vst3Host.hpp"

#include <gtest/gtest.h>

using namespace beatloom::hosts;

TEST(Vst3WindowsEditorWindow, AttachesToAnHwndAndIsRemoved)
{
    Vst3Module module;
    Vst3HostApplication host;
    Vst3Plugin plugin(module, host);
    HostWindow window;
    ASSERT_NE(window.handle, nullptr);

    v3_plugin_view** view = plugin.createView();
    ASSERT_NE(view, nullptr);
    Vst3PlugFrame frame;
    ASSERT_EQ(v3_cpp_obj(view)->set_frame(view, frame.frame()), V3_OK);
    ASSERT_EQ(v3_cpp_obj(view)->attached(view, window.handle, V3_VIEW_PLATFORM_TYPE_HWND), V3_OK);
    HostWindow::pumpMessages(20);

    v3_view_rect rect{};
    ASSERT_EQ(v3_cpp_obj(view)->get_size(view, &rect), V3_OK);
    EXPECT_GE(rect.right - rect.left, 720);
    EXPECT_GE(rect.bottom - rect.top, 520);
    const std::vector<HWND> children = window.children();
    ASSERT_FALSE(children.empty());
    EXPECT_TRUE(IsWindowVisible(children.front()));
    RECT area{};
    ASSERT_TRUE(GetClientRect(children.front(), &area));
    EXPECT_EQ(area.right - area.left, rect.right - rect.left);
    EXPECT_EQ(area.bottom - area.top, rect.bottom - rect.top);

    EXPECT_EQ(v3_cpp_obj(view)->removed(view), V3_OK);
    HostWindow::pumpMessages(5);
    EXPECT_TRUE(window.children().empty());
    EXPECT_EQ(v3_cpp_obj(view)->set_frame(view, nullptr), V3_OK);
    v3_cpp_obj_unref(view);
}
