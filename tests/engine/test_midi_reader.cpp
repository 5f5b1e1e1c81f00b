/*
 * Tests for MIDI import: readVarLen, parseMidiFile, closeImportedNote and readMidiFile. Files are
 * assembled with the testkit Track builder and its header, chunk and file helpers, and failures
 * are checked against exact message constants. Prefixes, cut tracks and random byte damage show
 * that every failure falls among the listed messages and that any file which does parse respects
 * the phrase limits. Other tests pin how notes are paired, sorted and given ids, and which tempo,
 * time signature and remarks are kept. The disk test writes into a folder made by mkdtemp and
 * removes its files and the folder afterwards.
 */
#include "MidiReader.hpp"

#include "support/MidiBytes.hpp"

#include <gtest/gtest.h>

#include "support/FileBytes.hpp"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>

using namespace beatloom;
using beatloom::testkit::Bytes;
using beatloom::testkit::Track;

namespace {

// The texts must match the reader's messages byte for byte, since the tests compare them with
// EXPECT_EQ and EXPECT_STREQ.
const char* const kTruncated = "MIDI incompleto o mal formado.";
const char* const kNotMidi = "Selecciona un archivo MIDI .mid, no WAV ni un proyecto del DAW.";
const char* const kBadHeader = "Cabecera MIDI no valida.";
const char* const kUnsupported = "Admite MIDI tipo 0/1, hasta 64 pistas y tiempo PPQ (no SMPTE).";
const char* const kIncompleteEvent = "Evento MIDI incompleto.";
const char* const kMissingTrack = "Falta una pista MIDI.";
const char* const kBadLength = "Longitud MIDI incorrecta.";
const char* const kTooLong = "Pista demasiado larga.";
const char* const kNoRunningStatus = "Running status MIDI invalido.";
const char* const kIncompleteMeta = "Meta evento incompleto.";
const char* const kBadTempo = "Tempo MIDI invalido.";
const char* const kSystemEvent = "Evento de sistema no compatible en MIDI.";
const char* const kBadData = "Datos MIDI invalidos.";
const char* const kOverlapping = "Demasiadas notas superpuestas.";
const char* const kPastPhrase = "Trabaja por frases de hasta 256 pulsos.";
const char* const kTooManyNotes = "Maximo 8192 notas por frase.";
const char* const kNoNotes = "No hay notas melodicas. El canal 10 de bateria se omite.";
const char* const kBadDelta = "Delta MIDI no valido.";

// Each remark ends in a space because remarks are concatenated in a fixed order, non-note, then
// tempo, then drums, as the end of RemarksOnWhatWasSkipped shows.
const char* const kNonNoteRemark = "Solo notas: se omiten pedal, CC, bend, programas y SysEx. ";
const char* const kTempoRemark = "Mapa de tempo reducido al primer tempo. ";
const char* const kDrumRemark = "Bateria del canal 10 omitida. ";

// The 18 messages the damage tests accept from parseMidiFile; any other text fails them.
const std::set<std::string> kParseMessages = {
    kTruncated, kNotMidi, kBadHeader, kUnsupported, kIncompleteEvent, kMissingTrack, kBadLength, kTooLong,
    kNoRunningStatus, kIncompleteMeta, kBadTempo, kSystemEvent, kBadData, kOverlapping, kPastPhrase,
    kTooManyNotes, kNoNotes, kBadDelta};

// Returns an empty string when parsing succeeds, so "" means the bytes parsed.
std::string parseError(const Bytes& bytes)
{
    try {
        parseMidiFile(bytes);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// One note of 480 ticks so a file has something to keep.
Track melody()
{
    Track t;
    t.on(0, 0, 60, 100).off(480, 0, 60);
    return t;
}

// The one-note melody comes first so that a file fails or gets a remark only because of the
// appended events.
Bytes withEvents(const Bytes& events, uint32_t division = 480)
{
    Track t = melody();
    t.raw(events);
    return testkit::file(division, t);
}

// Two tracks that hold most kinds of event, for truncation and mutation.
std::vector<Track> richTracks()
{
    // The pitch-72 note on channel 2 is never closed, so the hanging-note rule runs, and the
    // second track's extra tempo triggers the tempo remark.
    Track first;
    first.meta(0, 0x03, {'L', 'e', 'a', 'd'})
        .tempo(0, 500000)
        .timeSignature(0, 3, 2)
        .sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7})
        .on(0, 0, 60, 100)
        .running(0, 64, 90)
        .event(10, {0xB0, 64, 127})
        .running(5, 64, 0)
        .off(470, 0, 60)
        .on(0, 9, 36, 120)
        .event(0, {0xC3, 5})
        .event(0, {0xE0, 0, 64})
        .off(120, 0, 64)
        .off(0, 9, 36)
        .on(0, 2, 72, 80)
        .end(240);
    Track second;
    second.tempo(0, 400000).on(240, 1, 50, 70).event(0, {0xA1, 50, 10}).end(480);
    return {first, second};
}

Bytes richFile()
{
    // Format 1 with division 480.
    return testkit::file(1, 480, richTracks());
}

std::string tempFolder()
{
    char pattern[] = "/tmp/beatloom-midi-XXXXXX";
    // mkdtemp fills in the XXXXXX of the pattern in place. On failure the test is marked failed
    // and /tmp is used so that later steps still run.
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    return made != nullptr ? made : "/tmp";
}

void writeBytes(const std::string& path, const Bytes& bytes)
{
    // ASSERT_TRUE here returns only from this helper, not from the calling test.
    ASSERT_TRUE(testkit::writeBytes(path, bytes)) << path;
}

} // namespace

