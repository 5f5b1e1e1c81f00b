/*
 * Exercises writeFileAtomically and the path checks beside it against real files in a fresh folder
 * under /tmp. Each test builds a Folder and writes destinations through the failure helper, which
 * turns a thrown runtime_error into its message and a success into an empty string. It then reads
 * the bytes back and lists the folder to prove that no temporary file stays beside the
 * destination. Injected write functions make the stream write short, write nothing or break before
 * its flush, so the failure paths run without a full disk. The isSameFile and MIDI destination
 * checks are table-driven.
 */
#include "AtomicFile.hpp"

#include <gtest/gtest.h>

#include "support/FileBytes.hpp"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace beatloom;

namespace {

using Bytes = std::vector<uint8_t>;

// Expected error texts are compared exactly with what the code under test throws, so any change to
// those messages must be made here too.
const char* const kNoDestination = "Elige un archivo de destino.";
const char* const kCannotSave = "No se pudo guardar el MIDI.";
const char* const kIncomplete = "No se completo la exportacion.";
const char* const kCannotFinish = "No se pudo finalizar el archivo MIDI.";

// A fresh folder under /tmp, removed with everything in it at the end.
class Folder {
public:
    Folder()
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array,
        // not a literal. If it fails, the test is marked failed and path is set to a fixed name.
        char pattern[] = "/tmp/beatloom-atomic-XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path = made != nullptr ? made : "/tmp/beatloom-atomic-failed";
    }
    // Removes the whole tree, so files one case leaves behind never reach the next. This is why
    // cases inside loops each build their own Folder.
    ~Folder() { removeTree(path); }

    std::string operator/(const std::string& name) const { return path + "/" + name; }

    std::vector<std::string> names() const { return namesIn(path); }

    // Lists entry names without "." and "..", sorted so that comparisons with expected vectors do
    // not depend on readdir order. A folder that cannot be opened yields an empty list.
    static std::vector<std::string> namesIn(const std::string& folder)
    {
        std::vector<std::string> out;
        if (DIR* dir = opendir(folder.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    out.push_back(name);
            }
            closedir(dir);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string path;

private:
    // lstat is used so a symbolic link is unlinked itself rather than followed. This keeps removal
    // inside the folder even for the link made in TellsWhetherTwoPathsNameOneFile. Entries whose
    // lstat fails are skipped.
    static void removeTree(const std::string& p)
    {
        struct stat info;
        if (lstat(p.c_str(), &info) != 0)
            return;
        if (S_ISDIR(info.st_mode)) {
            for (const std::string& name : namesIn(p))
                removeTree(p + "/" + name);
            rmdir(p.c_str());
        } else {
            unlink(p.c_str());
        }
    }
};

// ASSERT_TRUE here only returns from this helper, not from the calling test. A failed seed is
// reported while the test goes on.
void writeBytes(const std::string& path, const Bytes& bytes)
{
    ASSERT_TRUE(testkit::writeBytes(path, bytes)) << path;
}

using beatloom::testkit::readBytes;

// A null write picks the overload without a write function, so both entry points are covered. Only
// std::runtime_error is caught; any other exception escapes and fails the test.
std::string failure(const std::string& destination, const Bytes& bytes, FileWriteFunction write = nullptr)
{
    try {
        if (write != nullptr)
            writeFileAtomically(destination, bytes, write);
        else
            writeFileAtomically(destination, bytes);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Writes and reports size - 1 bytes, so the writer sees a short write; for size 0 it writes
// nothing.
size_t writeAllButOne(const void* data, size_t size, std::FILE* file)
{
    return std::fwrite(data, 1, size > 0 ? size - 1 : 0, file);
}

size_t writeNothing(const void*, size_t, std::FILE*)
{
    return 0;
}

// Reports every byte written but leaves the stream unusable, so the flush and
// close that follow are the ones to fail.
size_t writeThenBreakStream(const void* data, size_t size, std::FILE* file)
{
    const size_t written = std::fwrite(data, 1, size, file);
    close(fileno(file));
    return written;
}

// A path to the same place as absolute, spelled relative to the working folder.
std::string relativeTo(const std::string& absolute)
{
    char here[4096];
    EXPECT_NE(getcwd(here, sizeof here), nullptr);
    std::string up;
    // Adds one "../" per slash in the working folder, enough to climb to the root from any depth.
    // For example, /home/u gives "../../" followed by the absolute path without its leading slash.
    // The absolute path must therefore begin with '/'.
    for (const char* c = here; *c != '\0'; ++c)
        if (*c == '/')
            up += "../";
    return up + absolute.substr(1);
}

// Both contents begin with the MIDI header tag MThd, so they also pass
// isReplaceableMidiDestination's content check. kNew holds a zero byte, so a write that stopped at
// it would fail the comparison.
const Bytes kOld = {'M', 'T', 'h', 'd', 'o', 'l', 'd'};
const Bytes kNew = {'M', 'T', 'h', 'd', 'n', 'e', 'w', 0, 1, 2};

} // namespace

TEST(AtomicFile, WritesANewFileAndLeavesNothingBeside)
{
    Folder folder;
    // Covers a plain name, a name with a space and multi-byte UTF-8 characters, and an empty file.
    // The final count of three shows no temporary file was left for any of them.
    for (const std::string name : {"nuevo.mid", "canci\xC3\xB3n \xE2\x99\xAA.mid", "vacio.mid"}) {
        const Bytes bytes = name == "vacio.mid" ? Bytes{} : kNew;
        EXPECT_EQ(failure(folder / name, bytes), "") << name;
        EXPECT_EQ(readBytes(folder / name), bytes) << name;
    }
    EXPECT_EQ(folder.names().size(), 3u);
}

TEST(AtomicFile, ReplacesAnExistingFileWhole)
{
    Folder folder;
    const std::string destination = folder / "idea.mid";
    // The old file is 5000 bytes, far longer than kNew, so a write in place that did not truncate
    // would leave a tail and fail the comparison.
    writeBytes(destination, Bytes(5000, 0xAB));
    EXPECT_EQ(failure(destination, kNew), "");
    EXPECT_EQ(readBytes(destination), kNew);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"idea.mid"});

    // A relative destination lands in the working folder's view of it.
    EXPECT_EQ(failure(relativeTo(destination), kOld), "");
    EXPECT_EQ(readBytes(destination), kOld);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"idea.mid"});
}

