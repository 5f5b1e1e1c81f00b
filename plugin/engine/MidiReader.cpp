/*
 * Turns the bytes of a Standard MIDI File into a phrase of notes. parseMidiFile checks the header
 * chunk, then walks each track chunk in turn and hands its bytes to readTrackEvents. That function
 * decodes delta times with readVarLen, passes tempo and time-signature metas to handleMeta, and
 * queues each note-on under a channel-and-pitch key until closeImportedNote pairs it with a
 * note-off. After each track, closeHangingNotes ends whatever is still open, so open notes never
 * carry into the next track, while the phrase and the FileWide flags build up over the whole file.
 * Finally the notes are sorted by start, numbered, and given remarks about what was skipped.
 */
#include "MidiReader.hpp"

#include "Utf8File.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace beatloom {

namespace {

// Shared by every check that finds the bytes running out before a field it needs.
const char* const kTruncated = "MIDI incompleto o mal formado.";

constexpr size_t kMaxMidiFileBytes = 4194304;
constexpr size_t kReadBlockBytes = 4096;
constexpr uint32_t kMinHeaderLength = 6;
constexpr uint32_t kMaxHeaderLength = 1024;
constexpr uint16_t kMaxTracks = 64;
// Together with the division this bounds a track's tick: at 480 ticks per beat, maxTick is 480 *
// 512 = 245760.
constexpr uint64_t kMaxTrackBeats = 512;
// Caps the overlapping note-ons of one key, so a file that never releases a key makes fail throw
// instead of growing the queue.
constexpr size_t kMaxPendingPerKey = 128;
// Channel 10 counted from zero.
constexpr uint8_t kDrumChannel = 9;
// A key is channel * 128 + pitch, so keys run from 0 to 2047.
constexpr uint32_t kKeysPerChannel = 128;
constexpr double kMicrosecondsPerMinute = 60000000.0;

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

// Big-endian, the byte order of the chunk lengths and header fields.
uint32_t readBig32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint16_t readBig16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Closes the file on every exit from readMidiFile, including the throw from fail.
struct FileCloser {
    std::FILE* file;
    ~FileCloser()
    {
        if (file != nullptr)
            std::fclose(file);
    }
};

// Values that outlive one track.
struct FileWide {
    // Starts at the maximum so that the first tempo event read is always taken.
    uint64_t tempoTick = std::numeric_limits<uint64_t>::max();
    // Counts every valid tempo event; it is only used to add a remark when there are two or more.
    uint32_t tempoCount = 0;
    bool nonNoteSkipped = false;
};

// Only a tempo of exactly 3 bytes and a time signature of exactly 4 are read; every other meta
// type or length is ignored.
void handleMeta(MidiImportState& state, FileWide& wide, uint8_t type, const uint8_t* body,
                uint32_t length, uint64_t tick)
{
    constexpr uint8_t kTempo = 0x51;
    constexpr uint8_t kTimeSignature = 0x58;
    if (type == kTempo && length == 3) {
        // Microseconds per quarter note in 24 bits: 500000 gives 60000000 / 500000 = 120 BPM.
        const uint32_t microseconds = (uint32_t(body[0]) << 16) | (uint32_t(body[1]) << 8) | body[2];
        if (microseconds == 0)
            fail("Tempo MIDI invalido.");
        // Only a strictly earlier tick replaces the kept tempo, so among tempos at equal ticks the
        // first one read stays, even one from an earlier track.
        if (tick < wide.tempoTick) {
            state.phrase.tempo = kMicrosecondsPerMinute / double(microseconds);
            wide.tempoTick = tick;
        }
        ++wide.tempoCount;
    } else if (type == kTimeSignature && length == 4) {
        constexpr uint8_t kMaxNumerator = 32;
        constexpr uint8_t kMaxDenominatorPower = 5;
        const uint8_t nn = body[0];
        const uint8_t dd = body[1];
        // No tick test here, so each time signature overwrites the last one. A numerator of 0 or
        // above 32 becomes 4; the denominator is stored as a power of two, so dd = 3 gives 8 and
        // dd above 5 gives 4.
        state.phrase.numerator = (nn == 0 || nn > kMaxNumerator) ? 4 : nn;
        state.phrase.denominator = dd <= kMaxDenominatorPower ? (1 << dd) : 4;
    }
}

// Reads the events of one track from position up to end; returns the tick of
// its last event.
uint64_t readTrackEvents(MidiImportState& state, FileWide& wide, const uint8_t* data,
                         size_t position, size_t end)
{
    const uint64_t maxTick = uint64_t(state.division) * kMaxTrackBeats;
    uint64_t tick = 0;
    uint8_t runningStatus = 0;
    while (position < end) {
        // Checking after every delta keeps the sum far below overflow, because a single delta
        // holds at most 28 bits.
        tick += readVarLen(data, position, end);
        if (tick > maxTick)
            fail("Pista demasiado larga.");
        if (position >= end)
            fail(kTruncated);
        const uint8_t lead = data[position++];

        uint8_t status = 0;
        bool firstDataRead = false;
        uint8_t firstData = 0;
        // A data byte in the status position means running status: the last channel status is
        // reused and this byte becomes the first data byte.
        if (lead < 0x80) {
            if (runningStatus == 0)
                fail("Running status MIDI invalido.");
            status = runningStatus;
            firstData = lead;
            firstDataRead = true;
        } else if (lead == 0xF0 || lead == 0xF7) {
            const uint32_t length = readVarLen(data, position, end);
            if (length > end - position)
                fail("Evento MIDI incompleto.");
            position += length;
            wide.nonNoteSkipped = true;
            runningStatus = 0;
            continue;
        } else if (lead == 0xFF) {
            constexpr uint8_t kEndOfTrack = 0x2F;
            if (position >= end)
                fail(kTruncated);
            const uint8_t type = data[position++];
            const uint32_t length = readVarLen(data, position, end);
            if (length > end - position)
                fail("Meta evento incompleto.");
            handleMeta(state, wide, type, data + position, length, tick);
            position += length;
            runningStatus = 0;
            // End of track returns at once; any bytes left in the chunk after it are never read.
            if (type == kEndOfTrack)
                return tick;
            continue;
        } else if (lead >= 0xF1) {
            fail("Evento de sistema no compatible en MIDI.");
        } else {
            status = lead;
            runningStatus = lead;
        }

        const uint8_t kind = status & 0xF0;
        // Program change and channel pressure carry one data byte; every other channel message
        // carries two.
        const bool oneDataByte = kind == 0xC0 || kind == 0xD0;
        if (!firstDataRead) {
            if (position >= end)
                fail(kTruncated);
            firstData = data[position++];
        }
        uint8_t secondData = 0;
        if (!oneDataByte) {
            if (position >= end)
                fail(kTruncated);
            secondData = data[position++];
        }
        if (firstData >= 0x80 || secondData >= 0x80)
            fail("Datos MIDI invalidos.");

        // Same key layout as closeImportedNote decodes: channel 2, pitch 60 gives 2 * 128 + 60 =
        // 316.
        const uint32_t key = uint32_t(status & 0x0F) * kKeysPerChannel + firstData;
        // A note-on with velocity 0 closes a note, just as a note-off does.
        if (kind == 0x90 && secondData > 0) {
            std::deque<PendingImportedNote>& queue = state.pending[key];
            queue.push_back({tick, secondData});
            if (queue.size() > kMaxPendingPerKey)
                fail("Demasiadas notas superpuestas.");
        } else if (kind == 0x80 || kind == 0x90) {
            closeImportedNote(state, key, tick);
        } else {
            // Control change, pitch bend and the other channel messages are consumed and only
            // remembered for the remark.
            wide.nonNoteSkipped = true;
        }
    }
    // Reached only when the chunk ends without an End of track event.
    return tick;
}

// A note never released ends a sixteenth plus one tick after its start, or at
// the track's last event when that is later.
void closeHangingNotes(MidiImportState& state, uint64_t lastTick)
{
    // At 480 ticks per beat a hanging note lasts 121 ticks: a note-on at 1000 with the last event
    // at 1050 ends at max(1121, 1050) = 1121.
    const uint64_t hangTicks = state.division / 4 + 1;
    for (auto& entry : state.pending) {
        while (!entry.second.empty()) {
            const uint64_t offTick = std::max(entry.second.front().tick + hangTicks, lastTick);
            // Each call pops the front of the queue, drum notes included, so the loop empties
            // every queue.
            closeImportedNote(state, entry.first, offTick);
        }
    }
    state.pending.clear();
}

} // namespace

