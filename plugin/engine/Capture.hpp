// Turns a recorded take into a phrase.
#pragma once

#include "Records.hpp"

#include <cstdint>
#include <deque>
#include <map>

namespace beatloom {

// Pairs each note-off with the oldest open note-on of its channel and pitch,
// closes held notes at the take's end, drops channel 10 and converts seconds
// to beats at the take's tempo. Notes come in the order they were closed, ids
// 0..n-1. Throws std::runtime_error when the take holds no note.
Phrase captureToPhrase(const CaptureBuffer& buffer);

// A note-on of the take still waiting for its note-off.
struct PendingCapturedNote {
    double time = 0.0; // seconds
    int32_t velocity = 0;
};

// The open notes by key (channel * 128 + pitch) and the phrase built so far.
struct CaptureState {
    std::map<int32_t, std::deque<PendingCapturedNote>> pending;
    Phrase phrase;
};

// Closes the oldest open note-on of key at time (seconds) and appends the
// note; a key with nothing open is left alone.
void closeCapturedNote(CaptureState& state, int32_t key, double time);

} // namespace beatloom
