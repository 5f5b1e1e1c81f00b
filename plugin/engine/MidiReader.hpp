// Standard MIDI File import: format 0 or 1, PPQ division, notes only.
#pragma once

#include "Records.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace beatloom {

// Loads the whole file (at most 4 MiB). Throws std::runtime_error with the
// user's sentence when it cannot be opened, is too large or fails to read.
std::vector<uint8_t> readMidiFile(const std::string& path);

// Decodes the bytes into a new phrase: notes sorted by start with ids 0..n-1,
// the earliest tempo, the last time signature and remarks about what was left
// out. Never reads outside [data, data + size); every fault is thrown as the
// user's sentence.
Phrase parseMidiFile(const uint8_t* data, size_t size);
Phrase parseMidiFile(const std::vector<uint8_t>& data);

// Reads one variable-length quantity (at most four bytes) at position, never
// at or beyond limit, and advances position past it.
uint32_t readVarLen(const uint8_t* data, size_t& position, size_t limit);

// A note-on still waiting for its note-off.
struct PendingImportedNote {
    uint64_t tick = 0;
    int32_t velocity = 0;
};

// What the parser carries while it reads: the current track's open notes by
// key (channel * 128 + pitch) and the phrase built so far.
struct MidiImportState {
    uint32_t division = 0;
    std::map<uint32_t, std::deque<PendingImportedNote>> pending;
    Phrase phrase;
    bool drumsDropped = false;
};

// Pairs a note-off with the oldest open note-on of its key and appends the
// note (channel 10 is dropped and remembered). A key with nothing open is
// left alone.
void closeImportedNote(MidiImportState& state, uint32_t key, uint64_t offTick);

} // namespace beatloom
