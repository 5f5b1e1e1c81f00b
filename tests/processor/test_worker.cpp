/*
 * Checks the background worker. It is woken by state keys or direct flag writes, loads drum loops,
 * generates proposals and publishes ProposalSet snapshots that the audio thread pins through
 * inUseSet. The fixture writes a one-bar kick WAV into a folder named after the test. Calling
 * markJobs before a key and waitForJobs after it bounds each wait to the jobs that key starts.
 * editDuringNextJob hooks onJobTaken to land an edit in the middle of a job, showing which jobs
 * are dropped and which finish. The Snapshots tests call buildProposalSet directly to check view
 * and loop lengths, or publish by hand to check how pinned sets are retired.
 */
#include "support/ProcessorHarness.hpp"

#include "../engine/PhraseText.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace beatloom::testkit;
using DISTRHO::VelmoraPlugin;
using DISTRHO::VelmoraPluginTestAccess;
using beatloom::ProposalSet;

namespace {

// The status message expected once a generation has been published.
const std::string kGenerated = "Tres propuestas ritmicas listas. Las alturas se conservan. Compara con Original. ";

std::string drumsMessage(size_t hits)
{
    // The drums-loaded message embeds the number of hits found in the loop.
    return "Drums listos: " + std::to_string(hits) + " golpes. Revisa TEMPO, COMPASES y DESFASE; despues GENERAR.";
}

// Sets request flags directly, as the state keys would, and wakes the worker.
void request(VelmoraPluginTestAccess p, const std::function<void()>& set)
{
    // Flags are set and the worker notified under one lock, so once the woken worker takes the
    // mutex it sees all of them together.
    std::lock_guard<std::mutex> lock(p.stateMutex);
    set();
    p.workerWake.notify_one();
}

// Lands edit on the worker thread once the next job has taken its copies:
// the edit falls in the middle of that job.
void editDuringNextJob(VelmoraPluginTestAccess p, const std::function<void()>& edit)
{
    // The callback may fire again for later jobs; exchange lets only the first call run the edit.
    auto done = std::make_shared<std::atomic<bool>>(false);
    p.onJobTaken([edit, done] {
        if (!done->exchange(true))
            edit();
    });
}

uint64_t publishedSerial(VelmoraPluginTestAccess p)
{
    std::lock_guard<std::mutex> lock(p.stateMutex);
    const ProposalSet* set = p.publishedSet.load();
    // Zero stands for no set published yet.
    return set == nullptr ? 0 : set->serial;
}

struct WorkerTest : ::testing::Test {
    ProcessorHarness h;
    VelmoraPluginTestAccess p = h.plugin();
    // Each test gets its own folder, so tests share no files.
    std::string folder = scratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string wav = folder + "/kicks.wav";

    void SetUp() override { writeBytes(wav, oneBarKicksWav()); }

    void loadMelody()
    {
        // Marking before the key starts the count ahead of the job that key queues.
        h.markJobs();
        h.setState("notes", fourNotesText());
        ASSERT_TRUE(h.waitForJobs());
        p.restoreWindowEndMs.store(0); // as if restored long ago: later knobs only mark it dirty
    }
    void loadDrums(const std::string& path)
    {
        h.markJobs();
        h.setState("drums", path);
        ASSERT_TRUE(h.waitForJobs());
    }
};

} // namespace

TEST_F(WorkerTest, DrumsAndGenerateTogetherServeDrumsFirst)
{
    loadMelody();
    h.markJobs();
    // Both flags land in one locked write, with status 2 as the generate key would set it.
    request(p, [&] {
        p.drumsPath = wav;
        p.drumsRequest = true;
        p.generateRequest = true;
        p.statusCode.store(2);
    });
    // Two jobs run. Status 3 with the generated message shows generation came after the drum load:
    // without a loop it would have been refused, as GenerateRefusesWithoutNotesOrDrums shows.
    ASSERT_TRUE(h.waitForJobs(2));
    EXPECT_EQ(h.status(), 3);
    EXPECT_EQ(h.message(), kGenerated);
    EXPECT_FALSE(p.dirtyFlag.load());
    std::lock_guard<std::mutex> lock(p.stateMutex);
    ASSERT_NE(p.drumLoop.audio, nullptr);
    EXPECT_EQ(p.drumLoop.fileName, "kicks.wav");
    EXPECT_FALSE(p.drumLoop.hits.empty());
    const ProposalSet* set = p.publishedSet.load();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->drumLoop.audio, p.drumLoop.audio); // shared, not copied
    for (const beatloom::Phrase& view : set->views) {
        ASSERT_EQ(view.notes.size(), 4u);
        for (const beatloom::Note& n : view.notes)
            EXPECT_EQ(n.pitch, 60 + (n.id == 0 ? 0 : n.id == 1 ? 2 : n.id == 2 ? 4 : 5));
    }
}

