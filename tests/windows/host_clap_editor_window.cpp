// The CLAP module's editor in a real Windows parent window: it opens as a
// visible child of the host's window at its own size, takes a resize, and
// leaves nothing behind when destroyed. Needs a display (under Wine: an X
// server).
#include "ClapHost.hpp"
#include "HostWindow.hpp"

#include <gtest/gtest.h>

using namespace beatloom::hosts;

TEST(ClapWindowsEditorWindow, OpensAsAChildOfTheHostWindowAndCloses)
{
    ClapModule module;
    ClapHost host;
    ClapPlugin plugin(module, host);
    ASSERT_TRUE(plugin.initialised());
    ASSERT_NE(plugin.gui, nullptr);
    HostWindow window;
    ASSERT_NE(window.handle, nullptr);

    ASSERT_TRUE(plugin.gui->create(plugin.plugin(), CLAP_WINDOW_API_WIN32, false));
    uint32_t width = 0;
    uint32_t height = 0;
    ASSERT_TRUE(plugin.gui->get_size(plugin.plugin(), &width, &height));
    EXPECT_GE(width, 720u);
    EXPECT_GE(height, 520u);

    clap_window_t parent{};
    parent.api = CLAP_WINDOW_API_WIN32;
    parent.win32 = window.handle;
    ASSERT_TRUE(plugin.gui->set_parent(plugin.plugin(), &parent));
    ASSERT_TRUE(plugin.gui->show(plugin.plugin()));
    HostWindow::pumpMessages(20);

    const std::vector<HWND> children = window.children();
    ASSERT_FALSE(children.empty());
    EXPECT_TRUE(IsWindowVisible(children.front()));
    RECT area{};
    ASSERT_TRUE(GetClientRect(children.front(), &area));
    EXPECT_EQ(static_cast<uint32_t>(area.right - area.left), width);
    EXPECT_EQ(static_cast<uint32_t>(area.bottom - area.top), height);

    // A resize from the host within the editor's limits is taken.
    uint32_t askedWidth = width + 100;
    uint32_t askedHeight = height + 100;
    if (plugin.gui->can_resize(plugin.plugin())) {
        ASSERT_TRUE(plugin.gui->adjust_size(plugin.plugin(), &askedWidth, &askedHeight));
        EXPECT_TRUE(plugin.gui->set_size(plugin.plugin(), askedWidth, askedHeight));
        HostWindow::pumpMessages(5);
    }

    EXPECT_TRUE(plugin.gui->hide(plugin.plugin()));
    HostWindow::pumpMessages(5);
    plugin.gui->destroy(plugin.plugin());
    HostWindow::pumpMessages(5);
    EXPECT_TRUE(window.children().empty());
}