TEST(MidiReader, VariableLengthQuantities)
{
    // limit is how many bytes readVarLen may read; value and position are the expected result and
    // the read position after the call.
    struct Case {
        Bytes bytes;
        size_t limit;
        uint32_t value;
        size_t position;
        const char* error;
    };
    // Each byte adds 7 bits and a set high bit means more bytes follow: 0x87 0x40 is 7 * 128 + 64
    // = 960. {0x40, 0x99} stops after one byte at position 1. A fifth byte is refused, and so is a
    // limit that ends the number, even when more bytes follow.
    const Case cases[] = {
        {{0x00}, 1, 0, 1, nullptr},
        {{0x7F}, 1, 127, 1, nullptr},
        {{0x81, 0x00}, 2, 128, 2, nullptr},
        {{0x87, 0x40}, 2, 960, 2, nullptr},
        {{0xFF, 0x7F}, 2, 16383, 2, nullptr},
        {{0x81, 0x80, 0x00}, 3, 16384, 3, nullptr},
        {{0xFF, 0xFF, 0xFF, 0x7F}, 4, (1u << 28) - 1, 4, nullptr},
        {{0x40, 0x99}, 2, 0x40, 1, nullptr},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 5, 0, 0, kBadDelta},
        {{0x81}, 1, 0, 0, kTruncated},
        {{0x81, 0x00}, 1, 0, 0, kTruncated},
        {{}, 0, 0, 0, kTruncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        size_t position = 0;
        if (c.error != nullptr) {
            try {
                readVarLen(c.bytes.data(), position, c.limit);
                ADD_FAILURE() << "no failure";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            continue;
        }
        EXPECT_EQ(readVarLen(c.bytes.data(), position, c.limit), c.value);
        EXPECT_EQ(position, c.position);
    }
}

TEST(MidiReader, RefusesMalformedFiles)
{
    Track runningFirst;
    // A data byte with no earlier status byte.
    runningFirst.raw({0x00, 0x3C, 0x40});
    Track overlapping;
    // 129 notes held on one key; 128 are accepted in LimitsThatAreStillAccepted.
    for (int i = 0; i < 129; ++i)
        overlapping.on(0, 0, 60, 100);
    Track drumsOnly;
    drumsOnly.on(0, 9, 36, 100).off(10, 9, 36);
    Track nothing;
    nothing.tempo(0, 500000).event(0, {0xB0, 7, 100}).end();
    Track pastPhrase;
    // On at beat 255, lasting 481 ticks, so it ends one tick past beat 256.
    pastPhrase.on(255 * 480, 0, 60, 100).off(480 + 1, 0, 60);
    Track tooManyNotes;
    for (int i = 0; i < 8193; ++i)
        tooManyNotes.on(0, 0, 60, 100).off(0, 0, 60);
    Track tooLong = melody();
    // The melody ends at tick 480, so this meta lands at 480 * 512 + 1, one tick past 512 beats;
    // HeaderAndChunkLayout accepts one tick less.
    tooLong.meta(480 * 512 - 480 + 1, 0x01, {});

    Bytes twoAnnounced = testkit::file(480, melody());
    // Byte 11 is the low byte of the header's track count, so two tracks are announced while one
    // follows.
    twoAnnounced[11] = 2;
    // Announces a 10-byte header, but the file stops at 16 bytes.
    Bytes extraHeaderMissing = testkit::header(0, 1, 480, 10);
    extraHeaderMissing.resize(16);
    Bytes wrongChunk = testkit::header(0, 1, 480);
    testkit::append(wrongChunk, testkit::chunk("MTrX", melody().data));
    Bytes trackTooLong = testkit::file(480, melody());
    // Byte 21 is the last byte of the first track's length (14 header bytes, 4 id bytes, then
    // length bytes 18 to 21), so the chunk claims one byte more than the file holds.
    trackTooLong[21] += 1;
    Bytes headerOnly = testkit::header(0, 1, 480);
    Bytes shortTrackHeader = headerOnly;
    testkit::append(shortTrackHeader, {'M', 'T', 'r', 'k', 0, 0});
    Bytes shortTrackId = headerOnly;
    testkit::append(shortTrackId, {'M', 'T', 'r'});

    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    const Case cases[] = {
        {"empty", {}, kTruncated},
        {"three bytes", {'M', 'T', 'h'}, kTruncated},
        {"wav", {'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E'}, kNotMidi},
        {"id only", {'M', 'T', 'h', 'd'}, kTruncated},
        {"header length cut", {'M', 'T', 'h', 'd', 0, 0, 0}, kTruncated},
        {"header length 5", testkit::header(0, 1, 480, 5), kBadHeader},
        {"header length 1025", testkit::header(0, 1, 480, 1025), kBadHeader},
        {"header fields cut", Bytes(headerOnly.begin(), headerOnly.begin() + 13), kTruncated},
        {"format 2", testkit::header(2, 1, 480), kUnsupported},
        {"no tracks", testkit::header(0, 0, 480), kUnsupported},
        {"65 tracks", testkit::header(1, 65, 480), kUnsupported},
        {"smpte", testkit::header(0, 1, 0xE728), kUnsupported},
        {"division 0", testkit::header(0, 1, 0), kUnsupported},
        {"further header bytes missing", extraHeaderMissing, kIncompleteEvent},
        {"fewer tracks than announced", twoAnnounced, kTruncated},
        {"no track at all", headerOnly, kTruncated},
        {"track id cut", shortTrackId, kTruncated},
        {"track length cut", shortTrackHeader, kTruncated},
        {"other chunk", wrongChunk, kMissingTrack},
        {"track longer than file", trackTooLong, kBadLength},
        {"tick past 512 beats", testkit::file(480, tooLong), kTooLong},
        {"data byte first", testkit::file(480, runningFirst), kNoRunningStatus},
        {"data byte after meta", withEvents({0x00, 0xFF, 0x01, 0x00, 0x00, 0x3C, 0x40}), kNoRunningStatus},
        {"data byte after sysex", withEvents({0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0x3C, 0x00}),
         kNoRunningStatus},
        {"sysex too long", withEvents({0x00, 0xF0, 0x05, 0x01}), kIncompleteEvent},
        {"escape too long", withEvents({0x00, 0xF7, 0x02}), kIncompleteEvent},
        {"meta too long", withEvents({0x00, 0xFF, 0x01, 0x04, 'a'}), kIncompleteMeta},
        {"meta type missing", withEvents({0x00, 0xFF}), kTruncated},
        {"meta length missing", withEvents({0x00, 0xFF, 0x51}), kTruncated},
        {"tempo zero", withEvents({0x00, 0xFF, 0x51, 0x03, 0, 0, 0}), kBadTempo},
        {"status F1", withEvents({0x00, 0xF1, 0x00}), kSystemEvent},
        {"status F6", withEvents({0x00, 0xF6}), kSystemEvent},
        {"status F8", withEvents({0x00, 0xF8}), kSystemEvent},
        {"status FE", withEvents({0x00, 0xFE}), kSystemEvent},
        {"first data byte high", withEvents({0x00, 0x90, 0x80, 0x40}), kBadData},
        {"second data byte high", withEvents({0x00, 0x80, 0x3C, 0xFF}), kBadData},
        {"program data high", withEvents({0x00, 0xC0, 0x80}), kBadData},
        {"second data byte missing", withEvents({0x00, 0x90, 0x3C}), kTruncated},
        {"program data missing", withEvents({0x00, 0xC0}), kTruncated},
        {"message missing", withEvents({0x00}), kTruncated},
        {"delta cut", withEvents({0x81}), kTruncated},
        {"delta of five bytes", withEvents({0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 0x3C, 0x40}), kBadDelta},
        {"meta length of five bytes", withEvents({0x00, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0x00}), kBadDelta},
        {"129 held notes", testkit::file(480, overlapping), kOverlapping},
        {"note past beat 256", testkit::file(480, pastPhrase), kPastPhrase},
        {"8193 notes", testkit::file(480, tooManyNotes), kTooManyNotes},
        {"drums only", testkit::file(480, drumsOnly), kNoNotes},
        {"no note events", testkit::file(480, nothing), kNoNotes},
        {"empty track", testkit::file(480, Track{}), kNoNotes},
    };
    // Each case is compared by message, so a file that fails for another reason also fails the
    // test.
    for (const Case& c : cases)
        EXPECT_EQ(parseError(c.bytes), c.message) << c.name;
}

TEST(MidiReader, EveryPrefixOfAFileFailsWithItsMessage)
{
    const Bytes whole = richFile();
    ASSERT_EQ(parseError(whole), "");
    // 14 header bytes plus the 8-byte track chunk header; any cut before the track body must read
    // as truncated.
    const size_t firstTrackBody = 14 + 8;
    for (size_t length = 0; length < whole.size(); ++length) {
        const Bytes prefix(whole.begin(), whole.begin() + long(length));
        const std::string error = parseError(prefix);
        if (length < firstTrackBody)
            EXPECT_EQ(error, kTruncated) << length;
        else
            EXPECT_TRUE(error == kBadLength || error == kTruncated) << length << ": " << error;
    }
}

TEST(MidiReader, EveryCutOfATrackEndsInAMessageOrAPhrase)
{
    // The chunk length follows the cut, so the events themselves end early.
    const Bytes events = richTracks()[0].data;
    // Lengths from zero up to the whole track are tried, so cuts fall inside deltas, statuses,
    // data and meta payloads.
    for (size_t length = 0; length <= events.size(); ++length) {
        Track cut;
        cut.raw(Bytes(events.begin(), events.begin() + long(length)));
        const std::string error = parseError(testkit::file(480, cut));
        // A cut may still leave a valid phrase, for example after the first note closes.
        EXPECT_TRUE(error.empty() || kParseMessages.count(error) == 1) << length << ": " << error;
    }
}

TEST(MidiReader, DamagedBytesNeverEscapeTheMessages)
{
    const Bytes whole = richFile();
    std::mt19937 random(20240611u);
    // 20000 rounds of one to four overwritten bytes; in one round out of three the file is also
    // truncated, possibly to nothing.
    for (int round = 0; round < 20000; ++round) {
        Bytes damaged = whole;
        const int changes = 1 + int(random() % 4);
        for (int i = 0; i < changes; ++i)
            damaged[random() % damaged.size()] = uint8_t(random());
        if (random() % 3 == 0)
            damaged.resize(random() % damaged.size());
        try {
            const Phrase p = parseMidiFile(damaged);
            // Any file that parses must still meet the limits: at least one note, at most
            // kMaxPhraseNotes, each ending by kMaxPhraseBeats, and none on drum channel 9.
            ASSERT_FALSE(p.notes.empty());
            ASSERT_LE(p.notes.size(), kMaxPhraseNotes);
            for (const Note& n : p.notes) {
                ASSERT_LE(n.start + n.length, kMaxPhraseBeats);
                ASSERT_NE(n.channel, 9);
            }
        } catch (const std::runtime_error& e) {
            ASSERT_EQ(kParseMessages.count(e.what()), 1u) << e.what();
        }
    }
}

TEST(MidiReader, ReadsAPlainNote)
{
    Track t;
    // At division 480, delta 240 gives start 0.5 and the off 480 ticks later gives length 1. The
    // off's velocity 0x7F is ignored, and velocity stays 101.
    t.on(240, 3, 62, 101).off(480, 3, 62, 0x7F).end();
    const Phrase p = parseMidiFile(testkit::file(480, t));
    ASSERT_EQ(p.notes.size(), 1u);
    EXPECT_EQ(p.notes[0].start, 0.5);
    EXPECT_EQ(p.notes[0].length, 1.0);
    EXPECT_EQ(p.notes[0].pitch, 62);
    EXPECT_EQ(p.notes[0].velocity, 101);
    EXPECT_EQ(p.notes[0].channel, 3);
    EXPECT_EQ(p.notes[0].id, 0u);
    EXPECT_EQ(p.notes[0].flag, 0u);
    // Without tempo or time signature events the defaults are 100 and 4/4.
    EXPECT_EQ(p.tempo, 100.0);
    EXPECT_EQ(p.numerator, 4);
    EXPECT_EQ(p.denominator, 4);
    EXPECT_EQ(p.remarks, "");
}

TEST(MidiReader, NoteLengths)
{
    struct Case {
        const char* name;
        Track track;
        double start;
        double length;
    };
    // At division 480 a note left open lasts to the track's last event but never less than 121
    // ticks. A last event 40 ticks later still gives 121, while one 1040 ticks later gives 1040.
    const Case cases[] = {
        {"on and off at one tick", Track().on(96, 0, 60, 90).off(0, 0, 60), 0.2, 1.0 / 480},
        {"note-on of velocity 0 closes", Track().on(0, 0, 60, 90).on(240, 0, 60, 0), 0.0, 0.5},
        {"hanging note, later last event", Track().on(960, 0, 60, 90).meta(40, 0x01, {}), 2.0, 121.0 / 480},
        {"hanging note, end of track at its start", Track().on(960, 0, 60, 90).end(), 2.0, 121.0 / 480},
        {"hanging note, last event far later", Track().on(960, 0, 60, 90).end(1040), 2.0, 1040.0 / 480},
        {"note ends on beat 256", Track().on(255 * 480, 0, 60, 90).off(480, 0, 60), 255.0, 1.0},
        {"hanging note ends on beat 256", Track().on(256 * 480 - 121, 0, 60, 90).end(), (256 * 480 - 121) / 480.0,
         121.0 / 480},
    };
    for (const Case& c : cases) {
        const Phrase p = parseMidiFile(testkit::file(480, c.track));
        ASSERT_EQ(p.notes.size(), 1u) << c.name;
        EXPECT_DOUBLE_EQ(p.notes[0].start, c.start) << c.name;
        EXPECT_DOUBLE_EQ(p.notes[0].length, c.length) << c.name;
    }
    // Starting at 256 * 480 - 120, the 121-tick minimum ends one tick past beat 256, while the
    // case above at -121 fits exactly.
    EXPECT_EQ(parseError(testkit::file(480, Track().on(256 * 480 - 120, 0, 60, 90).end())), kPastPhrase);
}

TEST(MidiReader, PairsNotesFirstInFirstOutWithinATrack)
{
    Track first;
    // Division 100. Two opens of pitch 60 close in order, v10 at tick 200 and v20 at tick 300; the
    // off for pitch 61 has nothing to close; pitch 62 opens at 300 and the track's last event is
    // at 780.
    first.on(0, 0, 60, 10).on(100, 0, 60, 20).off(100, 0, 60).off(100, 0, 60).off(0, 0, 61).on(0, 0, 62, 30).end(480);
    Track second;
    second.off(0, 0, 62).on(0, 0, 70, 40).off(10, 0, 70);
    const Phrase p = parseMidiFile(testkit::file(1, 100, {first, second}));
    ASSERT_EQ(p.notes.size(), 4u);
    EXPECT_EQ(p.notes[0].velocity, 10);
    EXPECT_DOUBLE_EQ(p.notes[0].length, 2.0);
    EXPECT_EQ(p.notes[1].velocity, 40); // starts at 0 like the first, closed in a later track
    EXPECT_EQ(p.notes[2].velocity, 20);
    EXPECT_DOUBLE_EQ(p.notes[2].start, 1.0);
    EXPECT_DOUBLE_EQ(p.notes[2].length, 2.0);
    // The note-off of track 2 leaves track 1's note held until its last event.
    EXPECT_EQ(p.notes[3].pitch, 62);
    EXPECT_DOUBLE_EQ(p.notes[3].start, 3.0);
    EXPECT_DOUBLE_EQ(p.notes[3].length, 4.8);
    // Ids follow the final sorted order, 0 to 3.
    for (size_t i = 0; i < p.notes.size(); ++i)
        EXPECT_EQ(p.notes[i].id, i);
}

TEST(MidiReader, EqualStartsKeepTheOrderTheyWereClosed)
{
    // A chord released 64, 67, 60; then two held notes closed in key order.
    Track t;
    t.on(0, 0, 60, 100).on(0, 0, 64, 100).on(0, 0, 67, 100).off(240, 0, 64).off(10, 0, 67).off(10, 0, 60);
    // A pending key is channel * 128 + pitch, so channel 0 pitch 90 (key 90) closes before channel
    // 1 pitch 50 (key 178).
    t.on(0, 1, 50, 100).on(0, 0, 90, 100).end(10);
    const Phrase p = parseMidiFile(testkit::file(480, t));
    ASSERT_EQ(p.notes.size(), 5u);
    const int pitches[] = {64, 67, 60, 90, 50};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(p.notes[i].pitch, pitches[i]) << i;
        EXPECT_EQ(p.notes[i].id, i);
    }
}