TEST_F(WorkerTest, GenerateRefusesWithoutNotesOrDrums)
{
    h.markJobs();
    h.setState("generate", "1");
    ASSERT_TRUE(h.waitForJobs());
    EXPECT_EQ(h.status(), 6);
    // Missing notes are reported first; the missing-drums refusal only appears once a melody is
    // loaded.
    EXPECT_EQ(h.message(), "Importa o graba notas antes de generar.");

    loadMelody();
    h.markJobs();
    h.setState("generate", "1");
    ASSERT_TRUE(h.waitForJobs());
    EXPECT_EQ(h.status(), 6);
    EXPECT_EQ(h.message(), "Carga un WAV de drums antes de generar.");
}

TEST_F(WorkerTest, GenerationIsDroppedWhenAGenerationSettingMoves)
{
    loadMelody();
    loadDrums(wav);
    const uint64_t before = publishedSerial(p);
    const std::string message = h.message();
    h.markJobs();
    // The strength change arrives after the job has taken its copies, so the settings it works
    // from are stale.
    editDuringNextJob(p, [&] { p.setParameterValue(beatloom::kParamStrength, 10.0f); });
    h.setState("generate", "1");
    ASSERT_TRUE(h.waitForJobs());
    // The stale result is dropped: status and message stay as before, proposals are dirty and the
    // published serial does not move.
    EXPECT_EQ(h.status(), 2);
    EXPECT_EQ(h.message(), message);
    EXPECT_TRUE(p.dirtyFlag.load());
    EXPECT_EQ(publishedSerial(p), before);
}

TEST_F(WorkerTest, DrumLoopWithoutMelodyGivesFourEmptyViews)
{
    loadDrums(wav);
    // A drum load with no melody ends at status 1 and leaves nothing dirty.
    EXPECT_EQ(h.status(), 1);
    EXPECT_FALSE(p.dirtyFlag.load());
    size_t hits = 0;
    {
        std::lock_guard<std::mutex> lock(p.stateMutex);
        hits = p.drumLoop.hits.size();
        const ProposalSet* set = p.publishedSet.load();
        ASSERT_NE(set, nullptr);
        for (const beatloom::Phrase& view : set->views)
            EXPECT_TRUE(view.notes.empty());
    }
    EXPECT_GT(hits, 0u);
    EXPECT_EQ(h.message(), drumsMessage(hits));
}

TEST_F(WorkerTest, DrumLoopWithMelodyLeavesProposalsDirty)
{
    loadMelody();
    loadDrums(wav);
    EXPECT_EQ(h.status(), 1);
    // With a melody loaded, the same drum load leaves the proposals marked dirty rather than
    // regenerating them.
    EXPECT_TRUE(p.dirtyFlag.load());
}

TEST_F(WorkerTest, HitsOutsideTheLoopKeepThePreviousDrumLoop)
{
    loadDrums(wav);
    // One bar at 100 BPM is 2.4 s; these kicks all come after it.
    const std::string late = folder + "/late.wav";
    writeBytes(late, kickLoopWav(4.8, {3.0, 3.6, 4.2}));
    // Bars 1 selects the one-bar loop of 2.4 s, which every late kick misses.
    p.setParameterValue(beatloom::kParamBars, 1.0f);
    loadDrums(late);
    EXPECT_EQ(h.status(), 6);
    EXPECT_EQ(h.message(), "No hay golpes dentro del loop elegido. Revisa COMPASES y DESFASE.");
    std::lock_guard<std::mutex> lock(p.stateMutex);
    // The refused file leaves the previous loop in place.
    EXPECT_EQ(p.drumLoop.fileName, "kicks.wav");
}

