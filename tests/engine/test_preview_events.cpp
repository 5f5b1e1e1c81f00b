/*
 * Tests buildPreviewEvents, which turns a phrase's notes into a flat list of note-on and note-off
 * events ordered by beat. A fixed table checks the exact events for an empty phrase, back-to-back
 * notes of one pitch, equal starts and unsorted input. A randomized test then checks the general
 * rules: two events per note, beats that never decrease, offs with velocity zero, and at a shared
 * beat no note-on directly followed by a note-off.
 */
#include "PreviewEvents.hpp"
#include "support/PhraseFixtures.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace beatloom;
using namespace beatloom::testkit;

namespace {

// An expected event as plain values, holding only the PreviewEvent fields the comparison reads.
struct Ev {
    double beat;
    int32_t pitch;
    int32_t velocity;
    int32_t channel;
    bool on;
};

// Compares event lists field by field with exact equality. The size check is fatal, so the
// indexing below stays in range; each failure names the case label and the event index.
void expectEvents(const std::vector<PreviewEvent>& got, const std::vector<Ev>& want, const char* label)
{
    ASSERT_EQ(got.size(), want.size()) << label;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].beat, want[i].beat) << label << " event " << i;
        EXPECT_EQ(got[i].pitch, want[i].pitch) << label << " event " << i;
        EXPECT_EQ(got[i].velocity, want[i].velocity) << label << " event " << i;
        EXPECT_EQ(got[i].channel, want[i].channel) << label << " event " << i;
        EXPECT_EQ(got[i].on, want[i].on) << label << " event " << i;
    }
}

} // namespace

TEST(PreviewEvents, PlayingOrderCases)
{
    struct Case {
        const char* label;
        Phrase phrase;
        std::vector<Ev> events;
    };
    // In the back-to-back case, the first note's off at beat 2 comes before the second note's on
    // at beat 2, so the pitch is released before it sounds again. The sixth argument of note
    // becomes the event channel, 0 when left out. For equal starts, both the ons and the offs at
    // beat 2 follow phrase order. In the unsorted case, the off of pitch 63 at beat 3 precedes the
    // on of pitch 62, so offs lead at a shared beat even across pitches.
    const std::vector<Case> cases = {
        {"empty", Phrase{}, {}},
        {"same pitch back to back",
         phraseOf({note(0.0, 2.0, 60, 100, 0, 3), note(2.0, 1.5, 60, 90, 1, 3)}),
         {{0.0, 60, 100, 3, true}, {2.0, 60, 0, 3, false}, {2.0, 60, 90, 3, true}, {3.5, 60, 0, 3, false}}},
        {"equal starts keep the phrase order",
         phraseOf({note(1.0, 1.0, 64, 70, 0), note(1.0, 1.0, 60, 80, 1), note(1.0, 0.5, 67, 90, 2)}),
         {{1.0, 64, 70, 0, true}, {1.0, 60, 80, 0, true}, {1.0, 67, 90, 0, true}, {1.5, 67, 0, 0, false},
          {2.0, 64, 0, 0, false}, {2.0, 60, 0, 0, false}}},
        {"unsorted notes",
         phraseOf({note(3.0, 1.0, 62, 50, 0), note(0.5, 0.25, 61, 60, 1, 9, 1), note(1.0, 2.0, 63, 70, 2)}),
         {{0.5, 61, 60, 9, true}, {0.75, 61, 0, 9, false}, {1.0, 63, 70, 0, true}, {3.0, 63, 0, 0, false},
          {3.0, 62, 50, 0, true}, {4.0, 62, 0, 0, false}}},
    };
    for (const Case& c : cases)
        expectEvents(buildPreviewEvents(c.phrase), c.events, c.label);
}

TEST(PreviewEvents, TwoEventsPerNoteInPlayingOrder)
{
    // A fixed seed makes the 200 random phrases the same on each run.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 200; ++round) {
        Phrase p;
        const size_t n = rng() % 80;
        for (size_t i = 0; i < n; ++i) {
            // Starts and lengths on a coarse grid so many events share a beat.
            const double start = (rng() % 64) * 0.25;
            const double length = (1 + rng() % 8) * 0.25;
            p.notes.push_back(note(start, length, static_cast<int32_t>(rng() % 128),
                                   1 + static_cast<int32_t>(rng() % 127), static_cast<uint32_t>(i),
                                   static_cast<int32_t>(rng() % 16)));
        }
        const std::vector<PreviewEvent> events = buildPreviewEvents(p);
        // Each note yields exactly one on and one off.
        ASSERT_EQ(events.size(), 2 * n);
        size_t ons = 0;
        for (size_t i = 0; i < events.size(); ++i) {
            ons += events[i].on ? 1 : 0;
            if (!events[i].on) {
                // Every note-off carries velocity zero.
                EXPECT_EQ(events[i].velocity, 0);
            }
            if (i == 0)
                continue;
            const PreviewEvent& a = events[i - 1];
            const PreviewEvent& b = events[i];
            ASSERT_LE(a.beat, b.beat);
            if (a.beat == b.beat) {
                // Lengths are at least 0.25, so a note never starts and ends on one beat. At a
                // shared beat every off must therefore come before every on.
                ASSERT_FALSE(a.on && !b.on) << "note-on before note-off at beat " << a.beat;
            }
        }
        EXPECT_EQ(ons, n);
    }
}
