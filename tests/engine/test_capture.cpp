/*
 * Checks how captureToPhrase turns a CaptureBuffer of timed note-on and note-off events into a 4/4
 * Phrase. The take helper fills a heap buffer from an event list, and captureError turns a thrown
 * runtime_error into its message. Event times are seconds and come out as beats at the buffer's
 * tempo. An off closes the oldest open on of its channel and pitch, and notes still open are
 * closed at endTime. closeCapturedNote is also driven directly with a hand-built CaptureState.
 */
#include "Capture.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace beatloom;

namespace {

const char* const kNoNotes = "No se recibieron notas MIDI. Usa un controlador o importa .mid.";
const char* const kOverflowRemark = "Grabacion limitada a 60 segundos / 8192 eventos. ";

// Fields follow CapturedEvent's order: time, pitch, velocity, channel and whether the event is a
// note-on.
CapturedEvent on(double time, int pitch, int velocity = 100, int channel = 0)
{
    return {time, pitch, velocity, channel, true};
}

CapturedEvent off(double time, int pitch, int channel = 0)
{
    return {time, pitch, 0, channel, false};
}

// The buffer is large, so it lives on the heap.
std::unique_ptr<CaptureBuffer> take(const std::vector<CapturedEvent>& events, double endTime, double tempo = 120.0,
                                    bool overflow = false)
{
    auto buffer = std::make_unique<CaptureBuffer>();
    // Copies at most the buffer's capacity but sets count to the full list size; tests can then
    // overwrite count to probe how it is read.
    for (size_t i = 0; i < events.size() && i < buffer->events.size(); ++i)
        buffer->events[i] = events[i];
    buffer->count = int32_t(events.size());
    buffer->endTime = endTime;
    buffer->tempo = tempo;
    buffer->overflow = overflow;
    return buffer;
}

std::string captureError(const CaptureBuffer& buffer)
{
    try {
        captureToPhrase(buffer);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

struct Expected {
    double start;
    double length;
    int pitch;
    int velocity;
    int channel;
};

} // namespace

TEST(Capture, TurnsTakesIntoNotes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each case gives the events, endTime in seconds, the tempo, and the expected notes in output
    // order with start and length in beats. The conversion is beats = seconds × tempo / 60, so at
    // 120 BPM an on at 0.5 s and an off at 1.0 s become start 1 and length 1.
    struct Case {
        const char* name;
        std::vector<CapturedEvent> events;
        double endTime;
        double tempo;
        std::vector<Expected> notes;
    };
    // An off at or before its on, or with a NaN time, gives the minimum length of 1/960 beat. Offs
    // close a key's ons oldest first, and notes enter in the order they close. Notes still held
    // follow, sorted by channel × 128 + pitch: in the held-notes case the keys 40, 70 and 178 give
    // pitches 40, 70, 50. Channel 9, and any pitch, channel or velocity outside MIDI's range
    // (velocity 0 included), make no note.
    const Case cases[] = {
        {"one note at 120 BPM", {on(0.5, 60, 90), off(1.0, 60)}, 2.0, 120, {{1.0, 1.0, 60, 90, 0}}},
        {"on and off in one sample", {on(1.0, 60), off(1.0, 60)}, 2.0, 120, {{2.0, 1.0 / 960, 60, 100, 0}}},
        {"off earlier than on", {on(1.0, 60), off(0.9, 60)}, 2.0, 120, {{2.0, 1.0 / 960, 60, 100, 0}}},
        {"off time not a number", {on(1.0, 60), off(nan, 60)}, 2.0, 120, {{2.0, 1.0 / 960, 60, 100, 0}}},
        {"held to the end", {on(0.25, 62, 70, 3)}, 1.75, 60, {{0.25, 1.5, 62, 70, 3}}},
        {"two ons then two offs on one key",
         {on(0, 60, 10), on(0.5, 60, 20), off(1.0, 60), off(2.0, 60)},
         3.0,
         60,
         {{0, 1.0, 60, 10, 0}, {0.5, 1.5, 60, 20, 0}}},
        {"chord released note by note",
         {on(0, 60), on(0, 64), on(0, 67), off(1, 64), off(1.5, 67), off(2, 60)},
         3.0,
         120,
         {{0, 2, 64, 100, 0}, {0, 3, 67, 100, 0}, {0, 4, 60, 100, 0}}},
        {"off without on is ignored", {off(0.1, 61), on(0.5, 60), off(1.0, 60), off(1.2, 60)}, 2.0, 120,
         {{1, 1, 60, 100, 0}}},
        {"same pitch on other channels is another key", {on(0, 60, 50, 1), on(0, 60, 60, 2), off(1, 60, 2)}, 2.0,
         60,
         {{0, 1, 60, 60, 2}, {0, 2, 60, 50, 1}}},
        {"drums alongside are dropped", {on(0, 36, 100, 9), on(0, 60), off(0.5, 36, 9), off(1, 60), on(1, 38, 90, 9)},
         2.0, 60,
         {{0, 1, 60, 100, 0}}},
        {"held notes follow, in key order",
         {on(0, 70, 1, 0), on(0, 50, 2, 1), on(0, 40, 3, 0), on(0.5, 80), off(1, 80)},
         2.0,
         60,
         {{0.5, 0.5, 80, 100, 0}, {0, 2, 40, 3, 0}, {0, 2, 70, 1, 0}, {0, 2, 50, 2, 1}}},
        {"events outside MIDI's ranges are no notes",
         {on(0, 128), on(0, -1), on(0, 60, 100, 16), on(0, 60, 100, -1), on(0, 61, 0), on(0, 62, 128), on(0, 63)},
         1.0,
         60,
         {{0, 1, 63, 100, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto buffer = take(c.events, c.endTime, c.tempo);
        const Phrase p = captureToPhrase(*buffer);
        // Every captured phrase carries the buffer's tempo, a 4/4 meter and, without overflow, no
        // remark.
        EXPECT_EQ(p.tempo, c.tempo);
        EXPECT_EQ(p.numerator, 4);
        EXPECT_EQ(p.denominator, 4);
        EXPECT_EQ(p.remarks, "");
        ASSERT_EQ(p.notes.size(), c.notes.size());
        for (size_t i = 0; i < c.notes.size(); ++i) {
            const Note& n = p.notes[i];
            EXPECT_DOUBLE_EQ(n.start, c.notes[i].start) << i;
            EXPECT_DOUBLE_EQ(n.length, c.notes[i].length) << i;
            EXPECT_EQ(n.pitch, c.notes[i].pitch) << i;
            EXPECT_EQ(n.velocity, c.notes[i].velocity) << i;
            EXPECT_EQ(n.channel, c.notes[i].channel) << i;
            // Ids run 0, 1, 2 in output order, and the flag stays 0 on every captured note.
            EXPECT_EQ(n.id, i);
            EXPECT_EQ(n.flag, 0u);
        }
    }
}

TEST(Capture, TakesWithoutNotesFail)
{
    struct Case {
        const char* name;
        std::vector<CapturedEvent> events;
        bool overflow;
    };
    // An overflowed take with no events still gives the no-notes error rather than the overflow
    // remark. Drum-channel events alone count as no notes.
    const Case cases[] = {
        {"no event", {}, false},
        {"no event, overflowed", {}, true},
        {"only note-offs", {off(0, 60), off(1, 61)}, false},
        {"only drums", {on(0, 36, 100, 9), off(0.5, 36, 9), on(1, 42, 90, 9)}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(captureError(*take(c.events, 2.0, 120.0, c.overflow)), kNoNotes) << c.name;
}

TEST(Capture, AnOverflowedTakeKeepsItsNotesWithARemark)
{
    // Overflow keeps the notes and sets the remark text exactly, trailing space included.
    const Phrase p = captureToPhrase(*take({on(0, 60), off(1, 60)}, 60.0, 120.0, true));
    ASSERT_EQ(p.notes.size(), 1u);
    EXPECT_EQ(p.remarks, kOverflowRemark);
}

TEST(Capture, ReadsOnlyTheCountedEvents)
{
    auto buffer = take({on(0, 60), off(1, 60), on(1, 62), off(2, 62)}, 3.0, 60.0);
    // Lowering count hides the last two events, so only the first note is built.
    buffer->count = 2;
    EXPECT_EQ(captureToPhrase(*buffer).notes.size(), 1u);

    // A count beyond the capacity, or one that reads as a huge unsigned
    // number, stops at the last slot.
    for (int32_t count : {kCaptureCapacity + 1, -1, std::numeric_limits<int32_t>::min()}) {
        auto full = take({}, 10.0, 60.0);
        full->events[kCaptureCapacity - 1] = on(5.0, 60);
        full->count = count;
        const Phrase p = captureToPhrase(*full);
        ASSERT_EQ(p.notes.size(), 1u) << count;
        EXPECT_DOUBLE_EQ(p.notes[0].length, 5.0);
    }

    // A full take of 8192 held notes stays within a phrase.
    std::vector<CapturedEvent> events;
    // Channel 9 is replaced by 0 so nothing is dropped as drums. Pitch i % 128 and channel i % 16
    // repeat every 128 events, so each of those keys queues 64 open ons, all closed at the end.
    for (int i = 0; i < kCaptureCapacity; ++i)
        events.push_back(on(i * 0.007, i % 128, 100, i % 16 == 9 ? 0 : i % 16));
    // At 240 BPM the 60 s take spans 240 beats, yet every note must still end within
    // kMaxPhraseBeats, with ids up to 8191.
    const Phrase p = captureToPhrase(*take(events, 60.0, 240.0, true));
    EXPECT_EQ(p.notes.size(), size_t(kCaptureCapacity));
    EXPECT_EQ(p.notes.back().id, uint32_t(kCaptureCapacity - 1));
    for (const Note& n : p.notes)
        ASSERT_LE(n.start + n.length, kMaxPhraseBeats);
}

TEST(Capture, ClosingANoteDirectly)
{
    CaptureState state;
    state.phrase.tempo = 90.0;
    // A key with nothing pending adds no note.
    closeCapturedNote(state, 60, 1.0);
    EXPECT_TRUE(state.phrase.notes.empty());

    // Keys are channel × 128 + pitch; a pending on for channel 9 is removed but yields no note.
    state.pending[9 * 128 + 36].push_back({0.0, 100});
    closeCapturedNote(state, 9 * 128 + 36, 1.0);
    EXPECT_TRUE(state.phrase.notes.empty());
    EXPECT_TRUE(state.pending[9 * 128 + 36].empty());

    state.phrase.notes.resize(3);
    state.pending[5 * 128 + 72].push_back({2.0, 33});
    state.pending[5 * 128 + 72].push_back({3.0, 44});
    // The ons for channel 5, pitch 72 are at 2 s and 3 s; closing at 4 s at 90 BPM takes the older
    // one. That gives start 2 × 1.5 = 3 beats, length (4 − 2) × 1.5 = 3 beats, velocity 33 and id
    // 3 after the three existing notes. The 3 s on stays pending.
    closeCapturedNote(state, 5 * 128 + 72, 4.0);
    ASSERT_EQ(state.phrase.notes.size(), 4u);
    const Note& n = state.phrase.notes.back();
    EXPECT_DOUBLE_EQ(n.start, 3.0);
    EXPECT_DOUBLE_EQ(n.length, 3.0);
    EXPECT_EQ(n.pitch, 72);
    EXPECT_EQ(n.channel, 5);
    EXPECT_EQ(n.velocity, 33);
    EXPECT_EQ(n.id, 3u);
    EXPECT_EQ(state.pending[5 * 128 + 72].size(), 1u);
}