TEST(MidiReader, SortsTracksByStart)
{
    Track late;
    late.on(960, 0, 72, 100).off(480, 0, 72);
    Track early;
    early.on(0, 0, 48, 100).off(480, 0, 48).on(0, 0, 50, 100).off(480, 0, 50);
    // Format 1 with the later track first; notes from all tracks are sorted by start and then
    // numbered, so pitch 72 gets id 2.
    const Phrase p = parseMidiFile(testkit::file(1, 480, {late, early}));
    ASSERT_EQ(p.notes.size(), 3u);
    EXPECT_EQ(p.notes[0].pitch, 48);
    EXPECT_EQ(p.notes[1].pitch, 50);
    EXPECT_EQ(p.notes[2].pitch, 72);
    EXPECT_EQ(p.notes[2].id, 2u);
}

TEST(MidiReader, DropsDrumsWithARemark)
{
    Track t;
    // Channel index 9 is dropped both when closed and when left hanging (pitch 38), with a single
    // remark.
    t.on(0, 9, 36, 100).on(0, 0, 60, 100).off(480, 9, 36).off(0, 0, 60).on(0, 9, 38, 100).end(10);
    const Phrase p = parseMidiFile(testkit::file(480, t));
    ASSERT_EQ(p.notes.size(), 1u);
    EXPECT_EQ(p.notes[0].pitch, 60);
    EXPECT_EQ(p.remarks, kDrumRemark);
}

