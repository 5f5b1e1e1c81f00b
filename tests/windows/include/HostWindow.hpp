// The host's side of an editor window on Windows: a top-level window the
// editor is placed in, its message loop, and the child windows it holds.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

namespace beatloom::hosts {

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

} // namespace beatloom::hosts