TEST_F(WorkerTest, FileNameIsTheTextAfterTheLastSeparator)
{
    const std::string odd = folder + "/take\\beat.wav"; // a backslash inside a POSIX name
    writeBytes(odd, oneBarKicksWav());
    loadDrums(odd);
    std::lock_guard<std::mutex> lock(p.stateMutex);
    // The backslash also counts as a separator, so only the text after it remains.
    EXPECT_EQ(p.drumLoop.fileName, "beat.wav");
}

TEST_F(WorkerTest, DrumLoopLoadsWhileAKnobTurns)
{
    loadMelody();
    h.markJobs();
    // Unlike a generation, a drum load still publishes when a knob turns during it.
    editDuringNextJob(p, [&] { p.setParameterValue(beatloom::kParamStrength, 20.0f); });
    h.setState("drums", wav);
    ASSERT_TRUE(h.waitForJobs());
    EXPECT_EQ(h.status(), 1);
    std::lock_guard<std::mutex> lock(p.stateMutex);
    ASSERT_NE(p.drumLoop.audio, nullptr);
    const ProposalSet* set = p.publishedSet.load();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->drumLoop.audio, p.drumLoop.audio);
}

TEST_F(WorkerTest, ALaterDrumsValueDropsTheLoopBeingRead)
{
    h.markJobs();
    // The empty value lands while the WAV is being read; after both jobs the loop is empty, so the
    // later value wins.
    editDuringNextJob(p, [&] { h.setState("drums", ""); });
    h.setState("drums", wav);
    ASSERT_TRUE(h.waitForJobs(2));
    std::lock_guard<std::mutex> lock(p.stateMutex);
    EXPECT_EQ(p.drumLoop.audio, nullptr);
}

TEST_F(WorkerTest, DestructionWaitsForARunningJob)
{
    const std::string longWav = folder + "/long.wav";
    std::vector<double> kicks;
    // Kicks every 0.6 s up to 50 s in 55 s of audio give the worker a long read.
    for (double t = 0.0; t < 50.0; t += 0.6)
        kicks.push_back(t);
    writeBytes(longWav, kickLoopWav(55.0, kicks));
    for (int round = 0; round < 3; ++round) {
        auto other = std::make_unique<ProcessorHarness>();
        other->setState("notes", fourNotesText());
        other->setState("drums", longWav);
        other->setState("generate", "1");
        // The harness is destroyed right after queuing, possibly mid-job; the test passes by
        // ending without hanging or crashing.
        other.reset(); // joins the worker, frees every snapshot
    }
}

TEST(Snapshots, LengthsFollowTheMelodyAndTheLoop)
{
    struct Case {
        double lastEnd;     // beats; 0 for an empty melody
        int bars;
        double seconds;     // drum audio; 0 for none
        double tempo;
        double viewLength;
        double loopBeats;
    };
    // The view length rounds up to whole 4-beat bars: 4.0 stays 4 and 4.01 becomes 8, and an empty
    // melody gets 4. At 120 BPM, 2.0 s is 4 beats, 2.6 s is 5.2 beats yet expects 4, and 3.0 s is
    // 6 beats expecting 8. Bars 3 expects 16 whatever the audio length.
    const Case cases[] = {
        {4.0, 0, 0.0, 100.0, 4.0, 4.0},
        {4.01, 0, 0.0, 100.0, 8.0, 4.0},
        {0.0, 0, 0.0, 100.0, 4.0, 4.0},
        {2.0, 3, 1.0, 120.0, 4.0, 16.0},
        {2.0, 0, 2.0, 120.0, 4.0, 4.0},
        {2.0, 0, 2.6, 120.0, 4.0, 4.0},
        {2.0, 0, 3.0, 120.0, 4.0, 8.0},
    };
    for (const Case& c : cases) {
        beatloom::Phrase melody;
        if (c.lastEnd > 0.0)
            melody.notes.push_back({c.lastEnd - 1.0, 1.0, 60, 100, 0, 0, 0});
        beatloom::JobSettings settings;
        // Defaults first; only bars and tempo vary per case.
        for (uint32_t i = 0; i < beatloom::kParameterTotal; ++i)
            settings.values[i] = beatloom::kParameterSpecs[i].defaultValue;
        settings.values[beatloom::kParamBars] = float(c.bars);
        settings.values[beatloom::kParamTempo] = float(c.tempo);
        beatloom::DrumLoop loop;
        if (c.seconds > 0.0) {
            auto audio = std::make_shared<ensemble::Audio>();
            audio->sampleRate = 48000;
            audio->samples.assign(size_t(c.seconds * 48000) * 2, 0.0f);
            loop.audio = audio;
        }
        std::unique_ptr<ProposalSet> set(beatloom::buildProposalSet(melody, settings, loop));
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(set->viewLength[k], c.viewLength) << c.lastEnd;
            EXPECT_EQ(set->views[k].tempo, c.tempo);
            // Each view holds two events per melody note.
            EXPECT_EQ(set->events[k].size(), 2 * melody.notes.size());
        }
        EXPECT_EQ(set->loopBeats, c.loopBeats) << c.seconds;
    }
}