TEST(MidiReader, TakesTheEarliestTempo)
{
    struct Case {
        const char* name;
        std::vector<Track> tracks;
        double tempo;
        bool remark;
    };
    // Tempo is 60000000 divided by the microseconds per quarter: 500000 gives 120, 750000 gives 80
    // and 5000000 gives 12. The earliest tick wins, ties go to the earlier track, and any second
    // tempo event adds the remark.
    const Case cases[] = {
        {"one tempo of 500000", {melody().tempo(0, 500000)}, 120.0, false},
        {"5000000 is not limited", {melody().tempo(0, 5000000)}, 12.0, false},
        {"later tempo in one track", {Track().tempo(0, 500000).tempo(480, 1000000).raw(melody().data)}, 120.0,
         true},
        {"equal ticks in two tracks, first wins", {Track().tempo(0, 500000), Track().tempo(0, 600000).raw(melody().data)}, 120.0,
         true},
        {"earlier tick in a later track wins", {Track().tempo(480, 500000), Track().tempo(0, 750000).raw(melody().data)}, 80.0, true},
        {"no tempo", {melody()}, 100.0, false},
    };
    for (const Case& c : cases) {
        const Phrase p = parseMidiFile(testkit::file(1, 480, c.tracks));
        EXPECT_DOUBLE_EQ(p.tempo, c.tempo) << c.name;
        EXPECT_EQ(p.remarks, c.remark ? kTempoRemark : "") << c.name;
    }
}

