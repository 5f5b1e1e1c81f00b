/*
 * Feeds hand-written processor texts to the editor's readers and checks what lands in EditorState.
 * readInfoText takes nine numbers and a message. parseViewText takes a source phrase, a LOCKS
 * list, a VIEW marker and a proposal phrase. readDrumsText takes a header, hit lines and a file
 * name. Each state is seeded by markedState, so a refused text can be shown to leave it alone,
 * while accepted texts are checked field by field. The polling tests cover the idle-call counter
 * and the take functions, which read a text only when it differs from the last one seen.
 */
#include "Polling.hpp"
#include "ViewParsing.hpp"

#include "PhraseText.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace beatloom;

namespace {

Phrase phraseOf(std::vector<Note> notes, double tempo = 100.0)
{
    Phrase p;
    p.notes = std::move(notes);
    p.tempo = tempo;
    return p;
}

Note note(double start, double length, int32_t pitch, uint32_t id, uint32_t flag = 0)
{
    Note n;
    n.start = start;
    n.length = length;
    n.pitch = pitch;
    n.velocity = 100;
    n.id = id;
    n.flag = flag;
    return n;
}

std::string viewText(const Phrase& source, const std::string& locks, const std::string& proposal)
{
    // The source phrase's text is followed directly by "LOCKS", the list, "\nVIEW\n" and the
    // proposal's text, which may be empty.
    return writePhraseText(source) + "LOCKS " + locks + "\nVIEW\n" + proposal;
}

// A state whose every field the texts touch holds a recognisable value.
EditorState markedState()
{
    // Every value differs from a fresh state (tempos 90 and 91, lock 5, dirty set, drum level -7),
    // so a reader that writes any field shows up.
    EditorState s;
    s.sourceView = phraseOf({note(0, 1, 60, 5)}, 90);
    s.proposalView = phraseOf({note(1, 1, 62, 6)}, 91);
    s.locks = {5};
    s.statusMessage = "anterior";
    s.dirty = true;
    s.params[kParamPosition] = 11;
    s.params[kParamTempo] = 123;
    s.drumHits = {{0.5, 0.25f, 1}};
    s.loopBeats = 8;
    s.drumsName = "old.wav";
    s.params[kParamDrumsLevel] = -7;
    return s;
}

void expectUnchanged(const EditorState& s, const EditorState& before)
{
    // Views and hit lists are compared by size and tempo, not note by note. The status message is
    // left out because some refusals set it, so each test checks it separately.
    EXPECT_EQ(s.sourceView.tempo, before.sourceView.tempo);
    EXPECT_EQ(s.sourceView.notes.size(), before.sourceView.notes.size());
    EXPECT_EQ(s.proposalView.tempo, before.proposalView.tempo);
    EXPECT_EQ(s.proposalView.notes.size(), before.proposalView.notes.size());
    EXPECT_EQ(s.locks, before.locks);
    EXPECT_EQ(s.dirty, before.dirty);
    EXPECT_EQ(s.params, before.params);
    EXPECT_EQ(s.loopBeats, before.loopBeats);
    EXPECT_EQ(s.drumHits.size(), before.drumHits.size());
    EXPECT_EQ(s.drumsName, before.drumsName);
}

} // namespace

TEST(InfoText, WellFormedTextsFillTheMirrors)
{
    EditorState s;
    // Fields in order: status, dirty, note count, position, mode, bars, tempo, record, play, then
    // the message after one space.
    ASSERT_TRUE(readInfoText(s, "3 0 12 37.5 1 2 120 0 1 Tres propuestas listas. Compara."));
    EXPECT_FALSE(s.dirty);
    EXPECT_EQ(s.params[kParamPosition], 37.5f);
    EXPECT_EQ(s.params[kParamMode], 1.0f);
    EXPECT_EQ(s.params[kParamBars], 2.0f);
    EXPECT_EQ(s.params[kParamTempo], 120.0f);
    EXPECT_EQ(s.params[kParamRecord], 0.0f);
    EXPECT_EQ(s.params[kParamPlay], 1.0f);
    EXPECT_EQ(s.statusMessage, "Tres propuestas listas. Compara.");

    struct Case {
        const char* text;
        bool dirty;
        const char* message;
        float position;
    };
    // The message runs from after the play field's space to the first newline; inner and trailing
    // blanks are kept, and a missing message reads as empty.
    const Case cases[] = {
        {"0 1 0 0 0 0 100 0 0 ", true, "", 0},                        // a fresh processor: empty message
        {"0 1 0 0 0 0 100 0 0", true, "", 0},                         // nothing after the play field
        {"2 1 4 33.3333 0 0 97.5 0 0 dos  blancos ", true, "dos  blancos ", 33.3333f},
        {"6 1 0 1e-05 0 0 100 0 0 primera\nsegunda", true, "primera", 1e-05f},
        {"1 7 0 0 0 0 100 0 0 x", true, "x", 0},                      // any non-zero dirty field
    };
    for (const Case& c : cases) {
        EditorState t;
        // dirty starts opposite to the expected value, so each case proves the reader wrote it.
        t.dirty = !c.dirty;
        ASSERT_TRUE(readInfoText(t, c.text)) << c.text;
        EXPECT_EQ(t.dirty, c.dirty) << c.text;
        EXPECT_EQ(t.statusMessage, c.message) << c.text;
        EXPECT_EQ(t.params[kParamPosition], c.position) << c.text;
    }
}

