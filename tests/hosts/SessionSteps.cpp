/*
 * Runs whole user sessions against a module through any SessionHost a HostFactory makes: loading a
 * drum loop and a melody, generating proposals, locking notes, previewing, exporting, recording a
 * take and restoring a project. Each step writes a synthesized MIDI melody and WAV drum loop into
 * its own Scratch folder, sends commands as a partial saved state through load(), and reads the
 * module's progress back by saving and parsing the "info" and "view" state texts. Jobs finish on
 * the module's worker, so each command is followed by waitFor or settle, which poll info until the
 * status leaves busy, with a long guard only against hangs. Audio and parameter effects are
 * checked by processing blocks and reading the host's buffers, parameters and reported changes.
 */
#include "SessionSteps.hpp"

#include "MidiReader.hpp"
#include "ParameterSpecs.hpp"
#include "PhraseText.hpp"
#include "support/DrumSynth.hpp"
#include "support/MidiBytes.hpp"
#include "support/WavWriter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace beatloom::session {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// What the user reads

const std::string kDrumsReadyHead = "Drums listos: ";
const std::string kDrumsReadyTail = " golpes. Revisa TEMPO, COMPASES y DESFASE; despues GENERAR.";
const std::string kMelodyReady = "Melodia lista. Carga drums y pulsa GENERAR. ";
const std::string kProposalsReady =
    "Tres propuestas ritmicas listas. Las alturas se conservan. Compara con Original. ";
const std::string kRecovered = "Proyecto recuperado. Revisa drums y tempo antes de generar.";
const std::string kExported = "MIDI exportado. Arrastralo a tu instrumento en el DAW.";
const std::string kKeepOriginal = "Elige otro nombre para conservar el MIDI original.";
const std::string kNotSaved = "No se pudo guardar el MIDI.";

// Values of the first field of the info text, compared against Info::status.
constexpr int kStatusReady = 1;
constexpr int kStatusBusy = 2;
constexpr int kStatusProposals = 3;
constexpr int kStatusExportAsked = 4;
constexpr int kStatusExported = 5;
constexpr int kStatusError = 6;

// Waits are hang guards only: nothing here measures how long a job takes.
constexpr std::chrono::seconds kHangGuard{120};
// Poll interval of waitFor; kHangGuard bounds the whole wait.
constexpr std::chrono::milliseconds kPollStep{5};

// kParamOutPeak reads exactly this value while bypassed blocks are silent.
constexpr float kSilencePeakDb = -90.0f;
// Linear sample peak above which a rendered stretch counts as heard.
constexpr float kAudible = 1.0e-3f;

// ---------------------------------------------------------------------------
// The files the user brings

// A short melody at 96 BPM (625000 microseconds a beat, exact), its notes
// between the drum hits so that the proposals have something to move.
constexpr uint32_t kMelodyPpq = 480;
constexpr double kMelodyTempo = 96.0;
// 60,000,000 microseconds a minute divided by 96 beats is exactly 625000, so the parsed tempo
// compares equal to kMelodyTempo.
constexpr uint32_t kMelodyMicroseconds = 625000;

struct MelodyNote {
    double start;
    double length;
    int pitch;
    int velocity;
};

// Starts and lengths in beats. Each note ends before the next starts (0.25 + 0.5 = 0.75 before
// 1.1, up to 5.05 + 0.8 = 5.85 before 6.4), which keeps the unsigned deltas in melodyFile from
// wrapping.
const MelodyNote kMelody[] = {
    {0.25, 0.5, 60, 90}, {1.1, 0.4, 62, 70},  {1.6, 0.7, 64, 100}, {2.35, 0.5, 65, 85},
    {3.2, 0.6, 67, 95},  {4.3, 0.4, 69, 75},  {5.05, 0.8, 71, 110}, {6.4, 1.0, 72, 80},
};
constexpr size_t kMelodySize = sizeof(kMelody) / sizeof(kMelody[0]);

uint32_t ticks(double beats)
{
    // Rounds beats to ticks at 480 a beat, e.g. 1.1 beats becomes 528 ticks.
    return static_cast<uint32_t>(std::llround(beats * kMelodyPpq));
}

std::vector<uint8_t> melodyFile()
{
    beatloom::testkit::Track track;
    track.tempo(0, kMelodyMicroseconds).timeSignature(0, 4, 2);
    uint32_t now = 0;
    for (const MelodyNote& n : kMelody) {
        // Deltas are relative: the note-on waits from the last note-off, the note-off waits the
        // note's length. First note: on at delta 120, off after 240, leaving now at 360; the
        // second note-on then has delta 528 - 360 = 168.
        track.on(ticks(n.start) - now, 0, n.pitch, n.velocity);
        track.off(ticks(n.length), 0, n.pitch);
        now = ticks(n.start) + ticks(n.length);
    }
    track.end();
    return beatloom::testkit::file(kMelodyPpq, track);
}

// Two bars of a rock beat at 96 BPM, 16 strokes, as 16-bit stereo.
constexpr uint32_t kDrumRate = 48000;
// Two bars of 4/4 at 96 BPM are 8 beats of 0.625 s, exactly 5 seconds, so the loop ends on the bar
// line.
constexpr double kDrumSeconds = 5.0;
// The hit count the drums-ready message must report for this loop.
constexpr size_t kDrumStrokes = 16;

std::vector<uint8_t> drumFile()
{
    const auto strokes = beatloom::testkit::rockBeat(kDrumRate, 2, kMelodyTempo);
    beatloom::testkit::Format format;
    format.channels = 2;
    format.bits = 16;
    return beatloom::testkit::audioToWav(beatloom::testkit::synthLoop(kDrumRate, kDrumSeconds, strokes), format);
}

