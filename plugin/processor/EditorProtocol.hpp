// What the processor and the editor say to each other: the state keys, the
// commands sent through them, the status code, the lock list and the three
// texts the editor polls. Both sides include this header and nothing else of
// each other's, so each word of the exchange is written once, every writer
// beside its reader. No framework include.
#pragma once

#include "../engine/Records.hpp"
#include "ParameterSpecs.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace beatloom {

// ---- State keys ----------------------------------------------------------

namespace stateKey {
constexpr const char* source = "source";     // path of the imported .mid
constexpr const char* notes = "notes";       // the melody as phrase text
constexpr const char* locks = "locks";       // the lock list
constexpr const char* generate = "generate"; // command: generate proposals
constexpr const char* exportMidi = "export"; // command: export a selection to a path
constexpr const char* action = "action";     // command: preview start and lock edits
constexpr const char* info = "info";         // polled text: status and transport
constexpr const char* view = "view";         // polled text: melody, locks and shown proposal
constexpr const char* drums = "drums";       // path of the drum loop
} // namespace stateKey

// How a host treats a key, translated into the framework's hints by the processor.
enum class StateKeyRole { saved, filePath, editorView };

struct StateKeyRow {
    const char* key;
    StateKeyRole role;
};

// The keys in the order the processor declares them to the framework.
enum StateKeyIndex : uint32_t {
    kStateSource, kStateNotes, kStateLocks, kStateGenerate, kStateExport,
    kStateAction, kStateInfo, kStateView, kStateDrums, kStateKeyCount
};

constexpr std::array<StateKeyRow, kStateKeyCount> kStateKeys = {{
    {stateKey::source, StateKeyRole::filePath},
    {stateKey::notes, StateKeyRole::saved},
    {stateKey::locks, StateKeyRole::saved},
    {stateKey::generate, StateKeyRole::saved},
    {stateKey::exportMidi, StateKeyRole::saved},
    {stateKey::action, StateKeyRole::saved},
    {stateKey::info, StateKeyRole::editorView},
    {stateKey::view, StateKeyRole::editorView},
    {stateKey::drums, StateKeyRole::filePath},
}};

// The index of a key, or kStateKeyCount for a key that is none of them.
StateKeyIndex findStateKey(const char* key);

// ---- Commands --------------------------------------------------------------

namespace command {
constexpr const char* generate = "1";   // the "generate" value that asks for proposals
constexpr const char* start = "start";  // "action": rewind the preview
constexpr const char* unlockAll = "unlock";
constexpr const char* lockAll = "lockall";
constexpr const char* toggleLockPrefix = "lock:"; // followed by the note id
} // namespace command

// "lock:" and the note's id: locks the note, or unlocks it when it is locked.
std::string toggleLockCommand(uint32_t noteId);

struct Action {
    enum class Kind { unknown, start, unlockAll, lockAll, toggleLock, badNoteNumber };
    Kind kind = Kind::unknown;
    uint32_t noteId = 0; // toggleLock only
};

Action readAction(const std::string& value);

// The "export" value: the selection digit 0..2, "|", then the target path.
std::string exportCommand(int32_t selection, const std::string& path);

struct ExportCommand {
    int32_t selection = 0;
    std::string path;
};

// False for a value that is not a digit 0..2, "|" and at least one more byte.
bool readExportCommand(const std::string& value, ExportCommand& command);

// ---- Path escape -----------------------------------------------------------
//
// The VST3 layer moves editor state values as 16-bit text that keeps ASCII
// only, so a path such as "Música/ñandú.mid" would arrive altered. The editor
// therefore sends a value holding other bytes escaped: an ESC character, then
// the bytes with '%' and every byte above 127 written as %XX. The processor
// undoes it on arrival and stores and saves the plain UTF-8 text.

std::string escapeStateValue(const std::string& value);
std::string unescapeStateValue(const std::string& value);

// ---- Status codes (the "status" output parameter and the info text) --------

enum StatusCode : int32_t {
    kStatusIdle = 0,             // nothing happened yet
    kStatusReady = 1,            // melody or drums installed
    kStatusBusy = 2,             // a request was accepted
    kStatusProposalsReady = 3,
    kStatusExportRequested = 4,
    kStatusExported = 5,
    kStatusError = 6,            // the status message says why
};

// ---- Lock list (the "locks" value) ------------------------------------------

constexpr uint32_t kMaxLockedId = 8191;
constexpr size_t kMaxLocks = 8192;

// Each id followed by one blank.
std::string writeLockList(const LockSet& locks);

// Reads ids until the first that does not read; throws with the user's
// sentence for an id above kMaxLockedId or more than kMaxLocks ids.
LockSet readLockList(const std::string& text);

// ---- Info text -------------------------------------------------------------

struct InfoView {
    int32_t status = kStatusIdle;
    bool dirty = false;
    uint64_t noteCount = 0;
    float position = 0.0f;
    float mode = 0.0f;
    float bars = 0.0f;
    float tempo = 0.0f;
    float record = 0.0f;
    float play = 0.0f;
    std::string message; // one line
};

// Status, dirty flag, note count, position, mode, bars, tempo, record, play,
// one blank and the status message.
std::string writeInfoText(const InfoView& info);
// True when the whole text reads; `info` is written only then.
bool readInfoText(const std::string& text, InfoView& info);

// ---- View text -------------------------------------------------------------

struct ViewText {
    Phrase source;
    LockSet locks;
    Phrase proposal; // empty when no proposals are published
};

// The source phrase, "LOCKS " with the counted lock list, "\nVIEW\n", then
// the shown proposal's phrase when there is one.
std::string writeViewText(const Phrase& source, const LockSet& locks, const Phrase* proposal);

enum class ViewTextRead { taken, notSplit, phraseUnreadable };
// `view` is written only when the result is taken.
ViewTextRead readViewText(const std::string& text, ViewText& view);

// ---- Drums text ------------------------------------------------------------

struct DrumsView {
    double loopBeats = 0.0;
    float level = 0.0f;
    float mute = 0.0f;
    float offset = 0.0f;
    float sensitivity = 0.0f;
    std::vector<DrumHit> hits; // folded into the loop, time in beats
    std::string fileName;      // one line
};

// Loop length, hit count and the four drum settings, one line per folded
// hit, then the drum loop's name.
std::string writeDrumsText(const DrumsView& drums);
// True when the whole text reads; `drums` is written only then.
bool readDrumsText(const std::string& text, DrumsView& drums);

} // namespace beatloom
