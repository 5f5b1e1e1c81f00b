/*
 * Drives the processor's state keys with the worker stopped, so every request flag, status, lock
 * and text a key leaves behind stays in place to be read. Snapshot and read copy those members
 * under stateMutex. The fixture loads a three-note melody, and reset clears flags between steps
 * while leaving locks, revision and melody to carry over. A step table checks each key's effect
 * against the state just before it. Further tests cover stored values, refused notes, restore
 * order, null values, escaped paths and the exact info, view and drums texts.
 */
#include "support/ProcessorHarness.hpp"

#include "../engine/PhraseText.hpp"
#include "EditorProtocol.hpp"

#include <gtest/gtest.h>

#include <clocale>

using namespace beatloom::testkit;
using DISTRHO::VelmoraPlugin;
using DISTRHO::VelmoraPluginTestAccess;

namespace {

// What a state call leaves behind, read with the worker stopped.
struct Snapshot {
    int status;
    std::string message;
    bool dirty;
    int32_t revision;
    float play;
    uint64_t mask;
    bool drums, source, restored, generate, exportRequest;
    std::string sourcePath, drumsPath, exportPath;
    int32_t selection;
    std::string locks;
    size_t notes;
    float restart;
};

// Holds stateMutex for the whole copy, so every field comes from one moment. Each lock is followed
// by a comma, and the expectations want ascending order with duplicates gone: "5 3 5" reads back
// as "3,5,".
Snapshot read(VelmoraPluginTestAccess p)
{
    std::lock_guard<std::mutex> lock(p.stateMutex);
    std::string locks;
    for (uint32_t id : p.lockSet)
        locks += std::to_string(id) + ",";
    return {p.statusCode.load(), p.statusMessage, p.dirtyFlag.load(), p.editRevision.load(),
            p.parameterValues[beatloom::kParamPlay].load(), p.reportMask.load(), p.drumsRequest,
            p.sourceRequest, p.restoredRequest, p.generateRequest, p.exportRequest, p.sourcePath,
            p.drumsPath, p.exportPath, p.exportSelection, locks, p.melody.notes.size(),
            p.restartRequest.load()};
}

struct StateKeysTest : ::testing::Test {
    ProcessorHarness h;
    VelmoraPluginTestAccess p = h.plugin();

    void SetUp() override
    {
        // With the worker stopped, a request stays set after its key instead of being consumed by
        // a job.
        stopWorker(p);
        // The step table treats 12, 3 and 5, the sixth field of these lines, as note numbers:
        // "lockall" yields "3,5,12," and "lock:7" changes nothing.
        h.setState("notes", "100 4 4 3\n0 1 60 100 0 12 0\n1 1 62 100 0 3 0\n2 1 64 100 0 5 0\n");
        reset();
    }
    // Clears flags and switches preview on, so each step shows its own effects.
    void reset()
    {
        // Revision and the lock set are left alone, so the lock column of the step table
        // accumulates from one step to the next.
        std::lock_guard<std::mutex> lock(p.stateMutex);
        p.drumsRequest = p.sourceRequest = p.restoredRequest = p.generateRequest = p.exportRequest = false;
        p.statusCode.store(0);
        p.statusMessage.clear();
        p.dirtyFlag.store(false);
        p.reportMask.store(0);
        p.parameterValues[beatloom::kParamPlay].store(1.0f);
    }
};

// The report-mask bit a step must raise whenever it turns preview off.
constexpr uint64_t kPlayBit = uint64_t(1) << beatloom::kParamPlay;

} // namespace