TEST(MidiReader, TakesTheLastTimeSignatureRead)
{
    struct Case {
        const char* name;
        Track track;
        int numerator;
        int denominator;
    };
    // The denominator is 2^exponent. A numerator outside 1..32 becomes 4 and an exponent above 5
    // gives 4, each checked on its own; a 0x58 meta whose length is not 4 is skipped.
    const Case cases[] = {
        {"3/4 then 6/8", Track().timeSignature(0, 3, 2).raw(melody().data).timeSignature(0, 6, 3), 6, 8},
        {"numerator 0", Track().timeSignature(0, 0, 3), 4, 8},
        {"numerator 33", Track().timeSignature(0, 33, 1), 4, 2},
        {"numerator 32 and 1/32", Track().timeSignature(0, 32, 5), 32, 32},
        {"exponent 0", Track().timeSignature(0, 7, 0), 7, 1},
        {"exponent 6", Track().timeSignature(0, 5, 6), 5, 4},
        {"wrong length is skipped", Track().timeSignature(0, 3, 2).meta(0, 0x58, {6, 3, 24}), 3, 4},
    };
    for (const Case& c : cases) {
        Track t = c.track;
        t.raw(melody().data);
        const Phrase p = parseMidiFile(testkit::file(480, t));
        EXPECT_EQ(p.numerator, c.numerator) << c.name;
        EXPECT_EQ(p.denominator, c.denominator) << c.name;
    }
    // The last one read wins even when its tick is earlier.
    Track later;
    later.timeSignature(960, 6, 3);
    const Phrase p = parseMidiFile(testkit::file(1, 480, {later, Track().timeSignature(0, 3, 2).raw(melody().data)}));
    EXPECT_EQ(p.numerator, 3);
    EXPECT_EQ(p.denominator, 4);
}

