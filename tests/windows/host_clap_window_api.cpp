// The CLAP module's editor on Windows: the win32 window API, no other, and
// the framework's own window timer instead of the host's timer support.
#include "ClapHost.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace beatloom::hosts;

TEST(ClapWindowsEditor, OffersTheWin32WindowApiOnly)
{
    ClapModule module;
    ClapHost host;
    ClapPlugin plugin(module, host);
    ASSERT_TRUE(plugin.initialised());
    ASSERT_NE(plugin.gui, nullptr);
    EXPECT_EQ(plugin.timerSupport, nullptr);
    EXPECT_TRUE(plugin.gui->is_api_supported(plugin.plugin(), CLAP_WINDOW_API_WIN32, false));
    EXPECT_FALSE(plugin.gui->is_api_supported(plugin.plugin(), CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE(plugin.gui->is_api_supported(plugin.plugin(), CLAP_WINDOW_API_COCOA, false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE(plugin.gui->get_preferred_api(plugin.plugin(), &api, &floating));
    ASSERT_NE(api, nullptr);
    EXPECT_STREQ(api, CLAP_WINDOW_API_WIN32);
    EXPECT_FALSE(floating);
}