TEST_F(StateKeysTest, CommandsAndTheirEffects)
{
    struct Step {
        const char* key;
        const char* value;
        int status;
        const char* message;
        bool dirty;
        int revisionMoves;
        bool previewOff;
        const char* flags; // letters of the requests set: d s r g e
        const char* locks;
    };
    // Steps run in order and locks carry over. "1 x 2" keeps only the 1 read before the first
    // non-number, and the refused "8192" and "-1" leave that "1," in place. "lock:12" toggles,
    // adding 12 and then removing it. "lock:4294967296", one past the largest uint32_t, is
    // refused.
    const Step steps[] = {
        {"info", "x", 0, "", false, 0, false, "", ""},
        {"view", "x", 0, "", false, 0, false, "", ""},
        {"nonsense", "x", 0, "", false, 0, false, "", ""},
        {"notes", "", 0, "", false, 0, false, "", ""},
        {"notes", "100 4 4 1 0 0 60 100 0 0 0", 6, "Nota de estado no valida.", false, 0, false, "", ""},
        {"locks", "5 3 5", 0, "", true, 1, false, "r", "3,5,"},
        {"locks", "1 x 2", 0, "", true, 1, false, "r", "1,"},
        {"locks", "8192", 6, "Bloqueos no validos.", false, 0, false, "", "1,"},
        {"locks", "-1", 6, "Bloqueos no validos.", false, 0, false, "", "1,"},
        {"locks", "", 0, "", true, 1, false, "r", ""},
        {"generate", "1", 2, "", false, 0, true, "g", ""},
        {"generate", "", 0, "", false, 0, false, "", ""},
        {"export", "1|/tmp/a.mid", 4, "", false, 0, false, "e", ""},
        {"export", "1|", 0, "", false, 0, false, "", ""},
        {"export", "3|/tmp/a.mid", 0, "", false, 0, false, "", ""},
        {"export", "1-/tmp/a.mid", 0, "", false, 0, false, "", ""},
        {"export", "", 0, "", false, 0, false, "", ""},
        {"action", "lock:12", 0, "", true, 1, true, "", "12,"},
        {"action", "lock:12", 0, "", true, 1, true, "", ""},
        {"action", "lock:7", 0, "", false, 0, false, "", ""},
        {"action", "lock:abc", 6, "Numero de nota no valido.", false, 0, false, "", ""},
        {"action", "lock:4294967296", 6, "Numero de nota no valido.", false, 0, false, "", ""},
        {"action", "lock:", 6, "Numero de nota no valido.", false, 0, false, "", ""},
        {"action", "lockall", 0, "", true, 1, true, "", "3,5,12,"},
        {"action", "unlock", 0, "", true, 1, true, "", ""},
        {"action", "start", 0, "", false, 0, true, "", ""},
        {"action", "stop", 0, "", false, 0, false, "", ""},
        {"drums", "", 2, "", true, 1, true, "r", ""},
        {"drums", "/x/beat.wav", 2, "", true, 1, true, "d", ""},
        {"source", "/x/song.mid", 2, "", true, 1, true, "s", ""},
        {"source", "", 2, "", true, 1, true, "", ""},
    };
    for (const Step& s : steps) {
        const Snapshot before = read(p);
        h.setState(s.key, s.value);
        const Snapshot after = read(p);
        const std::string where = std::string(s.key) + " = \"" + s.value + "\"";
        EXPECT_EQ(after.status, s.status) << where;
        EXPECT_EQ(after.message, s.message) << where;
        EXPECT_EQ(after.dirty, s.dirty) << where;
        // Revision is compared as a difference because nothing resets it between steps.
        EXPECT_EQ(after.revision - before.revision, s.revisionMoves) << where;
        // Preview off must show in two places: play at zero and its bit in the report mask.
        EXPECT_EQ(after.play == 0.0f, s.previewOff) << where;
        EXPECT_EQ((after.mask & kPlayBit) != 0, s.previewOff) << where;
        const std::string flags = std::string(after.drums ? "d" : "") + (after.source ? "s" : "") +
                                  (after.restored ? "r" : "") + (after.generate ? "g" : "") +
                                  (after.exportRequest ? "e" : "");
        EXPECT_EQ(flags, s.flags) << where;
        EXPECT_EQ(after.locks, s.locks) << where;
        // Every step, refused notes included, leaves the three-note melody in place.
        EXPECT_EQ(after.notes, 3u) << where;
        reset();
    }
}