TEST(MidiReader, RunningStatusCarriesAcrossChannelMessages)
{
    Track t;
    // 0x90 running status opens 64 and closes 60 with velocity 0 at tick 240. Then a control
    // change sets a new running status that carries a second control change.
    t.on(0, 0, 60, 100).running(0, 64, 90).running(240, 60, 0).event(0, {0xB0, 7, 100}).running(0, 10, 64);
    // The 0x80 closes 64; the running off for 99 has nothing pending and is ignored; 67 closes 480
    // ticks later through a running velocity 0.
    t.event(0, {0x80, 64, 0}).running(0, 99, 0).on(0, 0, 67, 80).running(480, 67, 0);
    const Phrase p = parseMidiFile(testkit::file(480, t));
    ASSERT_EQ(p.notes.size(), 3u);
    EXPECT_DOUBLE_EQ(p.notes[0].length, 0.5);
    EXPECT_EQ(p.notes[0].pitch, 60);
    EXPECT_EQ(p.notes[1].pitch, 64);
    EXPECT_EQ(p.notes[2].pitch, 67);
    EXPECT_DOUBLE_EQ(p.notes[2].length, 1.0);
    EXPECT_EQ(p.remarks, kNonNoteRemark);
}

TEST(MidiReader, RemarksOnWhatWasSkipped)
{
    struct Case {
        const char* name;
        Bytes events;
        const char* remarks;
    };
    // Channel messages other than notes, and both kinds of sysex, add the non-note remark. Meta
    // events such as names and key signatures add none, and a tempo meta of the wrong length
    // leaves the tempo at 100.
    const Case cases[] = {
        {"control change", {0x00, 0xB0, 64, 127}, kNonNoteRemark},
        {"program change", {0x00, 0xC5, 3}, kNonNoteRemark},
        {"channel pressure", {0x00, 0xD0, 30}, kNonNoteRemark},
        {"key pressure", {0x00, 0xA0, 60, 30}, kNonNoteRemark},
        {"pitch bend", {0x00, 0xE0, 0, 64}, kNonNoteRemark},
        {"sysex", {0x00, 0xF0, 0x02, 0x01, 0xF7}, kNonNoteRemark},
        {"escaped sysex", {0x00, 0xF7, 0x01, 0x01}, kNonNoteRemark},
        {"track name", {0x00, 0xFF, 0x03, 0x02, 'a', 'b'}, ""},
        {"key signature", {0x00, 0xFF, 0x59, 0x02, 0x01, 0x00}, ""},
        {"tempo of another length", {0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}, ""},
    };
    for (const Case& c : cases) {
        const Phrase p = parseMidiFile(withEvents(c.events));
        EXPECT_EQ(p.remarks, c.remarks) << c.name;
        EXPECT_EQ(p.tempo, 100.0) << c.name;
    }
    Track all;
    all.tempo(0, 500000).tempo(0, 600000).event(0, {0xB0, 1, 1}).on(0, 9, 36, 1).raw(melody().data);
    EXPECT_EQ(parseMidiFile(testkit::file(480, all)).remarks,
              std::string(kNonNoteRemark) + kTempoRemark + kDrumRemark);
}