std::vector<uint8_t> readMidiFile(const std::string& path)
{
    FileCloser closer{openUtf8File(path, "rb")};
    if (closer.file == nullptr)
        fail("No se pudo abrir el MIDI.");
    std::vector<uint8_t> bytes;
    // Size is checked after each 4 KiB block, so reading stops no more than one block past the
    // limit.
    uint8_t block[kReadBlockBytes];
    for (;;) {
        const size_t got = std::fread(block, 1, sizeof block, closer.file);
        // fread returns 0 both at the end and on an error; ferror below tells them apart.
        if (got == 0)
            break;
        bytes.insert(bytes.end(), block, block + got);
        if (bytes.size() > kMaxMidiFileBytes)
            fail("MIDI demasiado grande (maximo 4 MB).");
    }
    if (std::ferror(closer.file) != 0)
        fail("No se pudo leer todo el MIDI.");
    return bytes;
}

// Seven bits per byte, most significant first; a set high bit means another byte follows, so 0x81
// 0x00 gives 128. A fourth byte that still has its high bit set fails, so every value fits in 28
// bits.
uint32_t readVarLen(const uint8_t* data, size_t& position, size_t limit)
{
    constexpr int kMaxVarLenBytes = 4;
    uint32_t value = 0;
    for (int i = 0; i < kMaxVarLenBytes; ++i) {
        if (position >= limit)
            fail(kTruncated);
        const uint8_t byte = data[position++];
        value = (value << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0)
            return value;
    }
    fail("Delta MIDI no valido.");
}

