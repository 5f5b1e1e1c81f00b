// The VST3 module's editor view on Windows: an HWND parent, no X11 window.
#include "Vst3Host.hpp"

#include <gtest/gtest.h>

using namespace beatloom::hosts;

// Creates a view and expects V3_OK for an HWND parent and any other result for X11 and NSView.
// With a plug frame set, the view must report itself resizable. The frame is cleared before the
// test drops its reference to the view.
TEST(Vst3WindowsEditor, ViewTakesAnHwndParentOnly)
{
    Vst3Module module;
    Vst3HostApplication host;
    Vst3Plugin plugin(module, host);
    v3_plugin_view** view = plugin.createView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(v3_cpp_obj(view)->is_platform_type_supported(view, V3_VIEW_PLATFORM_TYPE_HWND), V3_OK);
    EXPECT_NE(v3_cpp_obj(view)->is_platform_type_supported(view, V3_VIEW_PLATFORM_TYPE_X11), V3_OK);
    EXPECT_NE(v3_cpp_obj(view)->is_platform_type_supported(view, V3_VIEW_PLATFORM_TYPE_NSVIEW), V3_OK);
    Vst3PlugFrame frame;
    EXPECT_EQ(v3_cpp_obj(view)->set_frame(view, frame.frame()), V3_OK);
    EXPECT_EQ(v3_cpp_obj(view)->can_resize(view), V3_OK);
    EXPECT_EQ(v3_cpp_obj(view)->set_frame(view, nullptr), V3_OK);
    v3_cpp_obj_unref(view);
}