TEST(MidiReader, HeaderAndChunkLayout)
{
    // A longer header moves the first track to offset 8 + length.
    Bytes longHeader = testkit::header(0, 1, 480, 10);
    // 8 bytes of id and length plus a 10-byte body.
    ASSERT_EQ(longHeader.size(), 18u);
    testkit::append(longHeader, testkit::chunk("MTrk", melody().data));
    EXPECT_EQ(parseMidiFile(longHeader).notes.size(), 1u);

    // Chunks beyond the announced tracks, and bytes after an end of track, are not read.
    Bytes extra = testkit::file(480, melody().end().raw({0xF1, 0xF1, 0xF1}));
    testkit::append(extra, testkit::chunk("XFIH", {1, 2, 3}));
    testkit::append(extra, {0xFF, 0xFF});
    EXPECT_EQ(parseMidiFile(extra).notes.size(), 1u);

    // The last tick allowed is 512 beats.
    Track longest = melody();
    // Tick 480 + 480 * 512 - 480 is exactly 512 beats, the last tick accepted.
    longest.meta(480 * 512 - 480, 0x01, {});
    EXPECT_EQ(parseMidiFile(testkit::file(480, longest)).notes.size(), 1u);
}

TEST(MidiReader, LimitsThatAreStillAccepted)
{
    Track held;
    // 128 opens on one key are the most that may be held.
    for (int i = 0; i < 128; ++i)
        held.on(0, 0, 60, 100);
    for (int i = 0; i < 128; ++i)
        held.off(1, 0, 60);
    held.on(0, 0, 61, 100); // another key has its own queue
    EXPECT_EQ(parseMidiFile(testkit::file(480, held)).notes.size(), 129u);

    Track many;
    // The channel index 9 is replaced by 0 so that no note is dropped as drums; each note lasts
    // one tick at division 96.
    for (int i = 0; i < 8192; ++i)
        many.on(0, i % 16 == 9 ? 0 : i % 16, i % 128, 100).off(1, i % 16 == 9 ? 0 : i % 16, i % 128);
    const Phrase p = parseMidiFile(testkit::file(96, many));
    ASSERT_EQ(p.notes.size(), 8192u);
    EXPECT_EQ(p.notes.back().id, 8191u);
}

