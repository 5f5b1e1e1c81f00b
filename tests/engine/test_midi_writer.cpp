/*
 * Tests buildMidiFile by comparing its bytes with hand-built files and fixed offsets, and by
 * reading its files back with parseMidiFile. The helpers build notes and phrases, capture the text
 * of the runtime_error a build throws, cut out the note events, and generate seeded random phrases
 * whose notes all fit the writer's limits. Many tests assume a fixed layout: a 22-byte prefix
 * ending with the track length at bytes 18 to 21, tempo bytes at 26 to 28, the time signature at
 * 29 to 36, note events from 37, and a four-byte end of track.
 */
#include "MidiReader.hpp"
#include "MidiWriter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

using namespace beatloom;

namespace {

using Bytes = std::vector<uint8_t>;

// Compared with the exception text by exact string equality, so these must match the writer's
// messages character for character: kBadNote for a chosen note out of range, kNothingChosen for a
// selection that picks no notes.
const char* const kBadNote = "Nota no valida al exportar.";
const char* const kNothingChosen = "Esta seleccion no tiene notas para exportar.";

Note note(double start, double length, int pitch, int velocity = 100, int channel = 0, uint32_t flag = 0)
{
    Note n;
    n.start = start;
    n.length = length;
    n.pitch = pitch;
    n.velocity = velocity;
    n.channel = channel;
    n.flag = flag;
    return n;
}

Phrase phraseOf(std::vector<Note> notes, double tempo = 100.0, int numerator = 4, int denominator = 4)
{
    Phrase p;
    p.notes = std::move(notes);
    p.tempo = tempo;
    p.numerator = numerator;
    p.denominator = denominator;
    return p;
}

// Returns the what() text of a std::runtime_error from the build, or an empty string when the
// build succeeds; other exception types are not caught here and fail the test.
std::string buildError(const Phrase& phrase, int32_t selection = 0)
{
    try {
        buildMidiFile(phrase, selection);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// The note events of a built file: everything between the time signature and
// the end of track.
Bytes noteEvents(const Bytes& file)
{
    // Only valid for files from buildMidiFile: offset 37 is where the fixed tempo and time
    // signature events end, and the last four bytes are the end of track.
    return Bytes(file.begin() + 37, file.end() - 4);
}

// Wraps appendVarLen so encodings can be compared as whole byte vectors.
Bytes varLen(uint32_t value)
{
    Bytes out;
    appendVarLen(out, value);
    return out;
}

// Notes as the formats keep them, in an order both sides share.
std::vector<std::tuple<double, double, int, int, int>> keptNotes(const Phrase& p)
{
    // Leaves out id and flag, which a read does not carry over, and sorts so the comparison
    // ignores event order.
    std::vector<std::tuple<double, double, int, int, int>> out;
    for (const Note& n : p.notes)
        out.emplace_back(n.start, n.length, n.pitch, n.velocity, n.channel);
    std::sort(out.begin(), out.end());
    return out;
}

// A phrase on the 960-tick grid with no drums and no overlapping notes of one
// pitch and channel: everything in it survives a file.
Phrase generatedPhrase(std::mt19937& random)
{
    // Only powers of two, so every denominator survives the exponent byte of the time signature.
    static const int kDenominators[] = {1, 2, 4, 8, 16, 32};
    Phrase p;
    // 2100001 steps of 0.0001 give tempos from 30 to 240 inclusive, inside the range the writer
    // keeps without clamping.
    p.tempo = 30.0 + double(random() % 2100001) / 10000.0;
    p.numerator = 1 + int(random() % 32);
    p.denominator = kDenominators[random() % 6];
    const int noteCount = 1 + int(random() % 300);
    std::map<std::pair<int, int>, uint32_t> freeFrom; // (channel, pitch) -> first free tick
    for (int i = 0; i < noteCount; ++i) {
        int channel = int(random() % 16);
        // Channel 9 is folded into channel 0 so no drum notes are generated.
        if (channel == 9)
            channel = 0;
        const int pitch = 40 + int(random() % 12);
        // The reference into the map holds the first tick after the last note of this channel and
        // pitch, so the next note starts no earlier and never overlaps it.
        uint32_t& from = freeFrom[{channel, pitch}];
        const uint32_t onTick = from + random() % 1000;
        const uint32_t lengthTicks = 1 + random() % 2000;
        // Notes ending past tick 240000 (beat 250) are dropped, well below the 512-beat limit, and
        // leave freeFrom unchanged. The first note starts at tick 999 at most and lasts 2000 ticks
        // at most, so it is never dropped and every phrase has at least one note.
        if ((onTick + lengthTicks) > 250u * 960u)
            continue;
        from = onTick + lengthTicks;
        p.notes.push_back(note(onTick / 960.0, lengthTicks / 960.0, pitch, 1 + int(random() % 127), channel));
    }
    // Stable, so notes with equal starts keep generation order.
    std::stable_sort(p.notes.begin(), p.notes.end(), [](const Note& a, const Note& b) { return a.start < b.start; });
    return p;
}

} // namespace

TEST(MidiWriter, OneNoteGivesTheFiftyBytes)
{
    // One beat at the default tempo 100 in 4/4: 960 ticks per beat give the delta 0x87 0x40, and
    // 60000000 / 100 = 600000 microseconds per beat.
    const Bytes expected = {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x03,
                            0xC0, 0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x1C, 0x00, 0xFF, 0x51, 0x03,
                            0x09, 0x27, 0xC0, 0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08, 0x00, 0x90,
                            0x3C, 0x64, 0x87, 0x40, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    ASSERT_EQ(expected.size(), 50u);
    EXPECT_EQ(buildMidiFile(phraseOf({note(0, 1, 60, 100, 0)}), 0), expected);
}

TEST(MidiWriter, TwoNotesGiveTheFiftyNineBytes)
{
    // The second note starts when the first ends, so its note-on has delta 0 after the note-off;
    // its 0.5 beat is 480 = 3 × 128 + 96 ticks, written 0x83 0x60, and tempo 120 gives 500000.
    const Phrase p = phraseOf({note(0, 1, 60, 100, 0), note(1, 0.5, 64, 90, 1)}, 120.0, 3, 8);
    const Bytes expected = {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01,
                            0x03, 0xC0, 0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x25,
                            0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                            0x00, 0xFF, 0x58, 0x04, 0x03, 0x03, 0x18, 0x08,
                            0x00, 0x90, 0x3C, 0x64, 0x87, 0x40, 0x80, 0x3C, 0x00,
                            0x00, 0x91, 0x40, 0x5A, 0x83, 0x60, 0x81, 0x40, 0x00,
                            0x00, 0xFF, 0x2F, 0x00};
    ASSERT_EQ(expected.size(), 59u);
    EXPECT_EQ(buildMidiFile(p, 0), expected);
}

TEST(MidiWriter, OrdersEventsByTickWithNoteOffsFirst)
{
    struct Case {
        const char* name;
        std::vector<Note> notes;
        Bytes events;
    };
    // Each case lists only the note events. A length of 0.0001 beat is 0.096 tick, which rounds to
    // 0 and is raised to one tick. A start of 0.5 tick rounds to 1 and an end of 1.5 to 2, giving
    // deltas 1 and 1. A start of 0.4 tick rounds to 0 and an end of 1.6 to 2, so the note spans 2
    // ticks though its length alone, 1.2, would round to 1. At a shared tick note-offs precede
    // note-ons on any channel.
    const Case cases[] = {
        {"note-off on channel 5 before note-on on channel 0",
         {note(0, 1, 60, 100, 5), note(1, 1, 62, 90, 0)},
         {0x00, 0x95, 60, 100, 0x87, 0x40, 0x85, 60, 0, 0x00, 0x90, 62, 90, 0x87, 0x40, 0x80, 62, 0}},
        {"one key played twice in a row stays two notes",
         {note(0, 1, 60, 100), note(1, 1, 60, 80)},
         {0x00, 0x90, 60, 100, 0x87, 0x40, 0x80, 60, 0, 0x00, 0x90, 60, 80, 0x87, 0x40, 0x80, 60, 0}},
        {"overlapping notes of one key are written as they are",
         {note(0, 1, 60, 100), note(0.5, 1, 60, 80)},
         {0x00, 0x90, 60, 100, 0x83, 0x60, 0x90, 60, 80, 0x83, 0x60, 0x80, 60, 0, 0x83, 0x60, 0x80, 60, 0}},
        {"equal ticks and kinds keep the phrase's order",
         {note(0, 1, 67, 1, 3), note(0, 1, 60, 2, 1)},
         {0x00, 0x93, 67, 1, 0x00, 0x91, 60, 2, 0x87, 0x40, 0x83, 67, 0, 0x00, 0x81, 60, 0}},
        {"notes out of order are sorted",
         {note(2, 1, 62), note(0, 1, 60)},
         {0x00, 0x90, 60, 100, 0x87, 0x40, 0x80, 60, 0, 0x87, 0x40, 0x90, 62, 100, 0x87, 0x40, 0x80, 62, 0}},
        {"the drum channel is not filtered",
         {note(0, 1, 36, 110, 9)},
         {0x00, 0x99, 36, 110, 0x87, 0x40, 0x89, 36, 0}},
        {"a very short note lasts one tick",
         {note(1, 0.0001, 60)},
         {0x87, 0x40, 0x90, 60, 100, 0x01, 0x80, 60, 0}},
        {"ticks round halves away from zero",
         {note(0.5 / 960, 1.0 / 960, 60)},
         {0x01, 0x90, 60, 100, 0x01, 0x80, 60, 0}},
        {"the end comes from start plus length",
         {note(0.4 / 960, 1.2 / 960, 60)},
         {0x00, 0x90, 60, 100, 0x02, 0x80, 60, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(noteEvents(buildMidiFile(phraseOf(c.notes), 0)), c.events) << c.name;
}

TEST(MidiWriter, NotesOfOneKeyBackToBackComeBackApart)
{
    // The note-off written first at the shared tick ends the first note, not the second.
    const Phrase written = phraseOf({note(0, 1, 60, 100, 4), note(1, 1, 60, 80, 4), note(2, 0.0001, 60, 70, 4),
                                     note(2 + 1.0 / 960, 1, 60, 60, 4)});
    // The fourth note starts just as the one-tick third note ends; read back, the third keeps
    // length 1/960 beat.
    const Phrase read = parseMidiFile(buildMidiFile(written, 0));
    ASSERT_EQ(read.notes.size(), 4u);
    const double starts[] = {0, 1, 2, 2 + 1.0 / 960};
    const double lengths[] = {1, 1, 1.0 / 960, 1};
    const int velocities[] = {100, 80, 70, 60};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(read.notes[i].start, starts[i]) << i;
        EXPECT_DOUBLE_EQ(read.notes[i].length, lengths[i]) << i;
        EXPECT_EQ(read.notes[i].velocity, velocities[i]) << i;
    }
}

TEST(MidiWriter, ChecksTheChosenNotes)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Note bad;
    };
    // Each bad note is paired with a valid one so the error comes from the check and not from an
    // empty selection. Together with the edge build below, the cases accept a finite start of at
    // least 0, a finite length above 0, an end at most beat 512, pitch 0 to 127, velocity 1 to 127
    // and channel 0 to 15.
    const Case cases[] = {
        {"ends just after beat 512", note(511, 1.0000001, 60)},
        {"length 0", note(0, 0, 60)},
        {"negative length", note(1, -0.5, 60)},
        {"negative start", note(-0.001, 1, 60)},
        {"infinite length", note(0, inf, 60)},
        {"infinite start", note(inf, 1, 60)},
        {"start not a number", note(nan, 1, 60)},
        {"length not a number", note(0, nan, 60)},
        {"pitch 128", note(0, 1, 128)},
        {"pitch -1", note(0, 1, -1)},
        {"velocity 0", note(0, 1, 60, 0)},
        {"velocity 128", note(0, 1, 60, 128)},
        {"velocity -1", note(0, 1, 60, -1)},
        {"channel 16", note(0, 1, 60, 100, 16)},
        {"channel -1", note(0, 1, 60, 100, -1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(buildError(phraseOf({note(0, 1, 60), c.bad})), kBadNote) << c.name;

    // Every bound at its accepted edge builds; the final event is the note-off on channel 15 at
    // tick 491520, 960 ticks after its note-on.
    const Bytes edge = buildMidiFile(phraseOf({note(511, 1, 127, 127, 15), note(0, 1, 0, 1, 0)}), 0);
    EXPECT_EQ(Bytes(edge.end() - 9, edge.end() - 4), (Bytes{0x87, 0x40, 0x8F, 127, 0}));
}

TEST(MidiWriter, SelectionsChooseNotesByFlag)
{
    const Note plain = note(0, 1, 60, 100, 0, 0);
    const Note flagged = note(1, 1, 62, 100, 0, 1);
    Note invalidPlain = note(-5, 0, 200, 0, 99, 0);
    Note invalidFlagged = invalidPlain;
    invalidFlagged.flag = 1;
    struct Case {
        const char* name;
        std::vector<Note> notes;
        int32_t selection;
        std::string error;
        size_t noteCount;
    };
    // Selection 1 takes notes with flag 0, selection 2 notes with flag 1, and other values such as
    // 7 and -1 take all. Notes the selection leaves out are not checked, so only chosen notes can
    // raise kBadNote.
    const Case cases[] = {
        {"all", {plain, flagged}, 0, "", 2},
        {"unknown selection takes all", {plain, flagged}, 7, "", 2},
        {"negative selection takes all", {plain, flagged}, -1, "", 2},
        {"unflagged only", {plain, flagged}, 1, "", 1},
        {"flagged only", {plain, flagged}, 2, "", 1},
        {"all flagged, unflagged chosen", {flagged, flagged}, 1, kNothingChosen, 0},
        {"none flagged, flagged chosen", {plain}, 2, kNothingChosen, 0},
        {"empty phrase", {}, 0, kNothingChosen, 0},
        {"invalid note left out by the selection", {plain, invalidFlagged}, 1, "", 1},
        {"invalid unflagged note left out", {invalidPlain, flagged}, 2, "", 1},
        {"invalid note chosen", {plain, invalidFlagged}, 2, kBadNote, 0},
    };
    for (const Case& c : cases) {
        const Phrase p = phraseOf(c.notes);
        EXPECT_EQ(buildError(p, c.selection), c.error) << c.name;
        if (c.error.empty()) {
            // The note count is checked by reading the file back, since the built bytes hold no
            // count.
            EXPECT_EQ(parseMidiFile(buildMidiFile(p, c.selection)).notes.size(), c.noteCount) << c.name;
        }
    }
}

TEST(MidiWriter, TempoAsWholeMicroseconds)
{
    struct Case {
        double tempo;
        uint32_t microseconds;
    };
    // Microseconds per beat are 60000000 / tempo truncated, so 144 gives 416666.67 and then
    // 416666. Tempos are clamped to 30–240, so 20 gives 2000000 and 300 gives 250000; NaN and
    // positive infinity give the fast bound and negative infinity the slow one.
    const Case cases[] = {
        {100, 600000},
        {30, 2000000},
        {240, 250000},
        {144, 416666},
        {120, 500000},
        {20, 2000000},
        {300, 250000},
        {std::numeric_limits<double>::quiet_NaN(), 250000},
        {std::numeric_limits<double>::infinity(), 250000},
        {-std::numeric_limits<double>::infinity(), 2000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(midiTempoMicroseconds(c.tempo), c.microseconds) << c.tempo;
        const Bytes file = buildMidiFile(phraseOf({note(0, 1, 60)}, c.tempo), 0);
        const Bytes expected = {uint8_t(c.microseconds >> 16), uint8_t(c.microseconds >> 8), uint8_t(c.microseconds)};
        // The three tempo bytes sit big-endian at offsets 26 to 28.
        EXPECT_EQ(Bytes(file.begin() + 26, file.begin() + 29), expected) << c.tempo;
    }
}

TEST(MidiWriter, ATempoReadFromAFileIsWrittenBackUnchanged)
{
    // Every whole microsecond value in the clamped range must survive conversion to a tempo and
    // back, so truncation must not lose a value that floating-point division lands just under.
    for (uint32_t microseconds = 250000; microseconds <= 2000000; ++microseconds)
        ASSERT_EQ(midiTempoMicroseconds(60000000.0 / microseconds), microseconds);
}

TEST(MidiWriter, VariableLengthQuantities)
{
    struct Case {
        uint32_t value;
        Bytes bytes;
    };
    // Seven bits per byte, most significant first, with the high bit set on all but the last: 960
    // = 7 × 128 + 64 gives 0x87 0x40, and 491521 = 30 × 16384 + 0 × 128 + 1 gives 0x9E 0x80 0x01.
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {960, {0x87, 0x40}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x81, 0x80, 0x00}},
        {491521, {0x9E, 0x80, 0x01}},
        {2097151, {0xFF, 0xFF, 0x7F}},
        {2097152, {0x81, 0x80, 0x80, 0x00}},
        {(1u << 28) - 1, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(varLen(c.value), c.bytes) << c.value;
        size_t position = 0;
        EXPECT_EQ(readVarLen(c.bytes.data(), position, c.bytes.size()), c.value);
    }
    // The longest delta an export can hold: a note ending on beat 512.
    const Bytes file = buildMidiFile(phraseOf({note(0, 512, 60)}), 0);
    // 512 × 960 = 491520 = 30 × 16384 ticks, three bytes 0x9E 0x80 0x00.
    EXPECT_EQ(noteEvents(file), (Bytes{0x00, 0x90, 60, 100, 0x9E, 0x80, 0x00, 0x80, 60, 0}));
}

TEST(MidiWriter, TimeSignatureBytes)
{
    struct Case {
        int numerator;
        int denominator;
        uint8_t nn;
        uint8_t dd;
    };
    // Each row is numerator, denominator and the expected two bytes. The second byte is the floor
    // of log2 of the denominator, so 3 gives 1 and 0 or negatives give 0; the numerator keeps one
    // byte, so 300 gives 300 − 256 = 44.
    const Case cases[] = {
        {4, 1, 4, 0},  {4, 2, 4, 1},  {4, 4, 4, 2},   {7, 8, 7, 3},  {4, 16, 4, 4},
        {32, 32, 32, 5}, {4, 3, 4, 1}, {300, 4, 44, 2}, {4, 0, 4, 0}, {4, -8, 4, 0},
    };
    for (const Case& c : cases) {
        const Bytes file = buildMidiFile(phraseOf({note(0, 1, 60)}, 100, c.numerator, c.denominator), 0);
        // The last two bytes are the same for every signature.
        EXPECT_EQ(Bytes(file.begin() + 29, file.begin() + 37), (Bytes{0x00, 0xFF, 0x58, 0x04, c.nn, c.dd, 0x18, 0x08}))
            << c.numerator << "/" << c.denominator;
    }
}

TEST(MidiWriter, FileLengthFollowsTheDeltas)
{
    std::mt19937 random(7u);
    for (int round = 0; round < 50; ++round) {
        const Phrase p = generatedPhrase(random);
        const Bytes file = buildMidiFile(p, 0);
        // The big-endian track length must cover everything after the 22-byte prefix.
        const uint32_t trackLength = (uint32_t(file[18]) << 24) | (uint32_t(file[19]) << 16)
            | (uint32_t(file[20]) << 8) | file[21];
        EXPECT_EQ(trackLength, file.size() - 22);
        // Walk the events: each is a delta and three bytes, and the sum of the
        // deltas lands on the last note-off.
        size_t position = 37;
        size_t events = 0;
        uint64_t tick = 0;
        while (position < file.size() - 4) {
            // The walk relies on readVarLen moving position past the delta it reads.
            tick += readVarLen(file.data(), position, file.size());
            // Each event carries its own status byte with the high bit set, with no running
            // status, so it is always three bytes after its delta.
            ASSERT_NE(file[position] & 0x80, 0);
            position += 3;
            ++events;
        }
        EXPECT_EQ(position, file.size() - 4);
        // Two events per note, which holds because every generated note fits the limits and
        // selection 0 takes them all.
        EXPECT_EQ(events, p.notes.size() * 2);
        double lastEnd = 0;
        for (const Note& n : p.notes)
            lastEnd = std::max(lastEnd, n.start + n.length);
        // Generated starts and lengths are whole ticks, so the last end converts back to an exact
        // tick.
        EXPECT_EQ(tick, uint64_t(std::llround(lastEnd * 960)));
        EXPECT_EQ(Bytes(file.end() - 4, file.end()), (Bytes{0x00, 0xFF, 0x2F, 0x00}));
    }
}

TEST(MidiWriter, ImportExportImportKeepsWhatTheFormatsKeep)
{
    std::mt19937 random(42u);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const Phrase original = generatedPhrase(random);
        // The first pass may change only the tempo; the second must change nothing.
        const Phrase first = parseMidiFile(buildMidiFile(original, 0));
        const Phrase second = parseMidiFile(buildMidiFile(first, 0));

        EXPECT_EQ(keptNotes(first), keptNotes(original));
        EXPECT_EQ(keptNotes(second), keptNotes(first));
        // The writer truncates to whole microseconds and the reader divides back: 144 becomes
        // 416666, read as about 144.00023.
        EXPECT_EQ(first.tempo, 60000000.0 / std::trunc(60000000.0 / original.tempo));
        EXPECT_EQ(second.tempo, first.tempo);
        EXPECT_EQ(first.numerator, original.numerator);
        EXPECT_EQ(first.denominator, original.denominator);
        EXPECT_EQ(second.numerator, first.numerator);
        EXPECT_EQ(second.denominator, first.denominator);
        ASSERT_EQ(second.notes.size(), first.notes.size());
        for (size_t i = 0; i < second.notes.size(); ++i) {
            // After a read, ids run from 0 in note order and flags are 0.
            EXPECT_EQ(second.notes[i].id, i);
            EXPECT_EQ(second.notes[i].flag, 0u);
        }
    }
}