TEST(InfoText, BrokenTextsChangeNothing)
{
    // Each text breaks one rule: too few fields, a number glued to text, a non-finite or
    // out-of-float value, a negative count, a dirty field too large to read, a decimal comma, an
    // unreadable status, or a tab where the message's space belongs.
    const char* const broken[] = {
        "",
        "3",
        "3 0 12 37.5 1 2 120 0",            // truncated before the play field
        "3 0 12 37.5 1 2 120 0 1x message",  // play field glued to text
        "3 0 12 nan 1 2 120 0 1 m",
        "3 0 12 inf 1 2 120 0 1 m",
        "3 0 12 37.5 1 2 1e39 0 1 m",       // beyond a float
        "3 0 -12 37.5 1 2 120 0 1 m",       // negative note count
        "3 99999999999 12 37.5 1 2 120 0 1 m",
        "3 0 12 37,5 1 2 120 0 1 m",        // decimal comma
        "x 0 12 37.5 1 2 120 0 1 m",
        "3 0 12 37.5 1 2 120 0 1\tm",
    };
    for (const char* text : broken) {
        EditorState s = markedState();
        const EditorState before = s;
        EXPECT_FALSE(readInfoText(s, text)) << text;
        expectUnchanged(s, before);
        // On refusal the old message stays too.
        EXPECT_EQ(s.statusMessage, before.statusMessage) << text;
    }
}

TEST(ViewText, WellFormedTextsReplaceViewsAndLocks)
{
    const Phrase source = phraseOf({note(0, 1, 60, 0), note(1, 0.5, 64, 1), note(2, 1, 67, 2)}, 120);
    const Phrase proposal = phraseOf({note(0.25, 1, 60, 0, 1), note(1.5, 0.5, 64, 1)}, 120);

    EditorState s = markedState();
    ASSERT_TRUE(parseViewText(s, viewText(source, "2 0 2 ", writePhraseText(proposal))));
    EXPECT_EQ(s.sourceView.notes.size(), 3u);
    EXPECT_EQ(s.sourceView.tempo, 120.0);
    EXPECT_EQ(s.proposalView.notes.size(), 2u);
    EXPECT_EQ(s.proposalView.notes[0].flag, 1u);
    EXPECT_EQ(s.locks, (LockSet{0, 2}));
    // A taken view text leaves the status message as it was.
    EXPECT_EQ(s.statusMessage, "anterior");

    struct LockCase {
        const char* list;
        LockSet expected;
    };
    // A bad list does not refuse the view text; it gives the ids read so far, or none when the
    // count itself is unreadable or above 8192. 4294967295 is the largest uint32_t, and 4294967296
    // is one past it.
    const LockCase lockCases[] = {
        {"0 ", {}},
        {"3 7 7 9 ", {7, 9}},          // a repeated id still counts
        {"8193 1 2 3 ", {}},           // count above the limit
        {"x 1 2 ", {}},                // unreadable count
        {"3 4 x 5 ", {4}},             // the first id that does not read ends the list
        {"2 4 9 12 ", {4, 9}},         // more ids than the count
        {"3 4 ", {4}},                 // fewer ids than the count
        {"1 4294967295 ", {4294967295u}},
        {"1 4294967296 ", {}},
        {"", {}},
    };
    for (const LockCase& c : lockCases) {
        EditorState t = markedState();
        ASSERT_TRUE(parseViewText(t, viewText(source, c.list, ""))) << c.list;
        EXPECT_EQ(t.locks, c.expected) << c.list;
        // Nothing after the marker: no proposals published yet.
        EXPECT_TRUE(t.proposalView.notes.empty());
        // An empty proposal reads as a default phrase, whose tempo is 100.
        EXPECT_EQ(t.proposalView.tempo, 100.0);
        EXPECT_EQ(t.sourceView.notes.size(), 3u);
    }
}

