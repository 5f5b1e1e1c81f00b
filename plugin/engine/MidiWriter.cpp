/*
 * Writes a phrase as a format 0 MIDI file with one track. buildMidiFile keeps the notes the
 * selection chooses and throws on any chosen note out of range. It turns each note into a note-on
 * and a note-off at 960 ticks per beat, packed into one 64-bit word, and sorts them. It then
 * writes the tempo and time-signature metas, the events as delta times each with its full status
 * byte, and the end of track, and puts the header chunk and the track chunk header in front.
 */
#include "MidiWriter.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace beatloom {

namespace {

// 512 beats is 491520 ticks, so every tick of an accepted note fits the 32 bits given to it.
constexpr double kMaxExportBeats = 512.0;
constexpr double kMinExportTempo = 30.0;
constexpr double kMaxExportTempo = 240.0;
constexpr double kMicrosecondsPerMinute = 60000000.0;
// Note-off sorts below note-on because 0x80 < 0x90.
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kNoteOff = 0x80;

// One note-on or note-off packed into a word so the sort moves plain values:
// tick in bits 0-31, kind 32-39, channel 40-47, pitch 48-55, velocity 56-63.
using ExportEvent = uint64_t;

// Each field after the tick is assumed to fit 8 bits; isExportable has already checked pitch,
// channel and velocity.
ExportEvent packEvent(uint32_t tick, uint8_t kind, uint32_t channel, uint32_t pitch, uint32_t velocity)
{
    return uint64_t(tick) | (uint64_t(kind) << 32) | (uint64_t(channel) << 40) | (uint64_t(pitch) << 48)
        | (uint64_t(velocity) << 56);
}

uint32_t eventTick(ExportEvent e) { return uint32_t(e); }
uint8_t eventKind(ExportEvent e) { return uint8_t(e >> 32); }
uint8_t eventChannel(ExportEvent e) { return uint8_t(e >> 40); }
uint8_t eventPitch(ExportEvent e) { return uint8_t(e >> 48); }
uint8_t eventVelocity(ExportEvent e) { return uint8_t(e >> 56); }

// Any selection other than 1 or 2 takes the note.
bool isSelected(const Note& note, int32_t selection)
{
    if (selection == kExportUnflagged)
        return note.flag == 0;
    if (selection == kExportFlagged)
        return note.flag != 0;
    return true;
}

bool isExportable(const Note& note)
{
    if (!std::isfinite(note.start) || !std::isfinite(note.length))
        return false;
    if (note.start < 0.0 || note.length <= 0.0 || note.start + note.length > kMaxExportBeats)
        return false;
    // The cast turns negative values into huge ones, so a single upper-bound comparison also
    // rejects them.
    return uint32_t(note.pitch) <= 127 && uint32_t(note.channel) <= 15 && uint32_t(note.velocity) >= 1
        && uint32_t(note.velocity) <= 127;
}

// Nearest tick, halves away from zero.
uint32_t beatsToTicks(double beats)
{
    // Half a beat gives 480 ticks.
    return uint32_t(std::round(beats * kExportTicksPerBeat));
}

// Base-2 logarithm of the denominator, truncated; 0 for anything below 2.
uint8_t denominatorPower(int32_t denominator)
{
    // A denominator of 8 gives 3, and 6 gives 2.
    uint8_t power = 0;
    while (power < 30 && (int64_t(1) << (power + 1)) <= denominator)
        ++power;
    return power;
}

void appendBig32(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(uint8_t(value >> 24));
    out.push_back(uint8_t(value >> 16));
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

} // namespace

uint32_t midiTempoMicroseconds(double tempo)
{
    // 120 BPM gives 60000000 / 120 = 500000; 20 BPM is clamped to 30, giving 2000000.
    const double bpm = std::isnan(tempo) ? kMaxExportTempo : std::clamp(tempo, kMinExportTempo, kMaxExportTempo);
    uint32_t microseconds = uint32_t(kMicrosecondsPerMinute / bpm);
    // A tempo read back from a file is 60e6 / R, whose quotient may come out a
    // hair below R; truncating that would slow the tempo on every re-export.
    if (kMicrosecondsPerMinute / double(microseconds + 1) == bpm)
        ++microseconds;
    return microseconds;
}

void appendVarLen(std::vector<uint8_t>& out, uint32_t value)
{
    // Counts the 7-bit groups needed: 127 needs one, 128 needs two and is written as 0x81 0x00,
    // and 0 writes a single 0x00.
    int groups = 1;
    while (groups < 5 && (value >> (7 * groups)) != 0)
        ++groups;
    for (int g = groups - 1; g > 0; --g)
        out.push_back(uint8_t(0x80 | ((value >> (7 * g)) & 0x7F)));
    out.push_back(uint8_t(value & 0x7F));
}

std::vector<uint8_t> buildMidiFile(const Phrase& phrase, int32_t selection)
{
    std::vector<ExportEvent> events;
    events.reserve(phrase.notes.size() * 2);
    for (const Note& note : phrase.notes) {
        if (!isSelected(note, selection))
            continue;
        if (!isExportable(note))
            throw std::runtime_error("Nota no valida al exportar.");
        const uint32_t onTick = beatsToTicks(note.start);
        const uint32_t endTick = beatsToTicks(note.start + note.length);
        // A note shorter than half a tick would round to no length; it is kept one tick long.
        const uint32_t offTick = std::max(onTick + 1, endTick);
        events.push_back(packEvent(onTick, kNoteOn, uint32_t(note.channel), uint32_t(note.pitch),
                                   uint32_t(note.velocity)));
        events.push_back(packEvent(offTick, kNoteOff, uint32_t(note.channel), uint32_t(note.pitch), 0));
    }
    if (events.empty())
        throw std::runtime_error("Esta seleccion no tiene notas para exportar.");

    // At one tick every note-off comes before every note-on; nothing else moves.
    std::stable_sort(events.begin(), events.end(), [](ExportEvent a, ExportEvent b) {
        if (eventTick(a) != eventTick(b))
            return eventTick(a) < eventTick(b);
        // At equal tick and kind the stable sort keeps the notes' order.
        return eventKind(a) < eventKind(b);
    });

    std::vector<uint8_t> track;
    // 15 bytes for the two metas and about 6 per event, since a delta of more than one byte adds
    // to that.
    track.reserve(15 + events.size() * 6);
    const uint32_t microseconds = midiTempoMicroseconds(phrase.tempo);
    constexpr uint8_t kClocksPerClick = 0x18;
    constexpr uint8_t kThirtySecondsPerQuarter = 0x08;
    // The tempo meta at delta 0, in 24 bits big-endian.
    track.insert(track.end(), {0x00, 0xFF, 0x51, 0x03, uint8_t(microseconds >> 16), uint8_t(microseconds >> 8),
                               uint8_t(microseconds)});
    // The numerator is truncated to one byte; 24 clocks per click and 8 thirty-seconds per quarter
    // are fixed.
    track.insert(track.end(), {0x00, 0xFF, 0x58, 0x04, uint8_t(phrase.numerator),
                               denominatorPower(phrase.denominator), kClocksPerClick, kThirtySecondsPerQuarter});
    uint32_t previousTick = 0;
    for (ExportEvent e : events) {
        // Events are sorted, so the delta is never negative. Running status is not used: every
        // event repeats its status byte.
        appendVarLen(track, eventTick(e) - previousTick);
        previousTick = eventTick(e);
        track.push_back(uint8_t(eventKind(e) | eventChannel(e)));
        track.push_back(eventPitch(e));
        track.push_back(eventVelocity(e));
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});

    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                                 uint8_t(kExportTicksPerBeat >> 8), uint8_t(kExportTicksPerBeat & 0xFF),
                                 'M', 'T', 'r', 'k'};
    // The track length is known only once the track is built, so the chunk header is completed
    // last.
    appendBig32(file, uint32_t(track.size()));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

} // namespace beatloom