TEST_F(StateKeysTest, ValuesLandInTheirMembers)
{
    h.setState("export", "2|/tmp/out.mid");
    h.setState("action", "start");
    Snapshot s = read(p);
    EXPECT_EQ(s.selection, 2);
    EXPECT_EQ(s.exportPath, "/tmp/out.mid");
    // With the worker stopped, "start" leaves restartRequest at zero; the step table shows it
    // turning preview off.
    EXPECT_EQ(s.restart, 0.0f);

    h.setState("drums", "/x/beat.wav");
    h.setState("source", "/x/song.mid");
    EXPECT_EQ(h.getState("drums"), "/x/beat.wav");
    EXPECT_EQ(h.getState("source"), "/x/song.mid");
    // An empty "drums" value drops the loop's audio and name at once, without waiting for a job.
    h.setState("drums", "");
    {
        std::lock_guard<std::mutex> lock(p.stateMutex);
        EXPECT_EQ(p.drumLoop.audio, nullptr);
        EXPECT_TRUE(p.drumLoop.fileName.empty());
    }

    h.setState("locks", "10 2");
    // Locks read back sorted, each followed by a space: "10 2" becomes "2 10 ".
    EXPECT_EQ(h.getState("locks"), "2 10 ");
    h.setState("locks", "");
    EXPECT_EQ(h.getState("locks"), "");
    // Command keys keep no value, so reading them back gives empty text.
    EXPECT_EQ(h.getState("generate"), "");
    EXPECT_EQ(h.getState("export"), "");
    EXPECT_EQ(h.getState("action"), "");
}

TEST_F(StateKeysTest, RefusedNotesKeepTheMelody)
{
    const std::string before = h.getState("notes");
    // Each is refused with status 6: a header with 29 as its first field, a header announcing two
    // notes followed by one line, and text that is not notes at all.
    const char* const refused[] = {"29 4 4 0", "100 4 4 2 0 1 60 100 0 0 0", "garbage"};
    for (const char* text : refused) {
        h.setState("notes", text);
        EXPECT_EQ(h.status(), 6) << text;
        EXPECT_EQ(h.getState("notes"), before) << text;
    }
    // A value of 2000001 bytes is refused with its own size message, and the melody stays
    // unchanged.
    std::string huge(2000001, ' ');
    h.setState("notes", huge);
    EXPECT_EQ(h.message(), "Estado demasiado grande.");
    EXPECT_EQ(h.getState("notes"), before);
}

TEST_F(StateKeysTest, SourceAfterRestoredNotesDoesNotImportAgain)
{
    // A restore delivers keys in byte order: ... "locks", "notes", "source".
    h.setState("locks", "3 ");
    h.setState("notes", beatloom::testkit::fourNotesText());
    // Coming right after accepted notes, "source" records its path and sets the restored request
    // rather than asking for an import.
    h.setState("source", "/x/song.mid");
    Snapshot s = read(p);
    EXPECT_FALSE(s.source);
    EXPECT_TRUE(s.restored);
    EXPECT_EQ(s.sourcePath, "/x/song.mid");
    EXPECT_EQ(s.locks, "3,");
    // Outside a restore the same value asks for the import.
    h.setState("source", "/x/other.mid");
    EXPECT_TRUE(read(p).source);
    // So it does after a "notes" value that was refused.
    reset();
    h.setState("notes", "bad");
    h.setState("source", "/x/song.mid");
    EXPECT_TRUE(read(p).source);
}

TEST_F(StateKeysTest, NullValuesAreIgnored)
{
    const Snapshot before = read(p);
    // A null value from the host leaves revision and status untouched.
    h.host().setState("locks", nullptr);
    const Snapshot after = read(p);
    EXPECT_EQ(after.revision, before.revision);
    EXPECT_EQ(after.status, before.status);
}

TEST_F(StateKeysTest, EscapedPathsArriveAsPlainText)
{
    // The path holds multi-byte UTF-8 and a percent sign, and the escaped form must carry both in
    // ASCII alone.
    const std::string path = "/home/ana/M\xC3\xBAsica/\xC3\xB1" "and\xC3\xBA 100%.mid";
    const std::string escaped = beatloom::escapeStateValue(path);
    for (unsigned char c : escaped)
        EXPECT_LT(c, 0x80);
    h.setState("source", escaped);
    EXPECT_EQ(h.getState("source"), path);
    // The whole export value, selection prefix included, is escaped, and the stored path comes
    // back unescaped.
    h.setState("export", beatloom::escapeStateValue("0|" + path));
    EXPECT_EQ(read(p).exportPath, path);
    EXPECT_EQ(beatloom::escapeStateValue("/plain/ascii.mid"), "/plain/ascii.mid");
    // A control byte and a lone percent sign must survive the round trip.
    EXPECT_EQ(beatloom::unescapeStateValue(beatloom::escapeStateValue("\x1B%")), "\x1B%");
}