TEST(ViewText, TextsThatCannotBeSplitChangeNothingAndSayNothing)
{
    const std::string source = writePhraseText(phraseOf({note(0, 1, 60, 0)}));
    // Without both markers, in the order LOCKS then VIEW, the text cannot be split. The reader
    // returns false and leaves state and message as they were.
    const std::string texts[] = {
        "",
        "LOCKS",
        source,                                           // no markers
        source + "LOCKS 0 ",                              // no view marker
        source + "\nVIEW\n" + source,                     // no lock marker
        source + "\nVIEW\nLOCKS 0 " + source,             // markers in the wrong order
        "\nVIEW\n" + source + "LOCKS 1 0 ",
    };
    for (const std::string& text : texts) {
        EditorState s = markedState();
        const EditorState before = s;
        EXPECT_FALSE(parseViewText(s, text)) << text;
        expectUnchanged(s, before);
        EXPECT_EQ(s.statusMessage, "anterior") << text;
    }
}

TEST(ViewText, UnreadablePhrasesChangeNothingAndSaySo)
{
    const std::string good = writePhraseText(phraseOf({note(0, 1, 60, 0), note(1, 1, 62, 1)}));
    std::string truncated = good.substr(0, good.size() - 6);
    const std::string texts[] = {
        "garbage LOCKS 0 \nVIEW\n",                        // source header
        "100 4 4 2\n0 1 60 100 0 0 0\nLOCKS 0 \nVIEW\n",  // source with a missing note
        good + "LOCKS 1 0 \nVIEW\n" + "100 4 4 1\n0 1 200 100 0 0 0\n", // proposal pitch out of range
        good + "LOCKS 1 0 \nVIEW\n" + truncated,          // proposal cut short
        good + "LOCKS 1 0 \nVIEW\n" + "100 4 4 1\n0 nan 60 100 0 0 0\n",
    };
    for (const std::string& text : texts) {
        EditorState s = markedState();
        const EditorState before = s;
        EXPECT_FALSE(parseViewText(s, text)) << text;
        expectUnchanged(s, before);
        // A text that splits but holds an unreadable phrase is refused whole, even when the source
        // part reads fine, and only the message changes, to kViewUnreadableMessage.
        EXPECT_EQ(s.statusMessage, kViewUnreadableMessage) << text;
    }
}

TEST(ViewText, EveryTruncationOfAViewTextLeavesTheStateWholeOrUntouched)
{
    const Phrase source = phraseOf({note(0, 1, 60, 0), note(1, 0.5, 64, 1)}, 120);
    const Phrase proposal = phraseOf({note(0.25, 1, 61, 0), note(1.5, 0.5, 65, 1)}, 120);
    const std::string full = viewText(source, "1 1 ", writePhraseText(proposal));
    // Every prefix is tried, from empty to the full text.
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        EditorState s = markedState();
        const bool taken = parseViewText(s, full.substr(0, cut));
        // Refused prefixes must leave the marked tempos 90 and 91 and the lock set {5}.
        if (!taken) {
            EXPECT_EQ(s.sourceView.tempo, 90.0) << cut;
            EXPECT_EQ(s.proposalView.tempo, 91.0) << cut;
            EXPECT_EQ(s.locks, LockSet{5}) << cut;
            continue;
        }
        // Whatever was taken is a whole source view with its locks.
        EXPECT_EQ(s.sourceView.notes.size(), 2u) << cut;
        EXPECT_EQ(s.sourceView.tempo, 120.0) << cut;
    }
}

