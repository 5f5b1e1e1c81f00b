// The bytes of an exported Standard MIDI File: format 0, one track, 960 ticks
// per quarter note, one tempo and one time signature, then the notes.
#pragma once

#include "Records.hpp"

#include <cstdint>
#include <vector>

namespace beatloom {

constexpr uint32_t kExportTicksPerBeat = 960;

// Which notes an export takes: every note, only flag 0, or only flag 1.
// Any other value takes every note.
enum ExportSelection : int32_t {
    kExportAll = 0,
    kExportUnflagged = 1,
    kExportFlagged = 2,
};

// Builds the whole file in memory. Throws std::runtime_error with the user's
// sentence when a chosen note is out of range or no note is chosen.
std::vector<uint8_t> buildMidiFile(const Phrase& phrase, int32_t selection);

// Microseconds per quarter note for a tempo in BPM, clamped to 30..240
// (not a number counts as 240).
uint32_t midiTempoMicroseconds(double tempo);

// Appends value as a variable-length quantity, most significant group first.
void appendVarLen(std::vector<uint8_t>& out, uint32_t value);

} // namespace beatloom