TEST(TextViews, ExactTextsOfAKnownState)
{
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // a decimal comma must not leak in
    ProcessorHarness h;
    VelmoraPluginTestAccess p = h.plugin();
    stopWorker(p);
    // Texts of a fresh instance with no notes, locks or loop.
    EXPECT_EQ(p.getInfoText(), "0 1 0 0 0 0 100 0 0 ");
    EXPECT_EQ(p.getViewText(), "100 4 4 0\nLOCKS 0 \nVIEW\n");
    EXPECT_EQ(p.getDrumsText(), "4 0 -15 0 0 55\n");

    // The two note lines carry 4 and 9 in their sixth field, so locks "9 4" print as "LOCKS 2 4
    // 9": the count, then the ids in order.
    h.setState("notes", "120 3 4 2\n0 0.5 60 100 0 4 0\n1 1 62 90 1 9 1\n");
    h.setState("locks", "9 4");
    // Under the German locale, 97.5 and 33.333332 must still print as "97.5" and "33.3333" with a
    // point.
    p.setParameterValue(beatloom::kParamTempo, 97.5f);
    p.parameterValues[beatloom::kParamPosition].store(33.333332f);
    {
        std::lock_guard<std::mutex> lock(p.stateMutex);
        p.statusMessage = "Hola con blancos";
        p.statusCode.store(3);
        p.dirtyFlag.store(false);
    }
    EXPECT_EQ(p.getInfoText(), "3 0 2 33.3333 0 0 97.5 0 0 Hola con blancos");
    EXPECT_EQ(p.getViewText(), "120 3 4 2\n0 0.5 60 100 0 4 0\n1 1 62 90 1 9 1\nLOCKS 2 4 9 \nVIEW\n");

    // A published snapshot shows the view that "variation" chooses.
    beatloom::JobSettings settings = p.makeJobSettings();
    {
        std::lock_guard<std::mutex> lock(p.stateMutex);
        // Publishes under stateMutex, as the worker would.
        p.publishProposalSet(beatloom::buildProposalSet(p.melody, settings, p.drumLoop));
    }
    p.setParameterValue(beatloom::kParamVariation, 2.0f);
    const std::string view = p.getViewText();
    // The view after the VIEW line carries the tempo parameter 97.5 in its header, not the 120 of
    // the loaded notes.
    EXPECT_EQ(view.substr(view.find("\nVIEW\n") + 6), "97.5 3 4 2\n0 0.5 60 100 0 4 0\n1 1 62 90 1 9 1\n");

    // Drums: the loop length follows "bars" only with a drum loop.
    p.setParameterValue(beatloom::kParamBars, 3.0f);
    // Without a drum loop, bars 3 leaves the first field at 4.
    EXPECT_EQ(p.getDrumsText(), "4 0 -15 0 0 55\n");
    {
        std::lock_guard<std::mutex> lock(p.stateMutex);
        auto audio = std::make_shared<ensemble::Audio>();
        audio->sampleRate = 48000;
        // 4.1 seconds of stereo at 48 kHz: 196800 frames, two samples each.
        audio->samples.assign(size_t(4.1 * 48000) * 2, 0.0f);
        p.drumLoop.audio = audio;
        p.drumLoop.hits = {{0.0, 1.0f, 0}, {0.5, 0.25f, 2}};
        p.drumLoop.fileName = "beat.wav";
    }
    p.setParameterValue(beatloom::kParamTempo, 120.0f);
    // At 120 BPM a beat lasts 0.5 s, so the hit at 0.5 s prints at beat 1; bars 3 gives a 16-beat
    // loop.
    EXPECT_EQ(p.getDrumsText(), "16 2 -15 0 0 55\n0 1 0\n1 0.25 2\nbeat.wav");
    p.setParameterValue(beatloom::kParamBars, 0.0f);
    // With bars 0 the length comes from the audio: 4.1 s is 8.2 beats, shown as 8.
    EXPECT_EQ(p.getDrumsText(), "8 2 -15 0 0 55\n0 1 0\n1 0.25 2\nbeat.wav");
    // Puts the C locale back so later tests do not inherit the decimal comma.
    std::setlocale(LC_ALL, "C");
}