TEST(MidiReader, ClosingANoteDirectly)
{
    // Calling closeImportedNote directly; a pending entry holds a start tick and a velocity under
    // key channel * 128 + pitch.
    MidiImportState state;
    state.division = 96;
    closeImportedNote(state, 60, 10); // nothing pending: ignored
    EXPECT_TRUE(state.phrase.notes.empty());

    state.pending[9 * 128 + 36].push_back({0, 100});
    // A drum key removes its pending note and sets drumsDropped but adds no note.
    closeImportedNote(state, 9 * 128 + 36, 96);
    EXPECT_TRUE(state.phrase.notes.empty());
    EXPECT_TRUE(state.drumsDropped);

    state.pending[2 * 128 + 70].push_back({192, 55});
    state.pending[2 * 128 + 70].push_back({200, 66});
    // The oldest pending entry, {192, 55}, closes. Start is 192 / 96 = 2.0, and the zero-tick span
    // becomes one tick, 1/96; entry {200, 66} is still pending.
    closeImportedNote(state, 2 * 128 + 70, 192);
    ASSERT_EQ(state.phrase.notes.size(), 1u);
    EXPECT_EQ(state.phrase.notes[0].start, 2.0);
    EXPECT_EQ(state.phrase.notes[0].length, 1.0 / 96);
    EXPECT_EQ(state.phrase.notes[0].pitch, 70);
    EXPECT_EQ(state.phrase.notes[0].channel, 2);
    EXPECT_EQ(state.phrase.notes[0].velocity, 55);
    EXPECT_EQ(state.pending[2 * 128 + 70].size(), 1u);
}

TEST(MidiReader, ReadsFilesFromDisk)
{
    const std::string folder = tempFolder();
    const std::string exact = folder + "/exact.mid";
    const std::string over = folder + "/over.mid";
    const std::string empty = folder + "/empty.mid";
    // A UTF-8 file name checks that non-ASCII paths open.
    const std::string named = folder + "/canci\xC3\xB3n.mid";
    // 4194304 bytes (4 * 1024 * 1024) read without error, and one byte more is refused;
    // readMidiFile only reads the bytes and does not parse them.
    Bytes big(4194304, 0x5A);
    big[0] = 'M';
    writeBytes(exact, big);
    big.push_back(0);
    writeBytes(over, big);
    writeBytes(empty, {});
    writeBytes(named, testkit::file(480, melody()));

    EXPECT_EQ(readMidiFile(exact).size(), 4194304u);
    EXPECT_TRUE(readMidiFile(empty).empty());
    EXPECT_EQ(parseMidiFile(readMidiFile(named)).notes.size(), 1u);

    struct Case {
        std::string path;
        const char* message;
    };
    const Case cases[] = {
        {over, "MIDI demasiado grande (maximo 4 MB)."},
        {folder + "/missing.mid", "No se pudo abrir el MIDI."},
        {"", "No se pudo abrir el MIDI."},
        {folder, "No se pudo leer todo el MIDI."}, // a folder opens here but cannot be read
    };
    for (const Case& c : cases) {
        try {
            readMidiFile(c.path);
            ADD_FAILURE() << c.path;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.path;
        }
    }
    // Remove the files first, since rmdir removes only an empty folder.
    for (const std::string& p : {exact, over, empty, named})
        std::remove(p.c_str());
    rmdir(folder.c_str());
}
