/*
 * Writes a file by way of a temporary beside it, and answers questions about paths before a MIDI
 * export. writeFileAtomically names the temporary with uniqueClockCount, writes and flushes it,
 * then moves it over the destination with replaceFile, removing the temporary on any failure. The
 * platform helpers have the same names on Windows and POSIX. isSameFile and
 * isReplaceableMidiDestination open files only to read them, and close them through FileCloser.
 */
#include "AtomicFile.hpp"

#include "Utf8File.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace beatloom {

namespace {

// Closes the file when the scope ends, on every return path; a null file is left alone.
struct FileCloser {
    std::FILE* file;
    ~FileCloser()
    {
        if (file != nullptr)
            std::fclose(file);
    }
};

size_t writeWithStdio(const void* data, size_t size, std::FILE* file)
{
    return std::fwrite(data, 1, size, file);
}

// The steady clock in nanoseconds, never the same twice in this process, so
// two exports to one destination never share a temporary name.
long long uniqueClockCount()
{
    static std::atomic<long long> last{0};
    const long long now = static_cast<long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    // A failed compare_exchange_weak reloads previous, so the loop retries until it stores a count
    // above every earlier one. With last at 100 and the clock still at 100, the result is 101.
    long long previous = last.load();
    long long chosen = 0;
    do {
        chosen = now > previous ? now : previous + 1;
    } while (!last.compare_exchange_weak(previous, chosen));
    return chosen;
}

std::string temporaryPathFor(const std::string& destination)
{
    // The temporary shares the destination's folder, song.mid becoming
    // song.mid.velmora-<count>.tmp, so the final move never crosses folders.
    return destination + ".velmora-" + std::to_string(uniqueClockCount()) + ".tmp";
}

#ifdef _WIN32

std::wstring widePath(const std::string& path)
{
    // utf8ToWide gives UTF-16 units, copied one by one into the 16-bit wchar_t that the wide
    // Windows calls take.
    const std::u16string wide = utf8ToWide(path);
    return std::wstring(wide.begin(), wide.end());
}

bool flushToDisk(std::FILE* file)
{
    // The C library's buffer goes to the system first, then FlushFileBuffers pushes the system's
    // copy to the device.
    if (std::fflush(file) != 0)
        return false;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

bool replaceFile(const std::string& from, const std::string& to)
{
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move has reached the disk.
    return MoveFileExW(widePath(from).c_str(), widePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void removeFile(const std::string& path)
{
    DeleteFileW(widePath(path).c_str());
}

bool sameIdentity(std::FILE* first, std::FILE* second)
{
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    std::memset(&a, 0, sizeof a);
    std::memset(&b, 0, sizeof b);
    const HANDLE ha = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(first)));
    const HANDLE hb = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(second)));
    if (ha == INVALID_HANDLE_VALUE || hb == INVALID_HANDLE_VALUE)
        return false;
    if (GetFileInformationByHandle(ha, &a) == 0 || GetFileInformationByHandle(hb, &b) == 0)
        return false;
    // Two handles are one file when both the volume serial number and the 64-bit file index, split
    // over high and low halves, match.
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh
        && a.nFileIndexLow == b.nFileIndexLow;
}

// True only when the system says plainly that no such file or folder exists.
bool nothingExistsAt(const std::string& path)
{
    if (GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD error = GetLastError();
    // Any other error, such as denied access, counts as something being there.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

#else

std::string folderOf(const std::string& path)
{
    // /a/b.mid gives /a, /b.mid gives /, and b.mid gives the current folder.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool flushToDisk(std::FILE* file)
{
    return std::fflush(file) == 0 && fsync(fileno(file)) == 0;
}

// A rename within the folder replaces the destination in one step; syncing the
// folder afterwards puts the new name on the disk before we return.
bool replaceFile(const std::string& from, const std::string& to)
{
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return false;
    // Opening or syncing the folder may fail; the rename has already happened, so the result stays
    // true.
    const int folder = open(folderOf(to).c_str(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

void removeFile(const std::string& path)
{
    unlink(path.c_str());
}

// A folder cannot be opened as a file elsewhere, so it is no file here either.
bool sameIdentity(std::FILE* first, std::FILE* second)
{
    struct stat a;
    struct stat b;
    if (fstat(fileno(first), &a) != 0 || fstat(fileno(second), &b) != 0)
        return false;
    if (S_ISDIR(a.st_mode) || S_ISDIR(b.st_mode))
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool nothingExistsAt(const std::string& path)
{
    struct stat info;
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    if (lstat(path.c_str(), &info) == 0)
        return false;
    // ENOTDIR means some part of the path is a file, so nothing can exist below it.
    return errno == ENOENT || errno == ENOTDIR;
}

#endif

} // namespace

void writeFileAtomically(const std::string& destination, const std::vector<uint8_t>& bytes)
{
    writeFileAtomically(destination, bytes, writeWithStdio);
}

void writeFileAtomically(const std::string& destination, const std::vector<uint8_t>& bytes,
                         FileWriteFunction write)
{
    if (destination.empty())
        throw std::runtime_error("Elige un archivo de destino.");
    const std::string temporary = temporaryPathFor(destination);
    std::FILE* file = openUtf8File(temporary, "wb");
    if (file == nullptr)
        throw std::runtime_error("No se pudo guardar el MIDI.");

    // The data must be on the disk before the move, or a crash right after it
    // could leave an empty destination where the old file was.
    bool complete = bytes.empty() || write(bytes.data(), bytes.size(), file) == bytes.size();
    // The operand order makes flushToDisk and fclose run even after a short write, so the handle
    // is closed before the temporary is removed. With no bytes nothing is written, and the empty
    // file counts as complete.
    complete = flushToDisk(file) && complete;
    complete = std::fclose(file) == 0 && complete;
    if (!complete) {
        removeFile(temporary);
        throw std::runtime_error("No se completo la exportacion.");
    }
    // If the move fails the destination is untouched and only the temporary needs removing.
    if (!replaceFile(temporary, destination)) {
        removeFile(temporary);
        throw std::runtime_error("No se pudo finalizar el archivo MIDI.");
    }
}

bool isSameFile(const std::string& first, const std::string& second)
{
    if (first.empty() || second.empty())
        return false;
    // Identical text is taken as one file without touching the disk.
    if (first == second)
        return true;
    FileCloser a{openUtf8File(first, "rb")};
    FileCloser b{openUtf8File(second, "rb")};
    if (a.file == nullptr || b.file == nullptr)
        return false;
    return sameIdentity(a.file, b.file);
}

bool hasMidiExtension(const std::string& path)
{
    static const char kExtension[] = ".mid";
    constexpr size_t kLength = sizeof kExtension - 1;
    if (path.size() < kLength)
        return false;
    for (size_t i = 0; i < kLength; ++i) {
        // Only ASCII capitals are lowered, so SONG.MID and song.Mid both match.
        char c = path[path.size() - kLength + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != kExtension[i])
            return false;
    }
    return true;
}

bool isReplaceableMidiDestination(const std::string& path)
{
    if (path.empty())
        return false;
    if (nothingExistsAt(path))
        return true;
    FileCloser existing{openUtf8File(path, "rb")};
    if (existing.file == nullptr)
        return false;
    char head[4] = {};
    // A file shorter than four bytes fails the read and is refused.
    return std::fread(head, 1, sizeof head, existing.file) == sizeof head && std::memcmp(head, "MThd", 4) == 0;
}

} // namespace beatloom