using beatloom::testkit::readBytes;

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    if (!beatloom::testkit::writeBytes(path, bytes))
        throw std::runtime_error("cannot write " + path);
}

// A folder of the step's own, emptied first and removed at the end.
class Scratch {
public:
    Scratch(const SessionHost& host, const std::string& step)
    {
        // The host format, step name and process id keep concurrent hosts, steps and test
        // processes out of each other's folders; remove_all clears what an aborted earlier run
        // left.
        root = fs::temp_directory_path() /
               ("beatloom-session-" + std::string(host.format()) + "-" + step + "-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        midPath = file("melodia.mid");
        wavPath = file("ritmo.wav");
        writeBytes(midPath, melodyFile());
        writeBytes(wavPath, drumFile());
    }
    ~Scratch()
    {
        // The non-throwing overload: a destructor must not throw, and a failed cleanup should not
        // fail the step.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string file(const std::string& name) const { return (root / name).string(); }
    // Lists names only, one level deep and sorted; an empty folder lists the root, which the
    // export steps use to spot stray or temporary files.
    std::set<std::string> entries(const std::string& folder = "") const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.empty() ? root : root / folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path root;
    std::string midPath;
    std::string wavPath;
};

// ---------------------------------------------------------------------------
// Talking to the module

// Commands and file choices travel as a partial saved state, keys applied
// in the order given.
void send(SessionHost& host, const std::vector<std::pair<std::string, std::string>>& states)
{
    // Only states are filled, with no program and no parameters, so only the given keys are sent.
    hosts::DpfState state;
    state.states = states;
    host.load(state);
}

void send(SessionHost& host, const std::string& key, const std::string& value)
{
    send(host, {{key, value}});
}

std::string savedState(SessionHost& host, const std::string& key)
{
    // Each query saves the whole state afresh, so the value is the one current at the call.
    const hosts::DpfState state = host.save();
    const std::string* value = state.state(key);
    if (value == nullptr)
        throw std::runtime_error("no saved state " + key);
    return *value;
}

Info info(SessionHost& host) { return parseInfo(savedState(host, "info")); }
View view(SessionHost& host) { return parseView(savedState(host, "view")); }

// One-line summary of an Info for failure messages.
std::string describe(const Info& i)
{
    return "status " + std::to_string(i.status) + " dirty " + std::to_string(i.dirty) + " notes " +
           std::to_string(i.noteCount) + " message \"" + i.message + "\"";
}

// Polls info until done accepts it; on timeout it records a non-fatal failure and returns the last
// info, so the caller's expectations still show what the module was doing.
template <class Done>
Info waitFor(SessionHost& host, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    Info last = info(host);
    while (!done(last)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "still waiting at " << describe(last);
            break;
        }
        std::this_thread::sleep_for(kPollStep);
        last = info(host);
    }
    return last;
}

// Until the worker has answered the last request.
Info settle(SessionHost& host)
{
    // Busy and export-asked are the two states in which an answer is still to come.
    return waitFor(host, [](const Info& i) { return i.status != kStatusBusy && i.status != kStatusExportAsked; });
}

void expectStatus(const Info& i, int status, const std::string& message)
{
    EXPECT_EQ(i.status, status) << describe(i);
    EXPECT_EQ(i.message, message);
}

// 16 hits gives the head, then "16", then the tail.
std::string drumsReady(size_t hits)
{
    return kDrumsReadyHead + std::to_string(hits) + kDrumsReadyTail;
}

// Peak of the last rendered block.
float blockPeak(const SessionHost& host, uint32_t frames)
{
    // Absolute peak over both channels of the first frames samples.
    float peak = 0.0f;
    for (uint32_t i = 0; i < frames; ++i)
        peak = std::max({peak, std::fabs(host.left[i]), std::fabs(host.right[i])});
    return peak;
}

float renderPeak(SessionHost& host, int blocks)
{
    float peak = 0.0f;
    // Each block overwrites the buffers, so the peak is taken after every block.
    for (int b = 0; b < blocks; ++b) {
        host.process(kBlockFrames);
        peak = std::max(peak, blockPeak(host, kBlockFrames));
    }
    return peak;
}

// from skips changes reported before a mark, so only the effects of the steps after it count;
// values match within 1e-3.
bool reportedValue(const SessionHost& host, uint32_t index, double value, size_t from = 0)
{
    for (size_t k = from; k < host.reported.size(); ++k)
        if (host.reported[k].index == index && std::fabs(host.reported[k].value - value) < 1e-3)
            return true;
    return false;
}

std::vector<uint32_t> reportedInputs(const SessionHost& host, size_t from = 0)
{
    std::vector<uint32_t> inputs;
    for (size_t k = from; k < host.reported.size(); ++k)
        if (host.reported[k].index < kFirstOutputParameter)
            inputs.push_back(host.reported[k].index);
    return inputs;
}

// The processor switched an input parameter itself ("play" or "record"
// off, "tempo" taken): the host hears of it.
void expectProcessorChange(const SessionHost& host, uint32_t index, double value, size_t from)
{
    EXPECT_TRUE(reportedValue(host, index, value, from))
        << kParameterSpecs[index].symbol << " " << value << " not reported";
}

// Drums, then melody, then the three proposals; the common start of most steps.
void loadBoth(SessionHost& host, const Scratch& files)
{
    // Each load is settled before the next command, so the message checked belongs to that load.
    send(host, "drums", files.wavPath);
    expectStatus(settle(host), kStatusReady, drumsReady(kDrumStrokes));
    send(host, "source", files.midPath);
    expectStatus(settle(host), kStatusReady, kMelodyReady);
}

void loadAndGenerate(SessionHost& host, const Scratch& files)
{
    loadBoth(host, files);
    send(host, "generate", "1");
    const Info generated = settle(host);
    expectStatus(generated, kStatusProposals, kProposalsReady);
    // A fresh generation leaves nothing stale, so dirty drops to 0.
    EXPECT_EQ(generated.dirty, 0);
}

void expectMelodyFromFile(const Phrase& melody)
{
    ASSERT_EQ(melody.notes.size(), kMelodySize);
    EXPECT_EQ(melody.tempo, kMelodyTempo);
    EXPECT_EQ(melody.numerator, 4);
    EXPECT_EQ(melody.denominator, 4);
    // Ids follow file order from 0; starts and lengths round-trip through 480 ticks a beat within
    // 1e-9.
    for (size_t k = 0; k < kMelodySize; ++k) {
        SCOPED_TRACE("note " + std::to_string(k));
        const Note& n = melody.notes[k];
        EXPECT_EQ(n.id, k);
        EXPECT_EQ(n.pitch, kMelody[k].pitch);
        EXPECT_EQ(n.velocity, kMelody[k].velocity);
        EXPECT_NEAR(n.start, kMelody[k].start, 1e-9);
        EXPECT_NEAR(n.length, kMelody[k].length, 1e-9);
    }
}

// Keyed by note id so proposals compare with the source regardless of order; a repeated id keeps
// the last note.
std::map<uint32_t, Note> byId(const Phrase& phrase)
{
    std::map<uint32_t, Note> notes;
    for (const Note& n : phrase.notes)
        notes[n.id] = n;
    return notes;
}

bool sameTiming(const Note& a, const Note& b)
{
    // Exact equality: any change of start, length, velocity or pitch counts as moved.
    return a.start == b.start && a.length == b.length && a.velocity == b.velocity && a.pitch == b.pitch;
}

// The exported file holds the shown view: the same pitches in the same
// order, every start and length on the 960-tick grid nearest the view's.
void expectExportOf(const std::string& path, const Phrase& shown, double tempo)
{
    Phrase exported;
    ASSERT_NO_THROW(exported = parseMidiFile(readMidiFile(path))) << path;
    ASSERT_EQ(exported.notes.size(), shown.notes.size());
    EXPECT_NEAR(exported.tempo, tempo, 1e-3);
    // Both lists are sorted by start rounded to 960 ticks a beat, ties by pitch; the stable sort
    // keeps any remaining ties in their given order, so note k of one list is matched with note k
    // of the other.
    auto order = [](std::vector<Note> notes) {
        std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
            const long long ta = std::llround(a.start * 960.0), tb = std::llround(b.start * 960.0);
            return ta < tb || (ta == tb && a.pitch < b.pitch);
        });
        return notes;
    };
    const std::vector<Note> want = order(shown.notes);
    const std::vector<Note> got = order(exported.notes);
    constexpr double kTick = 1.0 / 960.0;
    for (size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE("exported note " + std::to_string(k));
        EXPECT_EQ(got[k].pitch, want[k].pitch);
        EXPECT_EQ(got[k].velocity, want[k].velocity);
        EXPECT_EQ(got[k].channel, want[k].channel);
        // The start must sit on a whole tick, and rounding to the nearest tick moves it by at most
        // half a tick. Example: a shown start of 0.3005 beat is 288.48 ticks, exported as 288, off
        // by 0.0005 beat, within 0.00052.
        const double startTicks = got[k].start * 960.0;
        EXPECT_NEAR(startTicks, std::round(startTicks), 1e-6) << "start off the grid";
        EXPECT_LE(std::fabs(got[k].start - want[k].start), 0.5 * kTick + 1e-9);
        // A length takes the rounding of both of its ends, so it may be off by up to one tick.
        EXPECT_LE(std::fabs(got[k].length - want[k].length), kTick + 1e-9);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Texts

Info parseInfo(const std::string& text)
{
    // Each of the first nine fields ends at a blank; everything after the ninth blank is the
    // message, inner and trailing blanks included, as in kMelodyReady.
    Info i;
    size_t pos = 0;
    std::vector<std::string> fields;
    for (int k = 0; k < 9; ++k) {
        const size_t blank = text.find(' ', pos);
        if (blank == std::string::npos)
            throw std::runtime_error("info text too short: " + text);
        fields.push_back(text.substr(pos, blank - pos));
        pos = blank + 1;
    }
    // stoi and stod throw on a field that is not a number, which fails the step just as a missing
    // field does.
    i.status = std::stoi(fields[0]);
    i.dirty = std::stoi(fields[1]);
    i.noteCount = std::stoi(fields[2]);
    i.position = std::stod(fields[3]);
    i.mode = std::stod(fields[4]);
    i.bars = std::stod(fields[5]);
    i.tempo = std::stod(fields[6]);
    i.record = std::stod(fields[7]);
    i.play = std::stod(fields[8]);
    i.message = text.substr(pos);
    return i;
}

View parseView(const std::string& text)
{
    // Layout: the melody's phrase text, then "LOCKS " with a count and that many ids, then the
    // VIEW marker line and the shown phrase, which is empty when nothing is shown.
    const size_t locks = text.find("LOCKS ");
    const size_t marker = text.find("\nVIEW\n");
    if (locks == std::string::npos || marker == std::string::npos || marker < locks)
        throw std::runtime_error("view text without LOCKS or VIEW: " + text);
    View v;
    v.melody = parsePhraseText(text.substr(0, locks));
    // 6 is the length of both "LOCKS " and the newline-framed VIEW marker; the ids text lies
    // between them.
    std::istringstream ids(text.substr(locks + 6, marker - locks - 6));
    size_t count = 0;
    ids >> count;
    for (size_t k = 0; k < count; ++k) {
        uint32_t id = 0;
        ids >> id;
        v.locks.push_back(id);
    }
    const std::string shown = text.substr(marker + 6);
    // Nothing after the marker means no proposal or original is shown.
    v.hasView = !shown.empty();
    if (v.hasView)
        v.shown = parsePhraseText(shown);
    return v;
}

// ---------------------------------------------------------------------------
// Steps

void drumsThenMelodyKeepsTheTempo(const HostFactory& make)
{
    auto host = make();
    Scratch files(*host, "drums-first");

    send(*host, "drums", files.wavPath);
    Info ready = settle(*host);
    expectStatus(ready, kStatusReady, drumsReady(kDrumStrokes));
    // Without a melody there are no proposals to make stale, hence dirty 0; loading the melody
    // then sets it to 1.
    EXPECT_EQ(ready.dirty, 0) << "no melody yet";
    EXPECT_EQ(ready.noteCount, 0);
    EXPECT_EQ(savedState(*host, "drums"), files.wavPath);

    send(*host, "source", files.midPath);
    ready = settle(*host);
    expectStatus(ready, kStatusReady, kMelodyReady);
    EXPECT_EQ(ready.dirty, 1);
    EXPECT_EQ(ready.noteCount, static_cast<int>(kMelodySize));
    EXPECT_EQ(savedState(*host, "source"), files.midPath);
    // The melody carries the file's tempo; with a drum loop the knob stays.
    expectMelodyFromFile(view(*host).melody);
    // Two blocks give the processor the chance to report a parameter change; no input parameter
    // may appear after this mark.
    const size_t before = host->reported.size();
    host->process(kBlockFrames);
    host->process(kBlockFrames);
    EXPECT_EQ(host->parameter(kParamTempo), 100.0);
    EXPECT_EQ(ready.tempo, 100.0);
    EXPECT_TRUE(reportedInputs(*host, before).empty());
}

void melodyFirstTakesTheFileTempo(const HostFactory& make)
{
    auto host = make();
    Scratch files(*host, "melody-first");

    // With no drums loaded, the melody's 96 BPM replaces the tempo knob, and the processor reports
    // that as its own change once blocks run.
    send(*host, "source", files.midPath);
    Info ready = settle(*host);
    expectStatus(ready, kStatusReady, kMelodyReady);
    EXPECT_EQ(ready.tempo, kMelodyTempo);
    expectMelodyFromFile(view(*host).melody);
    const size_t before = host->reported.size();
    host->process(kBlockFrames);
    host->process(kBlockFrames);
    EXPECT_EQ(host->parameter(kParamTempo), kMelodyTempo);
    expectProcessorChange(*host, kParamTempo, kMelodyTempo, before);

    // Drums loaded after the melody leave both the taken tempo and the notes alone.
    send(*host, "drums", files.wavPath);
    ready = settle(*host);
    expectStatus(ready, kStatusReady, drumsReady(kDrumStrokes));
    EXPECT_EQ(ready.dirty, 1) << "proposals over the new hits wait for a generation";
    EXPECT_EQ(ready.noteCount, static_cast<int>(kMelodySize));
    EXPECT_EQ(host->parameter(kParamTempo), kMelodyTempo);
}

void generationKeepsEveryPitch(const HostFactory& make)
{
    auto host = make();
    Scratch files(*host, "generate");
    loadAndGenerate(*host, files);

    const Phrase melody = view(*host).melody;
    const std::map<uint32_t, Note> source = byId(melody);
    bool anyMoved = false;
    // The view text for each variation, 0 to 3, kept so that a revisit can be compared byte for
    // byte.
    std::string firstShown[4];
    for (int variation = 0; variation <= 3; ++variation) {
        SCOPED_TRACE("variation " + std::to_string(variation));
        // Variation 0 is the original and must keep every note's timing; 1 to 3 are proposals that
        // may move notes but never change a pitch.
        host->setParameter(kParamVariation, variation);
        EXPECT_EQ(host->parameter(kParamVariation), variation);
        const std::string text = savedState(*host, "view");
        const View v = parseView(text);
        ASSERT_TRUE(v.hasView);
        firstShown[variation] = text;
        const std::map<uint32_t, Note> shown = byId(v.shown);
        ASSERT_EQ(shown.size(), source.size());
        for (const auto& entry : source) {
            ASSERT_EQ(shown.count(entry.first), 1u) << "note " << entry.first << " missing";
            const Note& n = shown.at(entry.first);
            EXPECT_EQ(n.pitch, entry.second.pitch) << "note " << entry.first;
            if (variation == 0)
                EXPECT_TRUE(sameTiming(n, entry.second)) << "the original moved: note " << entry.first;
            else if (!sameTiming(n, entry.second))
                anyMoved = true;
        }
    }
    EXPECT_TRUE(anyMoved) << "no proposal differs from the original";
    // Coming back to a variation shows the same proposal again.
    host->setParameter(kParamVariation, 1);
    EXPECT_EQ(savedState(*host, "view"), firstShown[1]);
    // Revisiting is only a view change, so the status stays at proposals.
    EXPECT_EQ(info(*host).status, kStatusProposals);
}

void lockedNotesSurviveGeneration(const HostFactory& make)
{
    auto host = make();
    Scratch files(*host, "locks");
    loadBoth(*host, files);

    struct LockStep {
        const char* key;
        const char* value;
        std::vector<uint32_t> locks;
    };
    // Each row gives a command and the full lock set expected after it: lock:N toggles note N, so
    // the second lock:2 clears it; lockall locks all 8 ids; unlock clears; a "locks" state
    // replaces the set, sorted and without duplicates, so "5 1 5 " gives 1 and 5.
    const LockStep steps[] = {
        {"action", "lock:2", {2}},
        {"action", "lock:2", {}},
        {"action", "lock:99", {}}, // no such note
        {"action", "lockall", {0, 1, 2, 3, 4, 5, 6, 7}},
        {"action", "unlock", {}},
        {"locks", "5 1 5 ", {1, 5}},
        {"action", "lock:6", {1, 5, 6}},
    };
    for (const LockStep& step : steps) {
        SCOPED_TRACE(std::string(step.key) + " " + step.value);
        send(*host, step.key, step.value);
        if (std::string(step.key) == "locks") {
            // A new lock set rebuilds the snapshot at once.
            const Info rebuilt =
                waitFor(*host, [](const Info& i) { return i.status != kStatusBusy && i.message == kRecovered; });
            expectStatus(rebuilt, kStatusProposals, kRecovered);
        }
        EXPECT_EQ(view(*host).locks, step.locks);
        std::string text;
        for (uint32_t id : step.locks)
            text += std::to_string(id) + " ";
        // Saved form: each id followed by one blank, e.g. "1 5 ".
        EXPECT_EQ(savedState(*host, "locks"), text);
        // Proposals rebuilt over the drum loop follow the new locks; a lock
        // toggled alone leaves them stale.
        EXPECT_EQ(info(*host).dirty, std::string(step.key) == "locks" ? 0 : 1);
    }

    // Generated with notes 1, 5 and 6 locked.
    send(*host, "generate", "1");
    expectStatus(settle(*host), kStatusProposals, kProposalsReady);
    const View shownLocks = view(*host);
    ASSERT_EQ(shownLocks.locks, (std::vector<uint32_t>{1, 5, 6}));
    const std::map<uint32_t, Note> source = byId(shownLocks.melody);
    bool unlockedMoved = false;
    for (int variation = 1; variation <= 3; ++variation) {
        SCOPED_TRACE("variation " + std::to_string(variation));
        host->setParameter(kParamVariation, variation);
        const View v = view(*host);
        ASSERT_TRUE(v.hasView);
        const std::map<uint32_t, Note> shown = byId(v.shown);
        for (const auto& entry : source) {
            ASSERT_EQ(shown.count(entry.first), 1u);
            // Locked notes must keep their timing in every proposal.
            const bool locked = entry.first == 1 || entry.first == 5 || entry.first == 6;
            if (locked)
                EXPECT_TRUE(sameTiming(shown.at(entry.first), entry.second)) << "locked note " << entry.first;
            else if (!sameTiming(shown.at(entry.first), entry.second))
                unlockedMoved = true;
        }
    }
    EXPECT_TRUE(unlockedMoved) << "nothing moved, so the locks were not put to the test";
}

void previewPlaysOverTheDrums(const HostFactory& make)
{
    auto host = make();
    Scratch files(*host, "preview");
    loadAndGenerate(*host, files);

    host->setParameter(kParamVariation, 1);
    host->setParameter(kParamPlay, 1);
    // Position must have advanced after 40 blocks of preview.
    const float firstPosition = static_cast<float>(host->parameter(kParamPosition));
    const float peak = renderPeak(*host, 40);
    EXPECT_GT(peak, kAudible) << "preview and drums are silent";
    EXPECT_GT(host->parameter(kParamPosition), firstPosition);
    EXPECT_GT(host->parameter(kParamOutPeak), kSilencePeakDb);

    // Bypass: silence at once, and the meter shows it.
    host->setParameter(kParamBypass, 1);
    // Bypass must give exact zeros from the very first block.
    for (int b = 0; b < 4; ++b) {
        host->process(kBlockFrames);
        ASSERT_EQ(blockPeak(*host, kBlockFrames), 0.0f) << "bypassed block " << b;
    }
    EXPECT_EQ(host->parameter(kParamOutPeak), kSilencePeakDb);
    host->setParameter(kParamBypass, 0);
    EXPECT_GT(renderPeak(*host, 20), kAudible) << "preview did not come back after bypass";

    // A generation setting makes the proposals stale: preview stops, and a
    // proposal stays silent until the next generation; the original plays.
    size_t before = host->reported.size();
    // Strength is a generation setting: play drops to 0 already at setParameter, and the host
    // hears of it only once a block is processed.
    host->setParameter(kParamStrength, 20);
    EXPECT_EQ(host->parameter(kParamPlay), 0.0);
    host->process(kBlockFrames);
    expectProcessorChange(*host, kParamPlay, 0.0, before);
    EXPECT_EQ(info(*host).dirty, 1);
    host->setParameter(kParamPlay, 1);
    host->process(kBlockFrames);
    // Ten blocks of exact silence: with the proposals stale, the chosen variation 1 has nothing to
    // play.
    for (int b = 0; b < 10; ++b) {
        host->process(kBlockFrames);
        ASSERT_EQ(blockPeak(*host, kBlockFrames), 0.0f) << "a stale proposal played, block " << b;
    }
    // Another view stops preview too.
    before = host->reported.size();
    // Variation 0, the original, still plays while the proposals are stale.
    host->setParameter(kParamVariation, 0);
    EXPECT_EQ(host->parameter(kParamPlay), 0.0);
    host->process(kBlockFrames);
    expectProcessorChange(*host, kParamPlay, 0.0, before);
    host->setParameter(kParamPlay, 1);
    EXPECT_GT(renderPeak(*host, 20), kAudible) << "the original does not play while the proposals are stale";
}

void previewWithoutLoopStopsAtTheEnd(const HostFactory& make)
{
    auto host = make();
    Scratch files(*host, "preview-end");
    loadAndGenerate(*host, files);

    host->setParameter(kParamVariation, 1);
    host->setParameter(kParamLoop, 0);
    const size_t before = host->reported.size();
    host->setParameter(kParamPlay, 1);
    // The view lasts 8 beats at 100 BPM; the stop comes 0.15 beat later.
    const double tempo = host->parameter(kParamTempo);
    // Frames until the stop: (8 + 0.15) beats times 60 / tempo seconds times the sample rate; at
    // 100 BPM that is 4.89 s. limit adds 8 blocks of slack so that a preview that never stops
    // still ends the loop.
    const double endFrames = (8.0 + 0.15) * 60.0 / tempo * kSampleRate;
    const int limit = static_cast<int>(endFrames / kBlockFrames) + 8;
    int blocks = 1;
    while (host->parameter(kParamPlay) > 0.5 && blocks < limit) {
        host->process(kBlockFrames);
        ++blocks;
    }
    ASSERT_EQ(host->parameter(kParamPlay), 0.0) << "preview did not stop at the view's end";
    // One block of tolerance: the stop may fall anywhere within the block that crosses endFrames.
    EXPECT_GE(static_cast<double>(blocks) * kBlockFrames, endFrames - kBlockFrames) << "stopped early";
    host->process(kBlockFrames);
    // After the stop the position reads 100; a new play brings it back below 5.
    EXPECT_EQ(host->parameter(kParamPosition), 100.0);
    expectProcessorChange(*host, kParamPlay, 0.0, before);
    EXPECT_EQ(parseInfo(savedState(*host, "info")).play, 0.0);

    // Play again starts from the beginning.
    host->setParameter(kParamPlay, 1);
    host->process(kBlockFrames);
    EXPECT_LT(host->parameter(kParamPosition), 5.0);
    EXPECT_EQ(host->parameter(kParamPlay), 1.0);
}

void exportWritesTheChosenProposal(const HostFactory& make)
{
    auto host = make();
    Scratch files(*host, "export");
    loadAndGenerate(*host, files);

    // A new file, then the same file again from another view (a Standard
    // MIDI File may be replaced), then the original.
    const std::string target = files.file("propuesta.mid");
    // 2 writes a new file, 3 replaces it, 0 writes the original over it; each time the file must
    // match what the view shows, at the tempo knob's value.
    for (int variation : {2, 3, 0}) {
        SCOPED_TRACE("variation " + std::to_string(variation));
        host->setParameter(kParamVariation, variation);
        send(*host, "export", "0|" + target);
        const Info done = settle(*host);
        expectStatus(done, kStatusExported, kExported);
        EXPECT_EQ(done.dirty, 0);
        expectExportOf(target, view(*host).shown, host->parameter(kParamTempo));
    }
    // Only these three names: any temporary file used for the write must be gone.
    EXPECT_EQ(files.entries(), (std::set<std::string>{"melodia.mid", "ritmo.wav", "propuesta.mid"}))
        << "a temporary file was left behind";

    // A UTF-8 path arrives whole through a restore and names the file exactly.
    fs::create_directories(files.root / "M\xC3\xBAsica");
    // The folder and file names contain non-ASCII bytes, and the listing must hold the name byte
    // for byte.
    const std::string unicode = files.file("M\xC3\xBAsica/\xC3\xB1" "and\xC3\xBA.mid");
    host->setParameter(kParamVariation, 1);
    send(*host, "export", "0|" + unicode);
    expectStatus(settle(*host), kStatusExported, kExported);
    EXPECT_EQ(files.entries("M\xC3\xBAsica"), (std::set<std::string>{"\xC3\xB1" "and\xC3\xBA.mid"}));
    expectExportOf(unicode, view(*host).shown, host->parameter(kParamTempo));

    // The editor's form of the same command: ESC, then every byte above
    // 127 (and '%') as %XX.
    const std::string escaped = "\x1B" "0|" + files.root.string() + "/M%C3%BAsica/canci%C3%B3n%25.mid";
    send(*host, "export", escaped);
    expectStatus(settle(*host), kStatusExported, kExported);
    // The %XX sequences come back as raw bytes and %25 as a literal '%', which ends up in the
    // second file's name.
    EXPECT_EQ(files.entries("M\xC3\xBAsica"),
              (std::set<std::string>{"\xC3\xB1" "and\xC3\xBA.mid", "canci\xC3\xB3n%.mid"}));
}

void exportRefusesToOverwrite(const HostFactory& make)
{
    auto host = make();
    Scratch files(*host, "export-refused");
    loadAndGenerate(*host, files);
    host->setParameter(kParamVariation, 1);

    const std::string textMid = files.file("notas.mid");
    const std::string textFile = files.file("leeme.txt");
    // A .mid file holding plain text and an existing .txt file; both must survive unchanged.
    writeBytes(textMid, {'s', 'o', 'l', 'o', ' ', 't', 'e', 'x', 't', 'o', '\n'});
    writeBytes(textFile, {'h', 'o', 'l', 'a', '\n'});
    const std::set<std::string> listing = files.entries();

    struct Refusal {
        const char* what;
        std::string path;
        std::string message;
    };
    // The first three point at the session's own inputs, including a ./ spelling of the melody
    // path, and get kKeepOriginal; the others are names or contents that are not MIDI and get
    // kNotSaved.
    const Refusal refusals[] = {
        {"the source melody", files.midPath, kKeepOriginal},
        {"the source melody spelt another way", files.file("./melodia.mid"), kKeepOriginal},
        {"the drum loop", files.wavPath, kKeepOriginal},
        {"a name that is no .mid", files.file("x.txt"), kNotSaved},
        {"a text file named .mid", textMid, kNotSaved},
        {"an existing text file", textFile, kNotSaved},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        // Existence, content and the folder listing are recorded before the export and compared
        // after, so a refusal that wrote or deleted anything fails.
        const bool existed = fs::exists(r.path);
        const std::vector<uint8_t> before = readBytes(r.path);
        send(*host, "export", "0|" + r.path);
        expectStatus(settle(*host), kStatusError, r.message);
        EXPECT_EQ(fs::exists(r.path), existed);
        EXPECT_EQ(readBytes(r.path), before) << "the file was changed";
        EXPECT_EQ(files.entries(), listing);
    }
    // The refusals left the proposals in place: the next export goes through.
    send(*host, "export", "0|" + files.file("bien.mid"));
    expectStatus(settle(*host), kStatusExported, kExported);
}

void recordedTakeBecomesTheMelody(const HostFactory& make)
{
    struct TakeCase {
        const char* what;
        Transport transport;
        double hostTempo;
        double tempo; // of the take
    };
    constexpr double kKnobTempo = 95.0;
    // With a musical position the take's tempo follows the host, 300 BPM giving 240 in the table;
    // without one the take uses the knob's 95.
    const TakeCase cases[] = {
        {"musical position at 120 BPM", Transport::Musical, 120.0, 120.0},
        {"musical position at 300 BPM", Transport::Musical, 300.0, 240.0},
        {"a tempo without a position", Transport::TempoOnly, 120.0, kKnobTempo},
        {"no transport", Transport::None, 120.0, kKnobTempo},
    };
    // Frames from the start of the take; the last note is still held when
    // recording stops. The note-on of velocity 0 ends a note too.
    struct Played {
        uint32_t frame;
        int pitch;
        int velocity;
        bool on;
    };
    // Note 64 ends with a note-off, 71 with a note-on of velocity 0, and 72 is never released.
    const Played played[] = {
        {12000, 64, 90, true},  {24000, 64, 0, false}, {36000, 67, 100, true}, {42000, 71, 70, true},
        {48000, 67, 64, false}, {54000, 71, 0, true},  {60000, 72, 110, true},
    };
    // The take spans blocks 0 to 140; block 141 carries only record off, and the held note 72 ends
    // at its start, endFrames.
    constexpr int kTakeBlocks = 141;
    const double endFrames = kTakeBlocks * static_cast<double>(kBlockFrames);
    struct Expected {
        int pitch;
        int velocity;
        double startFrame;
        double endFrame;
    };
    // In the order the notes ended.
    const Expected expected[] = {
        {64, 90, 12000, 24000}, {67, 100, 36000, 48000}, {71, 70, 42000, 54000}, {72, 110, 60000, endFrames}};

    for (const TakeCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto host = make();
        host->setParameter(kParamTempo, kKnobTempo);
        const size_t before = host->reported.size();
        float heard = 0.0f;
        // Record on comes in block 0's parameters; each played event goes into the block whose
        // frame window holds it, at an offset from that block's first frame.
        for (int b = 0; b <= kTakeBlocks; ++b) {
            BlockInput block;
            block.transport = c.transport;
            block.hostTempo = c.hostTempo;
            if (b == 0)
                block.parameters.push_back({kParamRecord, 1.0});
            if (b == kTakeBlocks)
                block.parameters.push_back({kParamRecord, 0.0});
            const uint32_t first = static_cast<uint32_t>(b) * kBlockFrames;
            for (const Played& p : played)
                if (b < kTakeBlocks && p.frame >= first && p.frame < first + kBlockFrames)
                    block.notes.push_back({p.frame - first, p.pitch, p.velocity, p.on, 0});
            host->process(kBlockFrames, block);
            heard = std::max(heard, blockPeak(*host, kBlockFrames));
        }
        EXPECT_GT(heard, kAudible) << "the played notes were not heard through";

        // A fresh instance stands at status 0 until the take is installed.
        const Info done = waitFor(*host, [](const Info& i) { return i.status != 0 && i.status != kStatusBusy; });
        expectStatus(done, kStatusReady, kMelodyReady);
        EXPECT_EQ(done.dirty, 1);
        const Phrase melody = view(*host).melody;
        EXPECT_NEAR(melody.tempo, c.tempo, 1e-3);
        ASSERT_EQ(melody.notes.size(), std::size(expected));
        // Frames turn into beats at the take's tempo: tempo / 60 beats a second, divided by the
        // sample rate for one frame.
        const double beatsPerFrame = c.tempo / 60.0 / kSampleRate;
        for (size_t k = 0; k < std::size(expected); ++k) {
            SCOPED_TRACE("note " + std::to_string(k));
            const Note& n = melody.notes[k];
            EXPECT_EQ(n.id, k);
            EXPECT_EQ(n.pitch, expected[k].pitch);
            EXPECT_EQ(n.velocity, expected[k].velocity);
            EXPECT_NEAR(n.start, expected[k].startFrame * beatsPerFrame, 1e-6);
            EXPECT_NEAR(n.length, (expected[k].endFrame - expected[k].startFrame) * beatsPerFrame, 1e-6);
        }
        // One more block lets the processor publish record off and the tempo; a tempo change is
        // reported only when it differs from the knob's 95, and otherwise no input change appears
        // at all.
        host->process(kBlockFrames);
        EXPECT_EQ(host->parameter(kParamRecord), 0.0);
        EXPECT_NEAR(host->parameter(kParamTempo), c.tempo, 1e-3);
        if (c.tempo != kKnobTempo)
            expectProcessorChange(*host, kParamTempo, c.tempo, before);
        else
            EXPECT_TRUE(reportedInputs(*host, before).empty());
    }
}

// keepsLastTransport says whether the take should use the 150 BPM of the last transport seen or
// fall back to the knob's 95.
void takeAfterTheTransportStops(const HostFactory& make, bool keepsLastTransport)
{
    constexpr double kKnobTempo = 95.0;
    constexpr double kEarlierHostTempo = 150.0;
    auto host = make();
    host->setParameter(kParamTempo, kKnobTempo);
    BlockInput rolling;
    rolling.transport = Transport::Musical;
    rolling.hostTempo = kEarlierHostTempo;
    for (int b = 0; b < 4; ++b)
        host->process(kBlockFrames, rolling);
    // The host stops sending its transport, then the user records.
    host->process(kBlockFrames, {{}, {{kParamRecord, 1.0}}});
    // One note at pitch 60, on at frame 0 and off at frame 400, between the record-on and
    // record-off blocks.
    host->process(kBlockFrames, {{{0, 60, 100, true, 0}, {400, 60, 0, false, 0}}, {}});
    host->process(kBlockFrames, {{}, {{kParamRecord, 0.0}}});
    const Info done = waitFor(*host, [](const Info& i) { return i.status != 0 && i.status != kStatusBusy; });
    expectStatus(done, kStatusReady, kMelodyReady);
    const double expected = keepsLastTransport ? kEarlierHostTempo : kKnobTempo;
    EXPECT_NEAR(view(*host).melody.tempo, expected, 1e-3);
    EXPECT_NEAR(host->parameter(kParamTempo), expected, 1e-3);
}

void projectRestoresIntoANewInstance(const HostFactory& make)
{
    auto first = make();
    Scratch files(*first, "restore");
    loadBoth(*first, files);
    // Non-default values for eight parameters, each checked on the restored instance.
    const std::pair<uint32_t, double> changes[] = {
        {kParamStrength, 40}, {kParamSeed, 1234}, {kParamSensitivity, 60}, {kParamHumanize, 10},
        {kParamLevel, -10},   {kParamVariation, 2}, {kParamLoop, 0},        {kParamMaxShift, 3},
    };
    for (const auto& change : changes)
        first->setParameter(change.first, change.second);
    // Locks given out of order; the restored project must save them sorted as "1 3 ".
    send(*first, "locks", "3 1 ");
    waitFor(*first, [](const Info& i) { return i.status != kStatusBusy && i.message == kRecovered; });
    send(*first, "generate", "1");
    expectStatus(settle(*first), kStatusProposals, kProposalsReady);
    const hosts::DpfState saved = first->save();
    ASSERT_NE(saved.state("view"), nullptr);
    ASSERT_TRUE(parseView(*saved.state("view")).hasView);

    auto second = make();
    // Loading into a fresh instance rebuilds the proposals from the saved files and view, and
    // reports kRecovered with nothing stale.
    second->load(saved);
    const Info restored =
        waitFor(*second, [](const Info& i) { return i.status != kStatusBusy && i.message == kRecovered; });
    expectStatus(restored, kStatusProposals, kRecovered);
    EXPECT_EQ(restored.dirty, 0);
    EXPECT_EQ(restored.noteCount, static_cast<int>(kMelodySize));

    const hosts::DpfState again = second->save();
    // Each of these keys must save back unchanged after the round trip.
    for (const char* key : {"notes", "locks", "source", "drums", "view"}) {
        SCOPED_TRACE(key);
        ASSERT_NE(again.state(key), nullptr);
        EXPECT_EQ(*again.state(key), *saved.state(key));
    }
    EXPECT_EQ(*again.state("locks"), "1 3 ");
    EXPECT_EQ(*again.state("drums"), files.wavPath);
    EXPECT_EQ(*again.state("source"), files.midPath);
    EXPECT_EQ(again.parameters, saved.parameters);
    for (const auto& change : changes)
        EXPECT_NEAR(second->parameter(change.first), change.second, 1e-3) << kParameterSpecs[change.first].symbol;
    // The rebuilt proposal plays over the restored drum loop.
    second->setParameter(kParamPlay, 1);
    EXPECT_GT(renderPeak(*second, 20), kAudible);
}

void emptyProjectRestoresToStatusTwo(const HostFactory& make)
{
    auto first = make();
    const hosts::DpfState saved = first->save();
    auto second = make();
    second->load(saved);
    // Nothing is left for the worker: the status the restore set stays.
    for (int poll = 0; poll < 20; ++poll) {
        const Info i = info(*second);
        ASSERT_EQ(i.status, kStatusBusy) << describe(i);
        ASSERT_EQ(i.message, "");
        ASSERT_EQ(i.noteCount, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string shown = savedState(*second, "view");
    // The view text must end right at the marker, with no shown phrase after it.
    EXPECT_EQ(shown.substr(shown.size() - 6), "\nVIEW\n") << "a snapshot appeared";
    EXPECT_EQ(savedState(*second, "drums"), "");
    EXPECT_EQ(savedState(*second, "source"), "");
}

} // namespace beatloom::session
