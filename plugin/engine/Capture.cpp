/*
 * Turns the note events the audio thread recorded, timed in seconds, into a phrase timed in beats
 * at the buffer's tempo. Note-ons wait in a queue per channel and key. Each note-off closes the
 * oldest waiting one, and anything still open closes at the buffer's end time. Drum-channel notes
 * are matched and then dropped, and notes are appended in the order they close.
 */
#include "Capture.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace beatloom {

namespace {

constexpr int32_t kDrumChannel = 9;
constexpr int32_t kKeysPerChannel = 128;
constexpr double kSecondsPerMinute = 60.0;

// The audio thread stores MIDI bytes, so anything else cannot be a note.
bool isNoteEvent(const CapturedEvent& event)
{
    const bool pitchOk = event.pitch >= 0 && event.pitch < kKeysPerChannel;
    const bool channelOk = event.channel >= 0 && event.channel <= 15;
    // Velocity is checked only on note-ons; a note-off's velocity is ignored.
    const bool velocityOk = !event.on || (event.velocity >= 1 && event.velocity <= 127);
    return pitchOk && channelOk && velocityOk;
}

} // namespace

void closeCapturedNote(CaptureState& state, int32_t key, double time)
{
    const auto found = state.pending.find(key);
    if (found == state.pending.end() || found->second.empty())
        return;
    const PendingCapturedNote on = found->second.front();
    found->second.pop_front();

    // The key packs channel and pitch: channel 2, pitch 60 gives 316, and 316 / 128 and 316 % 128
    // recover 2 and 60.
    const int32_t channel = key / kKeysPerChannel;
    // Zero-based channel 9 is MIDI channel 10; its note leaves the queue but is never kept.
    if (channel == kDrumChannel)
        return;
    const double beatsPerSecond = state.phrase.tempo / kSecondsPerMinute;
    // At 120 beats per minute, 2 beats per second: an on at 1.0 s and an off at 1.25 s give start
    // 2 and length 0.5.
    double length = (time - on.time) * beatsPerSecond;
    // The negated test also catches a NaN length.
    if (!(length >= kMinNoteBeats))
        length = kMinNoteBeats;

    Note note;
    note.start = on.time * beatsPerSecond;
    note.length = length;
    note.pitch = key % kKeysPerChannel;
    note.velocity = on.velocity;
    note.channel = channel;
    // Ids follow the phrase's size, so they run 0, 1, 2 in closing order.
    note.id = uint32_t(state.phrase.notes.size());
    note.flag = 0;
    state.phrase.notes.push_back(note);
}

Phrase captureToPhrase(const CaptureBuffer& buffer)
{
    CaptureState state;
    state.phrase.tempo = buffer.tempo;

    const uint32_t storedCount = static_cast<uint32_t>(buffer.count.load());
    // Never reads past the stored events, even if the count reports more.
    const size_t count = std::min<size_t>(storedCount, buffer.events.size());
    for (size_t i = 0; i < count; ++i) {
        const CapturedEvent& event = buffer.events[i];
        if (!isNoteEvent(event))
            continue;
        const int32_t key = event.channel * kKeysPerChannel + event.pitch;
        if (event.on)
            state.pending[key].push_back({event.time, event.velocity});
        else
            closeCapturedNote(state, key, event.time);
    }
    for (auto& entry : state.pending)
        while (!entry.second.empty())
            closeCapturedNote(state, entry.first, buffer.endTime);

    if (state.phrase.notes.empty())
        throw std::runtime_error("No se recibieron notas MIDI. Usa un controlador o importa .mid.");
    if (buffer.overflow.load())
        state.phrase.remarks += "Grabacion limitada a 60 segundos / 8192 eventos. ";
    return std::move(state.phrase);
}

} // namespace beatloom
