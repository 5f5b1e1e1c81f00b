// The CLAP module's editor in a real Windows parent window: it opens as a
// visible child of the host's window at its own size, takes a resize, and
// leaves nothing behind when destroyed. Needs a display (under Wine: an X
// server).
#include "ClapHost.hpp"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

using namespace beatloom::hosts;

namespace {

// The host's window, as a DAW's plug-in window would be.
class HostWindow {
public:
    HostWindow()
    {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClassName;
        RegisterClassExW(&windowClass);
        handle = CreateWindowExW(0, kClassName, L"Velmora Beatloom host", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 CW_USEDEFAULT, CW_USEDEFAULT, 1000, 800, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    }
    ~HostWindow()
    {
        if (handle != nullptr)
            DestroyWindow(handle);
        UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
    }

    // Runs the host's message loop for a number of rounds.
    static void pumpMessages(int rounds)
    {
        for (int i = 0; i < rounds; ++i) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 16, QS_ALLINPUT);
        }
    }

    std::vector<HWND> children() const
    {
        std::vector<HWND> found;
        EnumChildWindows(
            handle,
            [](HWND child, LPARAM list) {
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found;
    }

    HWND handle = nullptr;

private:
    static constexpr const wchar_t* kClassName = L"VelmoraBeatloomTestHost";
};

} // namespace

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
