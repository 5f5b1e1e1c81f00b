// A sequence of state calls, parameter and program changes and audio blocks
// with MIDI input on a live processor, as a host or the editor could send them
// (record form in StateRecords.hpp). Paths stay inside a scratch
// folder of the build tree: exports are real writes. Afterwards every key and
// the three texts are read back; the "notes" value and the texts must read.
#include "MidiWriter.hpp"
#include "PhraseText.hpp"
#include "EditorProtocol.hpp"
#include "support/ProcessorHarness.hpp"
#include "StateRecords.hpp"
#include "../../plugin/editor/ViewParsing.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace fuzzstate;

namespace {

constexpr size_t kMaxInputBytes = 64 * 1024;
constexpr size_t kMaxRecords = 64;
constexpr size_t kMaxNameBytes = 24;
constexpr auto kIdleWait = std::chrono::milliseconds(5);
constexpr uint32_t kContentFiles = 3;
constexpr uint32_t kBlockFrames = 512;
constexpr size_t kMaxBlockEvents = 64;

std::string folder;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A file name from any bytes: letters, digits, '.', '-' and '_' only, behind a
// prefix, so it never leaves the folder or names a seed. The non-ASCII form
// turns every byte above 127 into "ñ".
std::string nameFrom(const std::string& value, bool nonAscii)
{
    std::string name = "x_";
    for (unsigned char c : value) {
        if (name.size() >= kMaxNameBytes)
            break;
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_')
            name += static_cast<char>(c);
        else if (nonAscii && c >= 0x80)
            name += "\xC3\xB1";
    }
    return name;
}

std::string pathValue(uint8_t mode, const std::string& value, uint32_t& contentIndex)
{
    if (mode < kFirstNamedMode)
        return folder + "/" + kSeedFiles[mode];
    if (mode < kFirstContentMode)
        return folder + "/" + nameFrom(value, false);
    if (mode < kEmptyMode) {
        const std::string path = folder + "/v_" + std::to_string(contentIndex++ % kContentFiles);
        beatloom::testkit::writeBytes(path, std::vector<uint8_t>(value.begin(), value.end()));
        return path;
    }
    if (mode == kEmptyMode)
        return "";
    return beatloom::escapeStateValue(folder + "/" + nameFrom(value, true) + "\xC3\xA9");
}

// "N|path": the selection byte as given, the separator kept or forced, the
// path a scratch name, the folder itself or a file under a missing folder.
std::string exportValue(uint8_t mode, const std::string& value)
{
    if (value.empty())
        return value;
    std::string out(1, value[0]);
    out += (mode & 1) != 0 || value.size() < 2 ? '|' : value[1];
    const std::string rest = value.size() > 2 ? value.substr(2) : "";
    switch (mode >> 1) {
    case 0: return out + folder;
    case 1: return out + folder + "/missing/" + nameFrom(rest, false);
    case 2: return out + beatloom::escapeStateValue(folder + "/" + nameFrom(rest, true));
    default: return out + folder + "/" + nameFrom(rest, false);
    }
}

// Files one input made; the seeds stay.
void removeInputFiles()
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> doomed;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, 2, "x_") == 0 || name.compare(0, 2, "v_") == 0)
            doomed.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    for (const std::string& path : doomed)
        ::unlink(path.c_str());
}

