// The engine's file calls as Windows itself sees them: files are looked up and
// read back by their UTF-16 names, so a name the engine got wrong shows.
#include "AtomicFile.hpp"
#include "MidiReader.hpp"
#include "MidiWriter.hpp"
#include "Utf8File.hpp"
#include "WavReader.hpp"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace beatloom;

namespace {

using Bytes = std::vector<uint8_t>;

std::string utf8(const std::wstring& wide)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &out[0], length, nullptr, nullptr);
    out.resize(static_cast<size_t>(length - 1));
    return out;
}

// A fresh folder in the user's temporary folder, removed with its files.
class WideFolder {
public:
    WideFolder()
    {
        wchar_t base[MAX_PATH + 1] = {};
        EXPECT_NE(GetTempPathW(MAX_PATH, base), 0u);
        path = std::wstring(base) + L"beatloom-windows-" + std::to_wstring(GetCurrentProcessId()) + L"-"
             + std::to_wstring(++count);
        EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    }
    ~WideFolder()
    {
        for (const std::wstring& name : names()) {
            const std::wstring full = path + L"\\" + name;
            if (!DeleteFileW(full.c_str()))
                RemoveDirectoryW(full.c_str());
        }
        RemoveDirectoryW(path.c_str());
    }

    std::wstring operator/(const std::wstring& name) const { return path + L"\\" + name; }

