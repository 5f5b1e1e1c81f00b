// The nine state keys: what the host saves and restores, and how the
// editor's commands and file choices become worker requests.
#include "VelmoraPlugin.hpp"

#include "../engine/PhraseText.hpp"
#include "EditorProtocol.hpp"

#include <cstring>
#include <exception>
#include <stdexcept>

START_NAMESPACE_DISTRHO

using namespace beatloom;

namespace {

// How long after a restored melody the host's parameter restore may still come.
constexpr int64_t kRestoreWindowMs = 2000;

} // namespace

void VelmoraPlugin::initState(uint32_t index, State& state)
{
    if (index >= kStateKeyCount)
        return;
    const StateKeyRow& row = kStateKeys[index];
    state.key = row.key;
    state.label = row.key;
    state.defaultValue = "";
    switch (row.role) {
    case StateKeyRole::filePath: state.hints = kStateIsFilenamePath; break;
    case StateKeyRole::editorView: state.hints = kStateIsOnlyForUI | kStateIsHostReadable; break;
    case StateKeyRole::saved: state.hints = 0; break;
    }
}

String VelmoraPlugin::getState(const char* key) const
{
    // The text views take the mutex themselves.
    VelmoraPlugin* self = const_cast<VelmoraPlugin*>(this);
    if (std::strcmp(key, stateKey::info) == 0)
        return String(self->getInfoText().c_str());
    if (std::strcmp(key, stateKey::view) == 0)
        return String(self->getViewText().c_str());

    std::lock_guard<std::mutex> lock(stateMutex);
    if (std::strcmp(key, stateKey::source) == 0)
        return String(sourcePath.c_str());
    if (std::strcmp(key, stateKey::drums) == 0)
        return String(drumsPath.c_str());
    if (std::strcmp(key, stateKey::notes) == 0)
        return String(writePhraseText(melody).c_str());
    if (std::strcmp(key, stateKey::locks) == 0)
        return String(writeLockList(lockSet).c_str());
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
        statusCode.store(kStatusBusy);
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
        if (std::strcmp(key, stateKey::drums) == 0) {
            drumsPath = value;
            drumsRequest = !value.empty();
            ++drumsRevision;
            if (value.empty()) {
                drumLoop = DrumLoop();
                restoredRequest = true;
            }
            commonTail();
        } else if (std::strcmp(key, stateKey::source) == 0) {
            sourcePath = value;
            if (!sourceFollowsNotes) {
                sourceRequest = !value.empty();
                if (!value.empty())
                    ++melodyRevision;
            }
            commonTail();
        } else if (std::strcmp(key, stateKey::notes) == 0) {
            if (value.empty())
                return;
            melody = parsePhraseText(value);
            sourceRequest = false;
            restoredRequest = true;
            ++melodyRevision;
            notesJustRestored = true;
            restoreWindowEndMs.store(steadyMilliseconds() + kRestoreWindowMs);
            statusCode.store(kStatusBusy);
            editRevision.fetch_add(1);
            dirtyFlag.store(true);
        } else if (std::strcmp(key, stateKey::locks) == 0) {
            lockSet = readLockList(value);
            restoredRequest = true;
            editRevision.fetch_add(1);
            dirtyFlag.store(true);
        } else if (std::strcmp(key, stateKey::generate) == 0) {
            if (value.empty())
                return;
            generateRequest = true;
            statusCode.store(kStatusBusy);
            switchPreviewOff();
        } else if (std::strcmp(key, stateKey::exportMidi) == 0) {
            ExportCommand command;
            if (!readExportCommand(value, command))
                return;
            exportSelection = command.selection;
            exportPath = std::move(command.path);
            exportRequest = true;
            statusCode.store(kStatusExportRequested);
        } else if (std::strcmp(key, stateKey::action) == 0) {
            const Action action = readAction(value);
            switch (action.kind) {
            case Action::Kind::start:
                restartRequest.store(0.0f);
                switchPreviewOff();
                break;
            case Action::Kind::unlockAll:
                lockSet.clear();
                lockEdit();
                break;
            case Action::Kind::lockAll:
                for (const Note& n : melody.notes)
                    lockSet.insert(n.id);
                lockEdit();
                break;
            case Action::Kind::toggleLock: {
                bool found = false;
                for (const Note& n : melody.notes)
                    found = found || n.id == action.noteId;
                if (!found)
                    return;
                if (lockSet.erase(action.noteId) == 0)
                    lockSet.insert(action.noteId);
                lockEdit();
                break;
            }
            case Action::Kind::badNoteNumber:
                throw std::runtime_error("Numero de nota no valido.");
            case Action::Kind::unknown:
                return;
            }
        } else {
            // "info", "view" and unknown keys change nothing.
        }
    } catch (const std::exception& e) {
        statusMessage = e.what();
        statusCode.store(kStatusError);
        return;
    }
    workerWake.notify_one();
}

END_NAMESPACE_DISTRHO