// One block as a format layer delivers it: events in frame order. The output
// must stay finite.
void runAudioBlock(beatloom::testkit::ProcessorHarness& h, const std::string& value)
{
    if (value.size() < 2)
        return;
    const uint32_t frames =
        1 + (static_cast<uint8_t>(value[0]) | (static_cast<uint32_t>(static_cast<uint8_t>(value[1])) << 8)) % kBlockFrames;
    std::vector<DISTRHO::MidiEvent> events;
    for (size_t at = 2; at + 4 <= value.size() && events.size() < kMaxBlockEvents; at += 4) {
        DISTRHO::MidiEvent event{};
        event.frame = static_cast<uint8_t>(value[at]) % frames;
        const uint8_t status = static_cast<uint8_t>(value[at + 1]);
        event.size = (status & 0xE0) == 0xC0 ? 2 : 3; // program and channel pressure carry one data byte
        event.data[0] = status;
        event.data[1] = static_cast<uint8_t>(value[at + 2]);
        event.data[2] = static_cast<uint8_t>(value[at + 3]);
        events.push_back(event);
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const DISTRHO::MidiEvent& a, const DISTRHO::MidiEvent& b) { return a.frame < b.frame; });
    std::vector<float> left(frames), right(frames);
    h.runBlock(left.data(), right.data(), frames, events.data(), static_cast<uint32_t>(events.size()));
    for (uint32_t i = 0; i < frames; ++i)
        check(std::isfinite(left[i]) && std::isfinite(right[i]));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = beatloom::testkit::scratchFolder("state_" + std::to_string(::getpid()));
    // The seeds: two small .mid files and two short WAV loops.
    const std::string fourNotes = beatloom::testkit::fourNotesText();
    std::vector<uint8_t> mid0, mid1;
    try {
        mid0 = beatloom::buildMidiFile(beatloom::parsePhraseText(fourNotes), 0);
        mid1 = beatloom::buildMidiFile(
            beatloom::parsePhraseText("120 3 4 3\n0 0.5 48 90 1 0 0\n0.5 0.25 50 20 2 1 1\n2 1 52 127 0 2 0\n"), 0);
    } catch (const std::runtime_error&) {
        std::abort();
    }
    beatloom::testkit::writeBytes(folder + "/" + kSeedFiles[0], mid0);
    beatloom::testkit::writeBytes(folder + "/" + kSeedFiles[1], mid1);
    beatloom::testkit::writeBytes(folder + "/" + kSeedFiles[2], beatloom::testkit::kickLoopWav(0.6, {0.0, 0.3}, 16000));
    beatloom::testkit::Format mono;
    mono.channels = 1;
    mono.tag = beatloom::testkit::kFloat;
    mono.bits = 32;
    mono.rate = 22050;
    beatloom::testkit::writeBytes(folder + "/" + kSeedFiles[3], beatloom::testkit::rampWav(mono, 22050 / 2));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInputBytes)
        return 0;
    std::atomic<uint64_t> takenJobs{0};
    beatloom::testkit::ProcessorHarness h;
    DISTRHO::VelmoraPluginTestAccess p = h.plugin();
    {
        // No request is open yet, so the worker reads the hook only after this.
        std::lock_guard<std::mutex> lock(p.stateMutex);
        p.onJobTaken([&takenJobs] { takenJobs.fetch_add(1); });
    }
    h.host().activate(); // as hosts do before the first block

    uint32_t contentIndex = 0;
    size_t at = 0;
    for (size_t records = 0; at + 3 <= size && records < kMaxRecords; ++records) {
        const uint8_t selector = data[at];
        const size_t length = std::min<size_t>(data[at + 1] | (size_t(data[at + 2]) << 8), size - at - 3);
        std::string value(reinterpret_cast<const char*>(data + at + 3), length);
        at += 3 + length;

        const uint8_t keyIndex = selector & 0x0F;
        const uint8_t mode = selector >> 4;
        if (keyIndex == kAudioBlock) {
            runAudioBlock(h, value);
            continue;
        }
        if (keyIndex == kProgram) {
            if (!value.empty())
                h.host().loadProgram(static_cast<uint8_t>(value[0]) % beatloom::kProgramCount);
            continue;
        }
        if (keyIndex == kParameter) {
            if (value.size() >= 5) {
                uint32_t bits = 0;
                for (int i = 0; i < 4; ++i)
                    bits |= static_cast<uint32_t>(static_cast<uint8_t>(value[1 + i])) << (8 * i);
                float number;
                std::memcpy(&number, &bits, sizeof number);
                h.host().setParameterValue(static_cast<uint8_t>(value[0]) % beatloom::kParameterTotal, number);
            }
            continue;
        }
        std::string key;
        if (keyIndex < kKeyCount) {
            key = kKeys[keyIndex];
        } else {
            const size_t equals = value.find('=');
            key = value.substr(0, equals);
            value = equals == std::string::npos ? "" : value.substr(equals + 1);
        }
        // Keys and values travel as C strings.
        key = key.substr(0, key.find('\0'));
        if (key.empty())
            continue;
        if (key == "source" || key == "drums")
            value = pathValue(mode, value, contentIndex);
        else if (key == "export")
            value = exportValue(mode, value);
        h.setState(key.c_str(), value);
    }

    // A short, bounded wait for the worker to run out of requests.
    const auto deadline = std::chrono::steady_clock::now() + kIdleWait;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(p.stateMutex);
            const bool open = p.sourceRequest || p.generateRequest || p.exportRequest || p.restoredRequest ||
                              p.drumsRequest || p.captureBuffer.complete.load();
            if (!open && takenJobs.load() == p.finishedJobs.load())
                break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }

    for (const char* key : kKeys)
        h.getState(key);
    try {
        beatloom::parsePhraseText(h.getState("notes"));
    } catch (const std::runtime_error&) {
        std::abort(); // the saved melody must always restore
    }
    beatloom::EditorState editor;
    check(beatloom::readInfoText(editor, p.getInfoText()));
    check(beatloom::parseViewText(editor, p.getViewText()));
    check(beatloom::readDrumsText(editor, p.getDrumsText()));

    // Stop the worker before the files go. The flag is set under the mutex so
    // the wake-up cannot fall between the worker's test and its wait.
    {
        std::lock_guard<std::mutex> lock(p.stateMutex);
        p.quitFlag.store(true);
    }
    p.workerWake.notify_all();
    p.workerThread.join();
    removeInputFiles();
    return 0;
}
