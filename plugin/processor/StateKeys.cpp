// The nine state keys: what the host saves and restores, and how the
// editor's commands and file choices become worker requests.
#include "VelmoraPlugin.hpp"

#include "../engine/PhraseText.hpp"
#include "EditorProtocol.hpp"

#include <exception>
#include <stdexcept>

START_NAMESPACE_DISTRHO

using namespace beatloom;

namespace {

// How long after a restored melody the host's parameter restore may still come.
constexpr int64_t kRestoreWindowMs = 2000;

} // namespace

// Each key is labelled with its own name and has an empty default; its hints come only from the
// row's role.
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
    const StateKeyIndex index = findStateKey(key);
    // The text views take the mutex themselves.
    VelmoraPlugin* self = const_cast<VelmoraPlugin*>(this);
    // The info and view texts are served before stateMutex is taken, because getInfoText and
    // getViewText lock the same non-recursive mutex themselves.
    if (index == kStateInfo)
        return String(self->getInfoText().c_str());
    if (index == kStateView)
        return String(self->getViewText().c_str());

    std::lock_guard<std::mutex> lock(stateMutex);
    switch (index) {
    case kStateSource: return String(sourcePath.c_str());
    case kStateDrums: return String(drumsPath.c_str());
    case kStateNotes: return String(writePhraseText(melody).c_str());
    case kStateLocks: return String(writeLockList(lockSet).c_str());
    default: return String(); // commands have no value to save
    }
}

void VelmoraPlugin::setState(const char* key, const char* rawValue)
{
    if (key == nullptr || rawValue == nullptr)
        return;
    std::unique_lock<std::mutex> lock(stateMutex);
    // A "source" right after an accepted "notes" belongs to the same restore.
    const bool sourceFollowsNotes = notesJustRestored;
    notesJustRestored = false;

    bool accepted = true;
    // Unescaping and every handler may throw; the message then goes into statusMessage, the status
    // becomes an error, and the worker is not woken.
    try {
        const std::string value = unescapeStateValue(rawValue);
        switch (findStateKey(key)) {
        case kStateDrums: takeDrumsPath(value); break;
        case kStateSource: takeSourcePath(value, sourceFollowsNotes); break;
        case kStateNotes: accepted = takeNotes(value); break;
        case kStateLocks: takeLocks(value); break;
        case kStateGenerate: accepted = takeGenerate(value); break;
        case kStateExport: accepted = takeExport(value); break;
        case kStateAction: accepted = takeAction(value); break;
        case kStateInfo:
        case kStateView:
        case kStateKeyCount:
            break; // the editor's texts and unknown keys change nothing
        }
    } catch (const std::exception& e) {
        statusMessage = e.what();
        statusCode.store(kStatusError);
        return;
    }
    // The worker is woken only for accepted values; drums, source and locks always count as
    // accepted, while empty notes, empty generate, unreadable exports and unknown actions do not.
    if (accepted)
        workerWake.notify_one();
}

// A new path: the worker reads it, the proposals are stale, the preview stops.
void VelmoraPlugin::acceptPathEdit()
{
    // Busy status, dirty flag, a new edit revision and a stopped preview are set together, so the
    // editor and the audio thread see the path edit at once.
    statusCode.store(kStatusBusy);
    dirtyFlag.store(true);
    editRevision.fetch_add(1);
    switchPreviewOff();
}

void VelmoraPlugin::acceptLockEdit()
{
    editRevision.fetch_add(1);
    dirtyFlag.store(true);
    switchPreviewOff();
}

void VelmoraPlugin::takeDrumsPath(const std::string& value)
{
    drumsPath = value;
    // An empty path asks for no read; it clears the loaded drum loop and raises restoredRequest
    // instead.
    drumsRequest = !value.empty();
    ++drumsRevision;
    if (value.empty()) {
        drumLoop = DrumLoop();
        restoredRequest = true;
    }
    acceptPathEdit();
}

void VelmoraPlugin::takeSourcePath(const std::string& value, bool followsNotes)
{
    sourcePath = value;
    // After restored notes the path only names them; nothing is imported again.
    if (!followsNotes) {
        sourceRequest = !value.empty();
        if (!value.empty())
            ++melodyRevision;
    }
    acceptPathEdit();
}

bool VelmoraPlugin::takeNotes(const std::string& value)
{
    if (value.empty())
        return false;
    // If parsing throws, the assignment never happens and the previous melody stays.
    melody = parsePhraseText(value);
    sourceRequest = false;
    restoredRequest = true;
    ++melodyRevision;
    notesJustRestored = true;
    // Parameter changes within 2000 ms of this point set restoredParametersChanged in
    // setParameterValue.
    restoreWindowEndMs.store(steadyMilliseconds() + kRestoreWindowMs);
    statusCode.store(kStatusBusy);
    editRevision.fetch_add(1);
    dirtyFlag.store(true);
    return true;
}

void VelmoraPlugin::takeLocks(const std::string& value)
{
    lockSet = readLockList(value);
    restoredRequest = true;
    editRevision.fetch_add(1);
    dirtyFlag.store(true);
}

bool VelmoraPlugin::takeGenerate(const std::string& value)
{
    if (value.empty())
        return false;
    // Any non-empty value requests generation; its content is not read.
    generateRequest = true;
    statusCode.store(kStatusBusy);
    switchPreviewOff();
    return true;
}

bool VelmoraPlugin::takeExport(const std::string& value)
{
    ExportCommand command;
    // A value that readExportCommand rejects returns false, so the export fields stay untouched
    // and the worker is not woken.
    if (!readExportCommand(value, command))
        return false;
    exportSelection = command.selection;
    exportPath = std::move(command.path);
    exportRequest = true;
    statusCode.store(kStatusExportRequested);
    return true;
}

bool VelmoraPlugin::takeAction(const std::string& value)
{
    const Action action = readAction(value);
    switch (action.kind) {
    case Action::Kind::start:
        restartRequest.store(0.0f);
        switchPreviewOff();
        return true;
    case Action::Kind::unlockAll:
        lockSet.clear();
        acceptLockEdit();
        return true;
    case Action::Kind::lockAll:
        for (const Note& n : melody.notes)
            lockSet.insert(n.id);
        acceptLockEdit();
        return true;
    case Action::Kind::toggleLock: {
        bool found = false;
        // A lock can only be toggled for an id that the melody holds. erase returns 0 for an
        // unlocked id, which is then inserted: a locked id 7 is removed, an unlocked id 7 is
        // added.
        for (const Note& n : melody.notes)
            found = found || n.id == action.noteId;
        if (!found)
            return false;
        if (lockSet.erase(action.noteId) == 0)
            lockSet.insert(action.noteId);
        acceptLockEdit();
        return true;
    }
    case Action::Kind::badNoteNumber:
        // The throw reaches setState's catch, which reports the message as an error status.
        throw std::runtime_error("Numero de nota no valido.");
    case Action::Kind::unknown:
        break;
    }
    return false;
}

END_NAMESPACE_DISTRHO