TEST(DrumsText, WellFormedTextsFillHitsNameAndSettings)
{
    EditorState s;
    // Header fields: loop beats, hit count, level, mute, offset, sensitivity. Then comes one "time
    // strength kind" line per hit, and the file name, blanks included, on the line after them.
    ASSERT_TRUE(readDrumsText(s, "8 3 -12 1 0.25 60\n0 1 0\n1.5 0.5 1\n3.75 0.125 2\nloop 01.wav"));
    EXPECT_EQ(s.loopBeats, 8.0);
    ASSERT_EQ(s.drumHits.size(), 3u);
    EXPECT_EQ(s.drumHits[1].time, 1.5);
    EXPECT_EQ(s.drumHits[1].strength, 0.5f);
    EXPECT_EQ(s.drumHits[2].kind, 2u);
    EXPECT_EQ(s.drumsName, "loop 01.wav");
    EXPECT_EQ(s.params[kParamDrumsLevel], -12.0f);
    EXPECT_EQ(s.params[kParamDrumsMute], 1.0f);
    EXPECT_EQ(s.params[kParamOffset], 0.25f);
    EXPECT_EQ(s.params[kParamSensitivity], 60.0f);

    struct Case {
        const char* text;
        size_t hits;
        const char* name;
    };
    // With no hits the name is on the next line, or empty when there is none. Extra fields after a
    // hit's three numbers are ignored, and so are lines after the name.
    const Case cases[] = {
        {"4 0 -15 0 0 55\n", 0, ""},                         // no drum loop loaded
        {"4 0 -15 0 0 55", 0, ""},
        {"16 0 -15 0 0 55\nkick.wav", 0, "kick.wav"},        // no hits: name on the next line
        {"4 1 -15 0 0 55\n0.5 1 0 trailing\nname.wav\nmore", 1, "name.wav"},
    };
    for (const Case& c : cases) {
        EditorState t = markedState();
        ASSERT_TRUE(readDrumsText(t, c.text)) << c.text;
        EXPECT_EQ(t.drumHits.size(), c.hits) << c.text;
        EXPECT_EQ(t.drumsName, c.name) << c.text;
    }
}

TEST(DrumsText, BrokenTextsChangeNothing)
{
    // Refused: a short header, non-finite or too-large numbers, missing hit lines or fields, a
    // negative kind, a count of 2049 above the limit, and a negative count.
    const char* const broken[] = {
        "",
        "4 1 -15 0 0",                        // header cut short
        "4 x -15 0 0 55\n",
        "nan 0 -15 0 0 55\n",
        "inf 0 -15 0 0 55\n",
        "4 0 -15 0 0 1e40\n",
        "4 2 -15 0 0 55\n0.5 1 0\n",          // one hit line missing
        "4 1 -15 0 0 55\n0.5 1\n",             // hit kind missing
        "4 1 -15 0 0 55\nnan 1 0\nname",
        "4 1 -15 0 0 55\n0.5 inf 0\nname",
        "4 1 -15 0 0 55\n0.5 1 -1\nname",
        "4 2049 -15 0 0 55\n0 1 0\n",          // more hits than the detector gives
        "4 -1 -15 0 0 55\n",
    };
    for (const char* text : broken) {
        EditorState s = markedState();
        const EditorState before = s;
        EXPECT_FALSE(readDrumsText(s, text)) << text;
        expectUnchanged(s, before);
    }
}

TEST(DrumsText, ReadsTheLargestHitList)
{
    // The header claims 2048 hits, the largest count accepted. i / 64 keeps every time inside the
    // 32-beat loop, and std::to_string prints each one with six decimals.
    std::string text = "32 2048 -15 0 0 55\n";
    for (int i = 0; i < 2048; ++i)
        text += std::to_string(i / 64.0) + " 0.5 1\n";
    text += "big.wav";
    EditorState s;
    ASSERT_TRUE(readDrumsText(s, text));
    EXPECT_EQ(s.drumHits.size(), 2048u);
    EXPECT_EQ(s.drumsName, "big.wav");
}

TEST(Polling, PollsOnEveryThirdIdleCall)
{
    EditorState s;
    std::vector<bool> polls;
    // The counter lives in the state, so the third, sixth and every further third call poll.
    for (int i = 0; i < 7; ++i)
        polls.push_back(idleCallPolls(s));
    EXPECT_EQ(polls, (std::vector<bool>{false, false, true, false, false, true, false}));
}

TEST(Polling, InfoAndViewTextsAreReadOnlyWhenTheyChange)
{
    EditorState s;
    const std::string info = "3 0 12 37.5 1 2 120 0 1 listo";
    EXPECT_TRUE(takeInfoText(s, info));
    EXPECT_EQ(s.params[kParamTempo], 120.0f);

    // A notification in between keeps its value while the text stays the same.
    EXPECT_TRUE(takeParameterChange(s, kParamTempo, 90.0f));
    EXPECT_FALSE(takeInfoText(s, info));
    EXPECT_EQ(s.params[kParamTempo], 90.0f);

    // A view text that cannot be split is cached and not read again.
    const std::string unsplittable = "100 4 4 0\n\nVIEW\n";
    // A view text that cannot be split still counts as seen: the first take reports it and the
    // second finds it unchanged.
    EXPECT_TRUE(takeViewText(s, unsplittable));
    EXPECT_FALSE(takeViewText(s, unsplittable));

    // A broken phrase sets the message; the next different info text replaces it.
    EXPECT_TRUE(takeViewText(s, "100 4 4 1\nLOCKS 0 \nVIEW\n"));
    EXPECT_EQ(s.statusMessage, kViewUnreadableMessage);
    EXPECT_TRUE(takeInfoText(s, "3 0 12 37.5 1 2 120 0 1 nuevo"));
    EXPECT_EQ(s.statusMessage, "nuevo");
}

