/*
 * Provides the POSIX file calls declared in the header over the wide Windows API. Paths handed to
 * the Windows calls go from UTF-8 to UTF-16 through wide, and failing calls set errno through
 * failWithSystemError, which returns -1. mkdtemp fills the six trailing placeholders from a seeded
 * generator and retries on name clashes. posixWorkingFolder rewrites the current folder without
 * its drive letter and with forward slashes.
 */
#include "PosixOnWindows.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

std::wstring wide(const char* text)
{
    // With a -1 input length, this sizing call counts the terminator in the returned length.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, &out[0], length);
    // Drops the terminator the conversion wrote, which std::wstring keeps on its own.
    out.resize(static_cast<size_t>(length - 1));
    return out;
}

int failWithSystemError()
{
    const DWORD error = GetLastError();
    // Only the not-found and already-exists errors get their own errno; every other Windows error
    // becomes EACCES.
    errno = (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? ENOENT
          : (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)    ? EEXIST
                                                                               : EACCES;
    return -1;
}

} // namespace

char* mkdtemp(char* pattern)
{
    constexpr size_t kPlaceholders = 6;
    const size_t length = std::strlen(pattern);
    if (length < kPlaceholders || std::strcmp(pattern + length - kPlaceholders, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned long long seed = GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 20);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        for (size_t i = 0; i < kPlaceholders; ++i) {
            // The generator's upper bits pick each of the six letters from the 36 in kLetters.
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            pattern[length - kPlaceholders + i] = kLetters[(seed >> 33) % (sizeof kLetters - 1)];
        }
        if (CreateDirectoryW(wide(pattern).c_str(), nullptr))
            return pattern;
        // Only a clash is retried. After 1000 clashes, errno comes from that last error, which is
        // EEXIST.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    failWithSystemError();
    return nullptr;
}

char* posixWorkingFolder(char* buffer, size_t size)
{
    wchar_t here[MAX_PATH + 1] = {};
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, here);
    if (length == 0 || length > MAX_PATH) {
        errno = ERANGE;
        return nullptr;
    }
    const wchar_t* path = here;
    // Keeps paths that start with a backslash, such as network shares, whole.
    if (path[0] != L'\\' && path[1] == L':')
        path += 2; // the drive letter
    const int needed = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
    // needed includes the terminator, so a 10-character folder needs a buffer of 11.
    if (needed <= 0 || static_cast<size_t>(needed) > size) {
        errno = ERANGE;
        return nullptr;
    }
    WideCharToMultiByte(CP_UTF8, 0, path, -1, buffer, needed, nullptr, nullptr);
    for (char* c = buffer; *c != '\0'; ++c)
        if (*c == '\\')
            *c = '/';
    return buffer;
}

int lstat(const char* path, struct stat* info)
{
    return stat(path, info);
}

int mkdir(const char* path, int)
{
    return CreateDirectoryW(wide(path).c_str(), nullptr) ? 0 : failWithSystemError();
}

int link(const char* existing, const char* created)
{
    return CreateHardLinkW(wide(created).c_str(), wide(existing).c_str(), nullptr) ? 0 : failWithSystemError();
}

int symlink(const char* target, const char* created)
{
    constexpr DWORD kAllowUnprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    return CreateSymbolicLinkW(wide(created).c_str(), wide(target).c_str(), kAllowUnprivileged)
        ? 0
        : failWithSystemError();
}