    std::vector<std::wstring> names() const
    {
        std::vector<std::wstring> out;
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return out;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                out.push_back(name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        std::sort(out.begin(), out.end());
        return out;
    }

    std::wstring path;

private:
    static inline int count = 0;
};

void writeWide(const std::wstring& path, const Bytes& bytes)
{
    std::FILE* f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

Bytes readWide(const std::wstring& path)
{
    Bytes out;
    std::FILE* f = _wfopen(path.c_str(), L"rb");
    if (f == nullptr)
        return out;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        out.push_back(uint8_t(c));
    std::fclose(f);
    return out;
}

std::string failure(const std::string& destination, const Bytes& bytes)
{
    try {
        writeFileAtomically(destination, bytes);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// "Canción de otoño.mid" and friends: accents, ñ and a character beyond the
// ANSI code page, so no narrow call can reach them.
const std::wstring kAccented = L"Canci\u00F3n de oto\u00F1o \u00C1\u00E9\u00ED \u266A.mid";
const Bytes kOld = {'M', 'T', 'h', 'd', 'o', 'l', 'd'};
const Bytes kNew = {'M', 'T', 'h', 'd', 'n', 'e', 'w', 0, 1, 2, '\r', '\n', 0x1A};

} // namespace

TEST(WindowsFiles, Utf8NamesOpenAndExportUnderTheirWideNames)
{
    WideFolder folder;
    const std::wstring wide = folder / kAccented;
    const std::string path = utf8(wide);

    // Reading: a file made by its wide name opens through its UTF-8 name.
    writeWide(wide, kOld);
    std::FILE* in = openUtf8File(path, "rb");
    ASSERT_NE(in, nullptr);
    char head[8] = {};
    EXPECT_EQ(std::fread(head, 1, sizeof head, in), kOld.size());
    std::fclose(in);
    EXPECT_EQ(Bytes(head, head + kOld.size()), kOld);

    // Writing: raw bytes, no newline translation, under the same wide name.
    std::FILE* out = openUtf8File(path, "w");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::fwrite(kNew.data(), 1, kNew.size(), out), kNew.size());
    std::fclose(out);
    EXPECT_EQ(readWide(wide), kNew);

    // Exporting: a new file and a replaced one, nothing else left beside them.
    const std::wstring exported = folder / (L"\u00F1and\u00FA " + kAccented);
    EXPECT_EQ(failure(utf8(exported), kNew), "");
    EXPECT_EQ(readWide(exported), kNew);
    EXPECT_EQ(failure(utf8(exported), kOld), "");
    EXPECT_EQ(readWide(exported), kOld);
    EXPECT_EQ(folder.names(), (std::vector<std::wstring>{kAccented, L"\u00F1and\u00FA " + kAccented}));

    EXPECT_EQ(openUtf8File(utf8(folder / L"no-existe.mid"), "rb"), nullptr);
    EXPECT_EQ(openUtf8File("", "rb"), nullptr);
}

TEST(WindowsFiles, ConversionToWideMatchesTheSystem)
{
    const std::string cases[] = {
        "", "plain.mid", utf8(kAccented), "C:\\Canciones\\" + utf8(L"\u00F1\u00D1\U0001F3B5") + ".mid",
        "\xC3", "a\xFF" "b", "\xE2\x99", "\xED\xA0\x80",
    };
    for (const std::string& text : cases) {
        const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
        ASSERT_GT(length, 0) << text;
        std::wstring expected(static_cast<size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &expected[0], length);
        expected.resize(static_cast<size_t>(length - 1));
        const std::u16string got = utf8ToWide(text);
        EXPECT_EQ(std::wstring(got.begin(), got.end()), expected) << text;
    }
}

TEST(WindowsFiles, OneFileHoweverItsPathIsSpelled)
{
    WideFolder folder;
    const std::wstring file = folder / kAccented;
    writeWide(file, kOld);
    writeWide(folder / L"otra.mid", kOld);
    const std::wstring linked = folder / L"enlace.mid";
    ASSERT_TRUE(CreateHardLinkW(linked.c_str(), file.c_str(), nullptr));

    std::wstring upper = kAccented;
    CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
    ASSERT_NE(upper, kAccented);

    std::wstring slashed = file;
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');

    struct Case {
        std::wstring first;
        std::wstring second;
        bool same;
    };
    const Case cases[] = {
        {file, folder / upper, true},             // other letter case
        {folder / upper, file, true},
        {file, slashed, true},                    // forward slashes
        {file, folder.path + L"\\.\\" + kAccented, true},
        {file, linked, true},                     // a hard link
        {file, folder / L"otra.mid", false},      // same bytes, another file
        {file, folder / L"no-existe.mid", false},
        {folder / L"no-existe.mid", folder / L"NO-EXISTE.MID", false},
        {folder / L"no-existe.mid", folder / L"no-existe.mid", true}, // one text, no file needed
        {folder.path, folder.path + L"\\.", false}, // folders are no files
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSameFile(utf8(c.first), utf8(c.second)), c.same) << utf8(c.first) << " | " << utf8(c.second);
}

TEST(WindowsFiles, AnExportReplacesTheDestinationInOneMoveAndLeavesNoTemporaryFile)
{
    WideFolder folder;
    const std::wstring destination = folder / kAccented;
    writeWide(destination, Bytes(5000, 0xAB));

    // A hard link to the old file keeps the old bytes: the destination's name
    // was moved onto a new file, the old file was never rewritten in place.
    const std::wstring linked = folder / L"enlace.mid";
    ASSERT_TRUE(CreateHardLinkW(linked.c_str(), destination.c_str(), nullptr));
    EXPECT_EQ(failure(utf8(destination), kNew), "");
    EXPECT_EQ(readWide(linked), Bytes(5000, 0xAB));
    ASSERT_TRUE(DeleteFileW(linked.c_str()));

    EXPECT_EQ(readWide(destination), kNew);
    EXPECT_EQ(folder.names(), std::vector<std::wstring>{kAccented});
}

TEST(WindowsFiles, AFailedMoveLeavesTheDestinationAsItWas)
{
    const char* const kCannotFinish = "No se pudo finalizar el archivo MIDI.";
    const char* const kCannotSave = "No se pudo guardar el MIDI.";

    // Held open without delete sharing, the destination cannot be replaced:
    // the move fails, the old bytes stay and the temporary file is deleted.
    {
        WideFolder folder;
        const std::wstring destination = folder / kAccented;
        writeWide(destination, kOld);
        const HANDLE holder = CreateFileW(destination.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        EXPECT_EQ(failure(utf8(destination), kNew), kCannotFinish);
        CloseHandle(holder);
        EXPECT_EQ(readWide(destination), kOld);
        EXPECT_EQ(folder.names(), std::vector<std::wstring>{kAccented});
    }

    // A folder in the destination's place cannot be replaced by a file.
    {
        WideFolder folder;
        const std::wstring destination = folder / kAccented;
        ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));
        EXPECT_EQ(failure(utf8(destination), kNew), kCannotFinish);
        EXPECT_EQ(folder.names(), std::vector<std::wstring>{kAccented});
        EXPECT_NE(GetFileAttributesW(destination.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    }

    // No folder to write the temporary file into: nothing is created.
    {
        WideFolder folder;
        EXPECT_EQ(failure(utf8(folder / L"no-existe\\idea.mid"), kNew), kCannotSave);
        EXPECT_TRUE(folder.names().empty());
    }
}

TEST(WindowsFiles, AReadOnlyDestinationIsNotReplaced)
{
    WideFolder folder;
    const std::wstring destination = folder / kAccented;
    writeWide(destination, kOld);
    ASSERT_TRUE(SetFileAttributesW(destination.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(failure(utf8(destination), kNew), "No se pudo finalizar el archivo MIDI.");
    EXPECT_EQ(readWide(destination), kOld);
    EXPECT_EQ(folder.names(), std::vector<std::wstring>{kAccented});
    SetFileAttributesW(destination.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsFiles, ConcurrentExportsToOneFileNeverLeaveItTornOrLitter)
{
    // Windows refuses a move onto a file that another move is replacing at
    // that moment, so some of these exports may fail; none may leave a torn
    // destination or a temporary file behind.
    WideFolder folder;
    const std::wstring destination = folder / kAccented;
    constexpr int kWriters = 4;
    constexpr int kWritesEach = 40;
    std::vector<Bytes> contents;
    for (int w = 0; w < kWriters; ++w)
        contents.push_back(Bytes(1000 + 777 * size_t(w), uint8_t('a' + w)));
    std::vector<int> successes(kWriters, 0);
    std::vector<std::string> otherFailures(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kWritesEach; ++i) {
                const std::string message = failure(utf8(destination), contents[size_t(w)]);
                if (message.empty())
                    ++successes[size_t(w)];
                else if (message != "No se pudo finalizar el archivo MIDI.")
                    otherFailures[size_t(w)] = message;
            }
        });
    }
    for (std::thread& t : writers)
        t.join();
    int total = 0;
    for (int s : successes)
        total += s;
    EXPECT_GT(total, 0);
    EXPECT_EQ(otherFailures, std::vector<std::string>(kWriters));
    EXPECT_EQ(std::count(contents.begin(), contents.end(), readWide(destination)), 1);
    EXPECT_EQ(folder.names(), std::vector<std::wstring>{kAccented});
}

TEST(WindowsFiles, ReadersOpenAccentedNamesAndRefuseFolders)
{
    WideFolder folder;
    // An exported melody reads back through its accented name.
    Phrase phrase;
    Note note;
    note.start = 0.0;
    note.length = 1.0;
    note.pitch = 60;
    note.velocity = 100;
    phrase.notes.push_back(note);
    const Bytes midi = buildMidiFile(phrase, 0);
    const std::wstring named = folder / kAccented;
    EXPECT_EQ(failure(utf8(named), midi), "");
    EXPECT_EQ(readMidiFile(utf8(named)), midi);
    EXPECT_EQ(parseMidiFile(readMidiFile(utf8(named))).notes.size(), 1u);

    // Windows opens no folder as a file: the open itself fails.
    struct Case {
        std::string path;
        const char* message;
    };
    const Case cases[] = {
        {utf8(folder.path), "No se pudo abrir el MIDI."},
        {utf8(folder / L"no-existe.mid"), "No se pudo abrir el MIDI."},
    };
    for (const Case& c : cases) {
        try {
            readMidiFile(c.path);
            ADD_FAILURE() << c.path;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.path;
        }
    }
    try {
        readWavFile(utf8(folder.path));
        ADD_FAILURE() << "a folder read as WAV";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No se pudo abrir el WAV. Localiza el archivo de nuevo.");
    }
}