void closeImportedNote(MidiImportState& state, uint32_t key, uint64_t offTick)
{
    const auto found = state.pending.find(key);
    if (found == state.pending.end() || found->second.empty())
        return;
    const PendingImportedNote on = found->second.front();
    found->second.pop_front();

    const uint32_t channel = key / kKeysPerChannel;
    // A drum note is taken off its queue but never appended.
    if (channel == kDrumChannel) {
        state.drumsDropped = true;
        return;
    }
    const double division = double(state.division);
    const double start = double(on.tick) / division;
    // Zero-length notes become one tick long; offTick is never before on.tick, because ticks only
    // grow within a track and hanging notes end after their start.
    const double length = std::max(double(offTick - on.tick) / division, 1.0 / division);
    if (start + length > kMaxPhraseBeats)
        fail("Trabaja por frases de hasta 256 pulsos.");

    // The flag starts at 0; the id is set after sorting in parseMidiFile.
    Note note;
    note.start = start;
    note.length = length;
    note.pitch = int32_t(key % kKeysPerChannel);
    note.velocity = on.velocity;
    note.channel = int32_t(channel);
    note.flag = 0;
    state.phrase.notes.push_back(note);
    if (state.phrase.notes.size() > kMaxPhraseNotes)
        fail("Maximo 8192 notas por frase.");
}

Phrase parseMidiFile(const std::vector<uint8_t>& data)
{
    return parseMidiFile(data.data(), data.size());
}

Phrase parseMidiFile(const uint8_t* data, size_t size)
{
    constexpr size_t kChunkHeaderBytes = 8;
    constexpr size_t kHeaderFieldsEnd = 14;

    // Every read below is preceded by a size check, so no byte at or past size is touched.
    if (size < 4)
        fail(kTruncated);
    if (std::memcmp(data, "MThd", 4) != 0)
        fail("Selecciona un archivo MIDI .mid, no WAV ni un proyecto del DAW.");
    if (size < kChunkHeaderBytes)
        fail(kTruncated);
    const uint32_t headerLength = readBig32(data + 4);
    if (headerLength < kMinHeaderLength || headerLength > kMaxHeaderLength)
        fail("Cabecera MIDI no valida.");
    if (size < kHeaderFieldsEnd)
        fail(kTruncated);
    const uint16_t format = readBig16(data + 8);
    const uint16_t trackCount = readBig16(data + 10);
    const uint16_t division = readBig16(data + 12);
    if (format > 1 || trackCount == 0 || trackCount > kMaxTracks || (division & 0x8000) != 0 || division == 0)
        fail("Admite MIDI tipo 0/1, hasta 64 pistas y tiempo PPQ (no SMPTE).");
    // A header longer than six bytes must have its extra bytes present; their contents are
    // skipped.
    if (size - kHeaderFieldsEnd < headerLength - kMinHeaderLength)
        fail("Evento MIDI incompleto.");
    size_t position = kChunkHeaderBytes + headerLength;

    MidiImportState state;
    state.division = division;
    FileWide wide;

    for (uint16_t track = 0; track < trackCount; ++track) {
        if (size - position < 4)
            fail(kTruncated);
        // Chunks that are not MTrk are not skipped; one in a track's place fails.
        if (std::memcmp(data + position, "MTrk", 4) != 0)
            fail("Falta una pista MIDI.");
        if (size - position < kChunkHeaderBytes)
            fail(kTruncated);
        const uint32_t trackLength = readBig32(data + position + 4);
        position += kChunkHeaderBytes;
        if (trackLength > size - position)
            fail("Longitud MIDI incorrecta.");
        const size_t end = position + trackLength;

        // Each track starts with no open notes.
        state.pending.clear();
        const uint64_t lastTick = readTrackEvents(state, wide, data, position, end);
        closeHangingNotes(state, lastTick);
        position = end;
    }

    Phrase& phrase = state.phrase;
    // Also reached when every note was on channel 10.
    if (phrase.notes.empty())
        fail("No hay notas melodicas. El canal 10 de bateria se omite.");
    // Notes are appended when they close, so among equal starts the stable sort keeps the order
    // their note-offs were read.
    std::stable_sort(phrase.notes.begin(), phrase.notes.end(),
                     [](const Note& a, const Note& b) { return a.start < b.start; });
    // Ids follow the sorted order, from 0 to n-1.
    for (size_t i = 0; i < phrase.notes.size(); ++i)
        phrase.notes[i].id = uint32_t(i);
    if (wide.nonNoteSkipped)
        phrase.remarks += "Solo notas: se omiten pedal, CC, bend, programas y SysEx. ";
    if (wide.tempoCount >= 2)
        phrase.remarks += "Mapa de tempo reducido al primer tempo. ";
    if (state.drumsDropped)
        phrase.remarks += "Bateria del canal 10 omitida. ";
    return phrase;
}

} // namespace beatloom
