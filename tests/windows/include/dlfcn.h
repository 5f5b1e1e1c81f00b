// dlopen, dlsym, dlclose and dlerror over LoadLibraryExW and GetProcAddress,
// so the test hosts load the Windows modules with their own code unchanged.
// Paths are UTF-8 text, turned into UTF-16 with backslashes for the loader.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#define RTLD_LAZY 0x1
#define RTLD_NOW 0x2
#define RTLD_LOCAL 0x0

namespace beatloom::windows_loader {

inline DWORD& lastError()
{
    static thread_local DWORD error = 0;
    return error;
}

// A VST3 module on Windows names its entry and exit InitDll and ExitDll and
// takes no argument; a host calls them where it calls ModuleEntry and
// ModuleExit elsewhere. These stand in for the latter, per loaded module.
using InitDllFunction = bool (*)();
using ExitDllFunction = bool (*)();

struct Vst3Entries {
    InitDllFunction init = nullptr;
    ExitDllFunction exit = nullptr;
};

inline std::mutex& entriesMutex()
{
    static std::mutex mutex;
    return mutex;
}

inline Vst3Entries& currentVst3Entries()
{
    static Vst3Entries entries;
    return entries;
}

inline bool moduleEntry(void*)
{
    std::lock_guard<std::mutex> lock(entriesMutex());
    return currentVst3Entries().init != nullptr && currentVst3Entries().init();
}

inline bool moduleExit()
{
    std::lock_guard<std::mutex> lock(entriesMutex());
    return currentVst3Entries().exit != nullptr && currentVst3Entries().exit();
}

template <typename Function>
Function procedure(void* handle, const char* name)
{
    const FARPROC found = GetProcAddress(static_cast<HMODULE>(handle), name);
    Function function = nullptr;
    static_assert(sizeof function == sizeof found, "function pointers of one size");
    std::memcpy(&function, &found, sizeof function);
    return function;
}

} // namespace beatloom::windows_loader

inline void* dlopen(const char* path, int)
{
    using namespace beatloom::windows_loader;
    const int length = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    if (length <= 0) {
        lastError() = GetLastError();
        return nullptr;
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path, -1, &wide[0], length);
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr)
        lastError() = GetLastError();
    return module;
}

inline void* dlsym(void* handle, const char* name)
{
    using namespace beatloom::windows_loader;
    if (const FARPROC found = GetProcAddress(static_cast<HMODULE>(handle), name)) {
        void* symbol = nullptr;
        std::memcpy(&symbol, &found, sizeof symbol);
        return symbol;
    }
    lastError() = GetLastError();
    const bool entry = std::strcmp(name, "ModuleEntry") == 0;
    const bool exit = std::strcmp(name, "ModuleExit") == 0;
    if (!entry && !exit)
        return nullptr;
    std::lock_guard<std::mutex> lock(entriesMutex());
    Vst3Entries& entries = currentVst3Entries();
    entries.init = procedure<InitDllFunction>(handle, "InitDll");
    entries.exit = procedure<ExitDllFunction>(handle, "ExitDll");
    if (entry ? entries.init == nullptr : entries.exit == nullptr)
        return nullptr;
    void* symbol = nullptr;
    if (entry) {
        bool (*function)(void*) = moduleEntry;
        std::memcpy(&symbol, &function, sizeof symbol);
    } else {
        bool (*function)() = moduleExit;
        std::memcpy(&symbol, &function, sizeof symbol);
    }
    return symbol;
}

inline int dlclose(void* handle)
{
    return FreeLibrary(static_cast<HMODULE>(handle)) != 0 ? 0 : -1;
}

inline char* dlerror()
{
    static thread_local char text[64];
    std::snprintf(text, sizeof text, "Windows error %lu", static_cast<unsigned long>(beatloom::windows_loader::lastError()));
    return text;
}