TEST(AtomicFile, ConcurrentWritersEachReplaceTheFileWhole)
{
    Folder folder;
    const std::string destination = folder / "idea.mid";
    // Each content has its own length (1000, 1777, 2554 and 3331 bytes) and its own byte value. A
    // mix of two writes therefore cannot equal any single content.
    constexpr int kWriters = 4;
    constexpr int kWritesEach = 40;
    std::vector<Bytes> contents;
    for (int w = 0; w < kWriters; ++w)
        contents.push_back(Bytes(1000 + 777 * size_t(w), uint8_t('a' + w)));
    std::vector<std::thread> writers;
    // Each thread only touches its own slot, so the counters need no lock.
    std::vector<int> failures(kWriters, 0);
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kWritesEach; ++i)
                if (!failure(destination, contents[size_t(w)]).empty())
                    ++failures[size_t(w)];
        });
    }
    for (std::thread& t : writers)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(kWriters, 0));
    const Bytes last = readBytes(destination);
    // Exactly one content must match the final file, which rules out interleaved or truncated
    // results after the race.
    EXPECT_EQ(std::count(contents.begin(), contents.end(), last), 1);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"idea.mid"});
}

TEST(AtomicFile, FailuresKeepTheOldBytesAndLeaveNoTemporaryFile)
{
    struct Case {
        const char* name;
        FileWriteFunction write;
        const char* message;
    };
    // Every injected failure, including a failing flush or close, must yield the same
    // incomplete-export message, and the old bytes must survive.
    const Case cases[] = {
        {"one byte short", writeAllButOne, kIncomplete},
        {"nothing written", writeNothing, kIncomplete},
        {"flush and close fail", writeThenBreakStream, kIncomplete},
    };
    for (const Case& c : cases) {
        Folder folder;
        const std::string destination = folder / "idea.mid";
        writeBytes(destination, kOld);
        EXPECT_EQ(failure(destination, kNew, c.write), c.message) << c.name;
        EXPECT_EQ(readBytes(destination), kOld) << c.name;
        EXPECT_EQ(folder.names(), std::vector<std::string>{"idea.mid"}) << c.name;
    }
}

TEST(AtomicFile, AMoveThatFailsLeavesTheDestinationAsItWas)
{
    Folder folder;
    const std::string destination = folder / "ocupado.mid";
    // A folder at the destination makes the final move fail after the temporary data is written.
    // The checks show the folder's content is kept and nothing else appears beside it. The second,
    // empty folder is not replaced either.
    ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
    writeBytes(destination + "/dentro.txt", kOld);
    EXPECT_EQ(failure(destination, kNew), kCannotFinish);
    EXPECT_EQ(readBytes(destination + "/dentro.txt"), kOld);
    EXPECT_EQ(Folder::namesIn(destination), std::vector<std::string>{"dentro.txt"});
    EXPECT_EQ(folder.names(), std::vector<std::string>{"ocupado.mid"});

    const std::string emptyFolder = folder / "vacia.mid";
    ASSERT_EQ(mkdir(emptyFolder.c_str(), 0755), 0);
    EXPECT_EQ(failure(emptyFolder, kNew), kCannotFinish);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"ocupado.mid", "vacia.mid"}));
}

