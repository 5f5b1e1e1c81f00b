// The nine state keys: what the host saves and restores, and how the
// editor's commands and file choices become worker requests.
#include "VelmoraPlugin.hpp"

#include "../engine/PhraseText.hpp"
#include "StateValueEscape.hpp"

#include <cctype>
#include <cstring>
#include <exception>
#include <sstream>
#include <stdexcept>

START_NAMESPACE_DISTRHO

using namespace beatloom;

namespace {

constexpr uint32_t kStateCount = 9;
const char* const kStateKeys[kStateCount] = {"source", "notes", "locks", "generate", "export",
                                             "action", "info",  "view",  "drums"};
constexpr uint32_t kMaxLockedId = 8191;
constexpr size_t kMaxLocks = 8192;
// How long after a restored melody the host's parameter restore may still come.
constexpr int64_t kRestoreWindowMs = 2000;

bool isBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Reads an unsigned 32-bit decimal at pos the way formatted input does: blanks
// skipped, one sign, a minus negating modulo 2^32. False when no digit follows
// or the magnitude exceeds 32 bits.
bool readUnsigned32(const std::string& text, size_t& pos, uint32_t& value)
{
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    uint64_t magnitude = 0;
    size_t digits = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[pos] - '0');
        if (magnitude > 0xFFFFFFFFull)
            return false;
        ++pos;
        ++digits;
    }
    if (digits == 0)
        return false;
    value = static_cast<uint32_t>(negative ? (0u - static_cast<uint32_t>(magnitude)) : magnitude);
    return true;
}

LockSet parseLockIds(const std::string& text)
{
    LockSet locks;
    size_t pos = 0;
    uint32_t id = 0;
    while (readUnsigned32(text, pos, id)) {
        if (id > kMaxLockedId || locks.size() >= kMaxLocks)
            throw std::runtime_error("Bloqueos no validos.");
        locks.insert(id);
    }
    return locks;
}

std::string lockIdsText(const LockSet& locks)
{
    std::string text;
    for (uint32_t id : locks)
        text += std::to_string(id) + ' ';
    return text;
}

} // namespace

void VelmoraPlugin::initState(uint32_t index, State& state)
{
    if (index >= kStateCount)
        return;
    state.key = kStateKeys[index];
    state.label = kStateKeys[index];
    state.defaultValue = "";
    if (index == 0 || index == 8)
        state.hints = kStateIsFilenamePath;
    else if (index == 6 || index == 7)
        state.hints = kStateIsOnlyForUI | kStateIsHostReadable;
    else
        state.hints = 0;
}

String VelmoraPlugin::getState(const char* key) const
{
    // The text views take the mutex themselves.
    VelmoraPlugin* self = const_cast<VelmoraPlugin*>(this);
    if (std::strcmp(key, "info") == 0)
        return String(self->getInfoText().c_str());
    if (std::strcmp(key, "view") == 0)
        return String(self->getViewText().c_str());

    std::lock_guard<std::mutex> lock(stateMutex);
    if (std::strcmp(key, "source") == 0)
        return String(sourcePath.c_str());
    if (std::strcmp(key, "drums") == 0)
        return String(drumsPath.c_str());
    if (std::strcmp(key, "notes") == 0)
        return String(writePhraseText(melody).c_str());
    if (std::strcmp(key, "locks") == 0)
        return String(lockIdsText(lockSet).c_str());
    return String();
}

void VelmoraPlugin::setState(const char* key, const char* rawValue)
{
    if (key == nullptr || rawValue == nullptr)
        return;
    std::unique_lock<std::mutex> lock(stateMutex);
    // A "source" right after an accepted "notes" belongs to the same restore.
    const bool sourceFollowsNotes = notesJustRestored;
    notesJustRestored = false;

    const auto commonTail = [this] {
        statusCode.store(2);
        dirtyFlag.store(true);
        editRevision.fetch_add(1);
        switchPreviewOff();
    };
    const auto lockEdit = [this] {
        editRevision.fetch_add(1);
        dirtyFlag.store(true);
        switchPreviewOff();
    };

    try {
        const std::string value = unescapeStateValue(rawValue);
        if (std::strcmp(key, "drums") == 0) {
            drumsPath = value;
            drumsRequest = !value.empty();
            ++drumsRevision;
            if (value.empty()) {
                drumLoop = DrumLoop();
                restoredRequest = true;
            }
            commonTail();
        } else if (std::strcmp(key, "source") == 0) {
            sourcePath = value;
            if (!sourceFollowsNotes) {
                sourceRequest = !value.empty();
                if (!value.empty())
                    ++melodyRevision;
            }
            commonTail();
        } else if (std::strcmp(key, "notes") == 0) {
            if (value.empty())
                return;
            melody = parsePhraseText(value);
            sourceRequest = false;
            restoredRequest = true;
            ++melodyRevision;
            notesJustRestored = true;
            restoreWindowEndMs.store(steadyMilliseconds() + kRestoreWindowMs);
            statusCode.store(2);
            editRevision.fetch_add(1);
            dirtyFlag.store(true);
        } else if (std::strcmp(key, "locks") == 0) {
            lockSet = parseLockIds(value);
            restoredRequest = true;
            editRevision.fetch_add(1);
            dirtyFlag.store(true);
        } else if (std::strcmp(key, "generate") == 0) {
            if (value.empty())
                return;
            generateRequest = true;
            statusCode.store(2);
            switchPreviewOff();
        } else if (std::strcmp(key, "export") == 0) {
            if (value.size() < 3 || value[1] != '|' || value[0] < '0' || value[0] > '2')
                return;
            exportSelection = value[0] - '0';
            exportPath = value.substr(2);
            exportRequest = true;
            statusCode.store(4);
        } else if (std::strcmp(key, "action") == 0) {
            if (value == "start") {
                restartRequest.store(0.0f);
                switchPreviewOff();
            } else if (value == "unlock") {
                lockSet.clear();
                lockEdit();
            } else if (value == "lockall") {
                for (const Note& n : melody.notes)
                    lockSet.insert(n.id);
                lockEdit();
            } else if (value.compare(0, 5, "lock:") == 0) {
                size_t pos = 5;
                uint32_t id = 0;
                if (!readUnsigned32(value, pos, id))
                    throw std::runtime_error("Numero de nota no valido.");
                bool found = false;
                for (const Note& n : melody.notes)
                    found = found || n.id == id;
                if (!found)
                    return;
                if (lockSet.erase(id) == 0)
                    lockSet.insert(id);
                lockEdit();
            } else {
                return;
            }
        } else {
            // "info", "view" and unknown keys change nothing.
        }
    } catch (const std::exception& e) {
        statusMessage = e.what();
        statusCode.store(6);
        return;
    }
    workerWake.notify_one();
}

END_NAMESPACE_DISTRHO