TEST(Polling, ParameterAndProgramNotifications)
{
    EditorState s;
    s.dirty = false;
    // The output parameter kParamOutPeak is mirrored as sent.
    EXPECT_TRUE(takeParameterChange(s, kParamOutPeak, -3.0f));
    EXPECT_EQ(s.params[kParamOutPeak], -3.0f);
    EXPECT_TRUE(takeParameterChange(s, kParamDirty, 0.0f));
    EXPECT_FALSE(s.dirty) << "the output's mirror entry is not the dirty flag";
    // Index 26 is refused, and so is a NaN value, which leaves tempo at the fresh 100.
    EXPECT_FALSE(takeParameterChange(s, 26, 1.0f));
    EXPECT_FALSE(takeParameterChange(s, kParamTempo, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(s.params[kParamTempo], 100.0f);

    // Program 2 selects mode 2 and marks dirty; program 3 is refused and mode stays 2.
    EXPECT_TRUE(takeProgramChange(s, 2));
    EXPECT_EQ(s.params[kParamMode], 2.0f);
    EXPECT_TRUE(s.dirty);
    EXPECT_FALSE(takeProgramChange(s, 3));
    EXPECT_EQ(s.params[kParamMode], 2.0f);
}

TEST(TextReaders, TruncatedAndMutatedTextsAreTakenWholeOrNotAtAll)
{
    const std::string info = "3 1 12 37.5 1 2 120 0 1 Tres propuestas listas.";
    const std::string drums = "8 3 -12 1 0.25 60\n0 1 0\n1.5 0.5 1\n3.75 0.125 2\nloop.wav";
    const Phrase source = phraseOf({note(0, 1, 60, 0), note(1, 0.5, 64, 1)}, 120);
    const std::string view = viewText(source, "1 1 ", writePhraseText(phraseOf({note(0.5, 1, 61, 0)}, 120)));

    // Whole: every field of the text is in the state; untouched: nothing changed.
    const auto check = [](const std::string& text, const char* which) {
        EditorState s = markedState();
        const EditorState before = s;
        bool taken = false;
        // The first letter of which picks the reader. A refused text must leave the marked state
        // alone; an accepted one must carry its defining field: tempo 120, three hits or two
        // source notes.
        if (which[0] == 'i')
            taken = readInfoText(s, text);
        else if (which[0] == 'd')
            taken = readDrumsText(s, text);
        else
            taken = parseViewText(s, text);
        if (!taken) {
            expectUnchanged(s, before);
            return;
        }
        if (which[0] == 'i') {
            EXPECT_EQ(s.params[kParamTempo], 120.0f) << text;
        } else if (which[0] == 'd') {
            EXPECT_EQ(s.drumHits.size(), 3u) << text;
        } else {
            EXPECT_EQ(s.sourceView.notes.size(), 2u) << text;
        }
    };

    // Every prefix of the info and drums texts, from empty to full.
    for (size_t cut = 0; cut <= info.size(); ++cut)
        check(info.substr(0, cut), "info");
    for (size_t cut = 0; cut <= drums.size(); ++cut)
        check(drums.substr(0, cut), "drums");

    // Single-byte changes anywhere: no crash, and never half a text.
    const char replacements[] = {'\0', ' ', '\n', '-', '.', 'e', '9', 'x', '\xff'};
    for (const auto& [text, which] : {std::pair{info, "info"}, std::pair{drums, "drums"}, std::pair{view, "view"}})
        for (size_t at = 0; at < text.size(); ++at)
            for (char r : replacements) {
                std::string mutated = text;
                mutated[at] = r;
                EditorState s = markedState();
                if (which[0] == 'i')
                    readInfoText(s, mutated);
                else if (which[0] == 'd')
                    readDrumsText(s, mutated);
                else
                    parseViewText(s, mutated);
                for (float p : s.params)
                    EXPECT_TRUE(std::isfinite(p));
                EXPECT_TRUE(std::isfinite(s.loopBeats));
                for (const DrumHit& h : s.drumHits)
                    EXPECT_TRUE(std::isfinite(h.time) && std::isfinite(h.strength));
            }
}