TEST(Snapshots, ViewLengthCoversProposalNotesPastTheMelody)
{
    // A note pulled later by the generator may end past the melody's last
    // bar; the view is then played and shown over the longer length.
    beatloom::Phrase melody;
    // The note ends at 3.99, just inside the first bar.
    melody.notes.push_back({3.0, 0.99, 60, 100, 0, 0, 0});
    beatloom::JobSettings settings;
    for (uint32_t i = 0; i < beatloom::kParameterTotal; ++i)
        settings.values[i] = beatloom::kParameterSpecs[i].defaultValue;
    settings.values[beatloom::kParamMaxShift] = 3.0f; // reach of a whole beat
    settings.values[beatloom::kParamStrength] = 100.0f;
    settings.values[beatloom::kParamPreserve] = 0.0f;
    settings.values[beatloom::kParamGate] = 0.0f;
    settings.values[beatloom::kParamBars] = 2.0f; // 8 beats
    beatloom::DrumLoop loop;
    auto audio = std::make_shared<ensemble::Audio>();
    audio->sampleRate = 48000;
    audio->samples.assign(48000 * 10, 0.0f);
    loop.audio = audio;
    // Beat 3.5 at 100 BPM is 2.1 s.
    loop.hits.push_back({3.5 * 60.0 / 100.0, 1.0f, 0}); // beat 3.5
    std::unique_ptr<ProposalSet> set(beatloom::buildProposalSet(melody, settings, loop));
    EXPECT_EQ(set->viewLength[0], 4.0);
    const beatloom::Note& moved = set->views[1].notes[0];
    ASSERT_GT(moved.start + moved.length, 4.0);
    // View 1 grows to two bars because its moved note passes beat 4, while the unmoved view 0
    // stays at 4.
    EXPECT_EQ(set->viewLength[1], 8.0);
}

TEST(Snapshots, APinnedSetIsKeptUntilItIsUnpinned)
{
    ProcessorHarness h;
    VelmoraPluginTestAccess p = h.plugin();
    stopWorker(p); // the test publishes in the worker's place
    auto publish = [&] {
        std::lock_guard<std::mutex> lock(p.stateMutex);
        // Each publish happens under stateMutex, as the worker's would.
        p.publishProposalSet(new ProposalSet());
        return p.publishedSet.load();
    };
    ProposalSet* a = publish();
    // Pins a the way the audio thread does.
    p.inUseSet.store(a);
    ProposalSet* b = publish();
    EXPECT_NE(a->serial, b->serial);
    publish();
    {
        std::lock_guard<std::mutex> lock(p.stateMutex);
        ASSERT_EQ(p.retiredSets.size(), 1u); // b freed, a kept while pinned
        EXPECT_EQ(p.retiredSets[0], a);
    }
    p.inUseSet.store(nullptr);
    // Once a is unpinned, the next publish frees it.
    publish();
    std::lock_guard<std::mutex> lock(p.stateMutex);
    EXPECT_TRUE(p.retiredSets.empty());
}