TEST(AtomicFile, DestinationsThatCannotBeWritten)
{
    Folder folder;
    writeBytes(folder / "archivo", kOld);
    struct Case {
        std::string destination;
        const char* message;
    };
    // An empty path has its own message. Missing parents at one or two levels, and a regular file
    // where a parent folder should be, all give the cannot-save message.
    const Case cases[] = {
        {"", kNoDestination},
        {folder / "no-existe/idea.mid", kCannotSave},
        {folder / "no/existe/idea.mid", kCannotSave},
        {folder / "archivo/idea.mid", kCannotSave}, // a file where a folder should be
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(c.destination, kNew), c.message) << c.destination;
    // None of the failed attempts may create anything or change the seeded file.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"archivo"});
    EXPECT_EQ(readBytes(folder / "archivo"), kOld);
}

TEST(AtomicFile, TellsWhetherTwoPathsNameOneFile)
{
    Folder folder;
    const std::string file = folder / "melodia.mid";
    const std::string other = folder / "otra.mid";
    const std::string link = folder / "enlace.mid";
    const std::string symlinked = folder / "simbolico.mid";
    writeBytes(file, kOld);
    writeBytes(other, kOld); // same bytes, different file
    // A hard link and a symbolic link to the file must both count as the same file, while
    // other.mid with equal bytes must not, so the comparison goes by file identity rather than
    // content.
    ASSERT_EQ(::link(file.c_str(), link.c_str()), 0);
    ASSERT_EQ(symlink(file.c_str(), symlinked.c_str()), 0);
    ASSERT_EQ(mkdir((folder / "sub").c_str(), 0755), 0);

    struct Case {
        std::string first;
        std::string second;
        bool same;
    };
    // An empty path never matches. An existing file matches through relative spellings, ".", "..",
    // doubled slashes and links. A missing file matches only the identical spelling. Two spellings
    // of one folder do not match.
    const Case cases[] = {
        {"", "", false},
        {file, "", false},
        {"", file, false},
        {file, file, true},
        {folder / "no-existe.mid", folder / "no-existe.mid", true},
        {file, relativeTo(file), true},
        {folder.path + "/./melodia.mid", file, true},
        {folder.path + "/sub/../melodia.mid", file, true},
        {folder.path + "//melodia.mid", file, true},
        {file, link, true},
        {symlinked, file, true},
        {file, other, false},
        {file, folder / "MELODIA.MID", false}, // letter case names another file here
        {file, folder / "no-existe.mid", false},
        {folder / "no-existe.mid", folder / "./no-existe.mid", false},
        {folder.path, folder.path + "/.", false},
        {folder / "sub", folder.path + "/sub/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSameFile(c.first, c.second), c.same) << c.first << " | " << c.second;
}

TEST(AtomicFile, MidiDestinationChecks)
{
    struct NameCase {
        const char* path;
        bool midi;
    };
    // Case is ignored, and the name must end in exactly ".mid"; ".mid" alone counts, while
    // ".midi", a trailing ".tmp" or "_mid" do not.
    const NameCase names[] = {
        {"idea.mid", true},   {"IDEA.MID", true},      {"a/b.MiD", true},  {".mid", true},
        {"idea.midi", false}, {"idea.mid.tmp", false}, {"idea.wav", false}, {"mid", false},
        {"idea.mi", false},   {"", false},             {"idea_mid", false},
    };
    for (const NameCase& c : names)
        EXPECT_EQ(hasMidiExtension(c.path), c.midi) << c.path;

    Folder folder;
    writeBytes(folder / "previo.mid", kOld);
    writeBytes(folder / "corto.mid", {'M', 'T', 'h'});
    writeBytes(folder / "vacio.mid", {});
    writeBytes(folder / "ritmo.mid", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
    ASSERT_EQ(mkdir((folder / "carpeta.mid").c_str(), 0755), 0);
    struct ReplaceCase {
        std::string path;
        bool replaceable;
    };
    // Replaceable means nothing is there yet, or an existing file starts with the header tag MThd.
    // A 3-byte prefix, an empty file, a RIFF/WAVE file, a folder and an empty path are all
    // refused.
    const ReplaceCase cases[] = {
        {folder / "nuevo.mid", true},
        {folder / "no-existe/nuevo.mid", true}, // the write itself reports the missing folder
        {folder / "previo.mid", true},
        {folder / "corto.mid", false},
        {folder / "vacio.mid", false},
        {folder / "ritmo.mid", false},
        {folder / "carpeta.mid", false},
        {"", false},
    };
    for (const ReplaceCase& c : cases)
        EXPECT_EQ(isReplaceableMidiDestination(c.path), c.replaceable) << c.path;
}