TEST(Snapshots, PinningWhileTheWorkerPublishesUnderLoad)
{
    ProcessorHarness h;
    VelmoraPluginTestAccess p = h.plugin();
    const std::string folder = scratchFolder("PinningUnderLoad");
    writeBytes(folder + "/kicks.wav", oneBarKicksWav());
    h.markJobs();
    h.setState("notes", fourNotesText());
    h.setState("drums", folder + "/kicks.wav");
    ASSERT_TRUE(h.waitFor([&] { return h.status() == 1 || h.status() == 3; }));

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> blocks{0};
    std::thread audio([&] {
        uint64_t lastSerial = 0;
        while (!stop.load()) {
            // The audio thread's pin, as run() does it.
            ProposalSet* set = nullptr;
            // The pin is retried until publishedSet is unchanged after inUseSet was stored, so a
            // set swapped out between the load and the pin is never read.
            do {
                set = p.publishedSet.load();
                p.inUseSet.store(set);
            } while (p.publishedSet.load() != set);
            if (set != nullptr) {
                size_t notes = 0;
                for (const beatloom::Phrase& view : set->views)
                    notes += view.notes.size();
                // Four views of four notes give 16 in every pinned set.
                EXPECT_EQ(notes, 16u);
                // Serials must never go backwards across pins.
                EXPECT_GE(set->serial, lastSerial);
                lastSerial = set->serial;
            }
            p.inUseSet.store(nullptr);
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Each "locks" value sets the restored request, and waiting every tenth round keeps the
        // worker publishing as the loop runs.
        h.setState("locks", std::to_string(i % 4) + " ");
        if (i % 7 == 0)
            p.setParameterValue(beatloom::kParamStrength, float(i % 100));
        if (i % 10 == 0)
            h.waitFor([&] { std::lock_guard<std::mutex> lock(p.stateMutex); return !p.restoredRequest; });
    }
    h.waitFor([&] { std::lock_guard<std::mutex> lock(p.stateMutex); return !p.restoredRequest; });
    stop.store(true);
    audio.join();
    EXPECT_GT(blocks.load(), 0u);
}

TEST_F(WorkerTest, ARestoreEndsWithProposalsOfTheRestoredParameters)
{
    // As a host restores: the state keys in byte order, then the parameters.
    h.setState("action", "");
    // Keys go in byte order, so "notes" followed by "source" takes the restored path rather than
    // an import.
    h.setState("drums", wav);
    h.setState("export", "");
    h.setState("generate", "");
    h.setState("locks", "1 ");
    h.setState("notes", fourNotesText());
    h.setState("source", folder + "/song.mid");
    ASSERT_TRUE(h.waitFor([&] { return h.status() == 3; })) << h.status() << " " << h.message();
    p.setParameterValue(beatloom::kParamStrength, 10.0f);
    p.setParameterValue(beatloom::kParamMode, 2.0f);
    ASSERT_TRUE(h.waitFor([&] {
        std::lock_guard<std::mutex> lock(p.stateMutex);
        const ProposalSet* set = p.publishedSet.load();
        // The wait ends only after the worker has absorbed the restored parameters and published a
        // set at status 3.
        return !p.dirtyFlag.load() && !p.restoredParametersChanged.load() && set != nullptr &&
               !p.restoredRequest && p.statusCode.load() == 3;
    }));
    EXPECT_EQ(h.message(), "Proyecto recuperado. Revisa drums y tempo antes de generar.");
    std::lock_guard<std::mutex> lock(p.stateMutex);
    // The published proposals are those of the restored settings.
    std::unique_ptr<ProposalSet> expected(beatloom::buildProposalSet(p.melody, p.makeJobSettings(), p.drumLoop));
    const ProposalSet* set = p.publishedSet.load();
    // Views 1 to 3 must match the set just built.
    for (int k = 1; k < 4; ++k)
        EXPECT_EQ(beatloom::writePhraseText(set->views[k]), beatloom::writePhraseText(expected->views[k])) << k;
    EXPECT_EQ(p.lockSet.count(1), 1u);
}
