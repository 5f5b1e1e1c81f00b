// The editor in a real window over a processor that holds a project: a melody
// with a locked and a flagged note, a drum loop, generated proposals and a
// running preview. The picture is checked against the processor's own texts,
// placed with the editor's lane geometry; clicks go through the X server.
#include "WindowHarness.hpp"

#include "DrumHits.hpp"
#include "Generator.hpp"
#include "LaneGeometry.hpp"
#include "ViewParsing.hpp"
#include "WavReader.hpp"
#include "support/DrumSynth.hpp"
#include "support/WavWriter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace beatloom::hosts;
using namespace windowtest;
using beatloom::EditorState;
using beatloom::PitchRange;

namespace {

// Five notes at 100 BPM over two bars; pitches 60..68 give rows of 100/13
// units, so every note box is several pixels high at 1080 x 780.
const char* const kMelody = "100 4 4 5\n"
                            "0 1 60 100 0 0 0\n"
                            "1.5 1 62 100 0 1 0\n"
                            "3 1.5 65 100 0 2 0\n"
                            "4.5 1 68 100 0 3 1\n"
                            "6 1.5 64 100 0 4 0\n";
constexpr uint32_t kLockedId = 2;
constexpr uint32_t kFlaggedId = 3;
constexpr uint32_t kClickedId = 4;
constexpr uint32_t kFrames = 512;

constexpr double kStatusLeft = 35, kStatusTop = 707, kStatusRight = 1045, kStatusBottom = 732;
constexpr double kGenerateX = 940, kGenerateY = 126;

// One bar of four strokes at 100 BPM: kick, snare, kick, hat.
const std::string& drumLoopPath()
{
    static const std::string path = [] {
        using beatloom::testkit::Stroke;
        const std::vector<Stroke> strokes = {
            {0.0, beatloom::testkit::Kick, 0.9}, {0.6, beatloom::testkit::Snare, 0.9}, {1.2, beatloom::testkit::Kick, 0.9}, {1.8, beatloom::testkit::Hat, 0.9}};
        const ensemble::Audio audio = beatloom::testkit::synthLoop(44100, 2.4, strokes);
        const std::string p = std::string(BEATLOOM_BINARY_DIR) + "/window_drums.wav";
        beatloom::testkit::writeFile(p, beatloom::testkit::audioToWav(audio, beatloom::testkit::Format{}));
        return p;
    }();
    return path;
}

double status(const ClapPlugin& p)
{
    return p.paramValue(beatloom::kParamStatus);
}

// Waits for a status code, running the editor's idle meanwhile when one is open.
bool waitForStatus(ClapPlugin& p, double code, EditorWindow* w = nullptr)
{
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        if (w != nullptr)
            p.host().fireTimers(p.plugin());
        if (status(p) == code)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool loadStates(ClapPlugin& p, std::vector<std::pair<std::string, std::string>> states)
{
    DpfState state;
    state.states = std::move(states);
    return p.loadState(writeDpfState(state));
}

// The melody with one lock, then the drum loop, each waited for: status 1.
// The lock set arrives first so that only the melody's arrival starts a job.
bool loadProject(ClapPlugin& p)
{
    return loadStates(p, {{"locks", std::to_string(kLockedId) + " "}, {"notes", kMelody}}) && waitForStatus(p, 1) &&
           loadStates(p, {{"drums", drumLoopPath()}}) && waitForStatus(p, 1);
}

bool generate(ClapPlugin& p)
{
    return loadStates(p, {{"generate", "1"}}) && waitForStatus(p, 3);
}

std::string savedState(const ClapPlugin& p, const char* key)
{
    const DpfState saved = parseDpfState(p.saveState());
    const std::string* value = saved.state(key);
    return value != nullptr ? *value : std::string();
}

// What the editor should show: the processor's info and view texts read by the
// editor's own readers, and the drum loop folded as the processor folds it.
EditorState expectedEditor(const ClapPlugin& p)
{
    EditorState s;
    EXPECT_TRUE(beatloom::readInfoText(s, savedState(p, "info")));
    EXPECT_TRUE(beatloom::parseViewText(s, savedState(p, "view")));

    const float tempo = static_cast<float>(p.paramValue(beatloom::kParamTempo));
    const int bars = static_cast<int>(p.paramValue(beatloom::kParamBars));
    const float offset = static_cast<float>(p.paramValue(beatloom::kParamOffset));
    const float sensitivity = static_cast<float>(p.paramValue(beatloom::kParamSensitivity));
    beatloom::DrumLoop loop;
    auto audio = std::make_shared<ensemble::Audio>(beatloom::readWavFile(drumLoopPath()));
    loop.hits = beatloom::detectDrumHits(*audio, sensitivity);
    loop.audio = audio;
    s.drumHits = beatloom::foldHitsIntoLoop(loop, tempo, bars, offset);
    s.loopBeats = beatloom::loopLengthBeats(loop.audio.get(), bars, tempo);
    return s;
}

struct Sample {
    double cx, cy;
    Rgb colour;
    uint32_t id;
};

// The middle of every note box that no later note covers, with the colour the
// lane gives it. Result-lane notes within reach of the playhead are left out.
std::vector<Sample> noteSamples(const EditorState& s, bool sourceLane, double playheadX)
{
    const double viewBeats = beatloom::viewLengthBeats(s);
    const PitchRange range = beatloom::viewPitchRange(s);
    const float laneY = sourceLane ? beatloom::kSourceLaneY : beatloom::kResultLaneY;
    const beatloom::Phrase& phrase = sourceLane ? s.sourceView : s.proposalView;
    std::vector<Sample> samples;
    for (size_t i = 0; i < phrase.notes.size(); ++i) {
        const beatloom::Note& n = phrase.notes[i];
        const beatloom::NoteBox box = beatloom::noteBox(n, laneY, viewBeats, range);
        const double cx = box.x + box.width / 2.0, cy = box.top + box.height / 2.0;
        bool covered = false;
        for (size_t j = i + 1; j < phrase.notes.size(); ++j) {
            const beatloom::NoteBox b = beatloom::noteBox(phrase.notes[j], laneY, viewBeats, range);
            covered = covered || (cx >= b.x - 1 && cx <= b.x + b.width + 1 && cy >= b.top - 1 && cy <= b.top + b.height + 1);
        }
        if (covered || box.width < 3 || box.height < 3)
            continue;
        if (!sourceLane && playheadX >= box.x - 3 && playheadX <= box.x + box.width + 3)
            continue;
        Rgb colour = kAccent;
        if (sourceLane)
            colour = s.locks.count(n.id) != 0 ? kProtected : kSourceNote;
        else if (n.flag != 0)
            colour = kFlaggedNote;
        samples.push_back({cx, cy, colour, n.id});
    }
    return samples;
}

// The strongest cover of `colour` over lane background among the pixels
// around canvas x, one row: how an anti-aliased vertical line of width 1 shows.
double lineCover(const Screenshot& shot, const EditorWindow& w, double cx, double cy, const Rgb& colour)
{
    double best = 0.0;
    for (int dx = -1; dx <= 1; ++dx)
        best = std::max(best, towards(shot.pixel(w.px(cx) + dx, w.py(cy)), kLane, colour));
    return best;
}

bool boxesCover(const EditorState& s, const beatloom::Phrase& phrase, float laneY, double cx0, double cx1, double cy)
{
    const double viewBeats = beatloom::viewLengthBeats(s);
    const PitchRange range = beatloom::viewPitchRange(s);
    for (const beatloom::Note& n : phrase.notes) {
        const beatloom::NoteBox b = beatloom::noteBox(n, laneY, viewBeats, range);
        if (cx1 >= b.x - 1 && cx0 <= b.x + b.width + 1 && cy >= b.top - 2 && cy <= b.top + b.height + 2)
            return true;
    }
    return false;
}

struct StatusInk {
    int green = 0; // text pixels in the colour of a dirty state
    int dim = 0;   // text pixels in the secondary colour
};

StatusInk statusInk(const Screenshot& shot, const EditorWindow& w)
{
    StatusInk ink;
    for (int y = w.py(kStatusTop); y < w.py(kStatusBottom); ++y)
        for (int x = w.px(kStatusLeft); x < w.px(kStatusRight); ++x) {
            const Rgb c = shot.pixel(x, y);
            if (c.r + c.g + c.b < 220)
                continue; // background or a faint glyph edge
            if (c.g - c.r > 30)
                ++ink.green;
            else if (std::abs(c.g - c.r) <= 20 && c.b >= c.g)
                ++ink.dim;
        }
    return ink;
}

int pixelsChanged(const Screenshot& a, const Screenshot& b, const EditorWindow& w)
{
    int changed = 0;
    for (int y = w.py(kStatusTop); y < w.py(kStatusBottom); ++y)
        for (int x = w.px(kStatusLeft); x < w.px(kStatusRight); ++x)
            changed += !near(a.pixel(x, y), b.pixel(x, y), 0);
    return changed;
}

// Every difference between the picture and what the editor should show; empty
// when the picture is right.
std::vector<std::string> pictureFaults(const Screenshot& shot, const EditorWindow& w, const EditorState& s)
{
    std::vector<std::string> faults;
    const auto expectColour = [&](const char* what, double cx, double cy, const Rgb& colour, int tolerance) {
        const Rgb c = shot.pixel(w.px(cx), w.py(cy));
        if (!near(c, colour, tolerance))
            faults.push_back(std::string(what) + " at " + std::to_string(cx) + "," + std::to_string(cy) + ": " +
                             describe(c) + " instead of " + describe(colour));
    };

    expectColour("background", 10, 10, kBackground, 3);
    expectColour("background", 1070, 775, kBackground, 3);
    // The rule, 1 unit wide at y 95, shares two rows with the background.
    const double rule = std::max(towards(shot.pixel(w.px(540), w.py(94)), kBackground, kRule),
                                 towards(shot.pixel(w.px(540), w.py(95)), kBackground, kRule));
    if (rule < 0.3)
        faults.push_back("no header rule at y 95");
    expectColour("above the rule", 540, 90, kBackground, 3);
    expectColour("GENERAR 3 PROPUESTAS (always active)", 850, 126, kActiveButton, 3);
    expectColour("IMPORTAR .MID (never active)", 45, 126, kButton, 3);
    const int variation = static_cast<int>(s.params[beatloom::kParamVariation]);
    for (int tab = 0; tab < 4; ++tab)
        expectColour(("tab " + std::to_string(tab)).c_str(), 45 + 257 * tab, 614, tab == variation ? kActiveButton : kButton, 3);
    expectColour("ESCUCHAR / PAUSAR", 45, 664, s.params[beatloom::kParamPlay] > 0.5f ? kActiveButton : kButton, 3);
    // "strength" at 75 %: its value arc passes the knob's left, not its right.
    expectColour("strength value arc", 82, 220, kAccent, 6);
    expectColour("strength ring", 158, 220, kKnobRing, 6);

    const double viewBeats = beatloom::viewLengthBeats(s);
    const float playheadX = beatloom::playheadX(s.params[beatloom::kParamPosition]);

    // Notes in their lane colours.
    for (bool source : {true, false})
        for (const Sample& n : noteSamples(s, source, playheadX))
            expectColour(((source ? "source note " : "result note ") + std::to_string(n.id)).c_str(), n.cx, n.cy,
                         n.colour, 6);

    // Drum markers hang from the top of both lanes, loop after loop; between
    // them (midway between grid lines) the lane shows through.
    std::vector<double> markers;
    beatloom::forEachDrumMarker(s.drumHits, s.loopBeats, viewBeats,
                                [&](double beat, float) { markers.push_back(beatloom::beatToX(beat, viewBeats)); });
    for (float laneY : {beatloom::kSourceLaneY, beatloom::kResultLaneY}) {
        const bool resultLane = laneY == beatloom::kResultLaneY;
        for (double x : markers) {
            if (x < beatloom::kLaneLeft + 4 || x > beatloom::kLaneRight - 4)
                continue; // the rounded corners
            if (resultLane && std::abs(x - playheadX) < 4)
                continue;
            if (lineCover(shot, w, x, laneY + 3, kDrumMarker) < 0.35)
                faults.push_back("no drum marker at x " + std::to_string(x) + " in lane " + std::to_string(laneY) + ": " +
                                 describe(shot.pixel(w.px(x), w.py(laneY + 3))));
        }
        for (int k = 0; k < beatloom::kGridDivisions; ++k) {
            const double x = beatloom::kLaneLeft + beatloom::kLaneWidth * (k + 0.5) / beatloom::kGridDivisions;
            const bool nearMarker = std::any_of(markers.begin(), markers.end(), [&](double m) { return std::abs(m - x) < 4; });
            if (!nearMarker && !(resultLane && std::abs(x - playheadX) < 4))
                expectColour("lane between markers", x, laneY + 3, kLane, 4);
        }
    }

    // The playhead crosses the result lane, not the source lane.
    bool playheadSeen = false;
    for (double cy = beatloom::kResultLaneY + 20; cy < beatloom::kResultLaneY + 95 && !playheadSeen; cy += 5) {
        const double sourceY = cy - beatloom::kResultLaneY + beatloom::kSourceLaneY;
        if (boxesCover(s, s.proposalView, beatloom::kResultLaneY, playheadX - 3, playheadX + 3, cy) ||
            boxesCover(s, s.sourceView, beatloom::kSourceLaneY, playheadX - 3, playheadX + 3, sourceY))
            continue;
        playheadSeen = true;
        if (lineCover(shot, w, playheadX, cy, kText) < 0.35)
            faults.push_back("no playhead at x " + std::to_string(playheadX) + ": " +
                             describe(shot.pixel(w.px(playheadX), w.py(cy))));
        if (lineCover(shot, w, playheadX, sourceY, kText) > 0.15)
            faults.push_back("a playhead in the source lane at x " + std::to_string(playheadX));
    }
    if (!playheadSeen)
        faults.push_back("no free place to look for the playhead");
    return faults;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

class EditorWindowContent : public ::testing::Test {
protected:
    ClapModule module;
    ClapHost host;
    ClapPlugin plugin{module, host};
};

} // namespace

// The processor's melody, locks, flags, proposal, drum hits and preview
// position as the window shows them.
TEST_F(EditorWindowContent, ShowsTheProcessorsProjectInEveryLaneColour)
{
    ASSERT_TRUE(plugin.initialised());
    ASSERT_TRUE(loadProject(plugin)) << "status " << status(plugin);
    plugin.flushParam(beatloom::kParamVariation, 1);
    ASSERT_TRUE(generate(plugin)) << "status " << status(plugin);

    // Preview the first proposal for a while, then leave it where it is.
    ASSERT_TRUE(plugin.activate(48000.0, 1, kFrames));
    ASSERT_TRUE(plugin.startProcessing());
    plugin.processParam(beatloom::kParamPlay, 1, kFrames);
    for (int block = 0; block < 150; ++block)
        plugin.process(kFrames);
    const double position = plugin.paramValue(beatloom::kParamPosition);
    EXPECT_GT(position, 5.0);
    EXPECT_LT(position, 95.0);

    const EditorState expected = expectedEditor(plugin);
    ASSERT_EQ(expected.drumHits.size(), 4u) << "the drum loop's strokes";
    EXPECT_EQ(expected.locks, (beatloom::LockSet{kLockedId}));
    EXPECT_NEAR(expected.params[beatloom::kParamPosition], position, 1e-3);
    // The variation reaches the editor from the host's parameter values, not the info text.
    EditorState shown = expected;
    shown.params[beatloom::kParamVariation] = static_cast<float>(plugin.paramValue(beatloom::kParamVariation));
    ASSERT_EQ(shown.params[beatloom::kParamVariation], 1.0f);

    // Every lane colour has a note to show it.
    const float playheadX = beatloom::playheadX(shown.params[beatloom::kParamPosition]);
    const auto count = [](const std::vector<Sample>& samples, const Rgb& colour) {
        return std::count_if(samples.begin(), samples.end(), [&](const Sample& n) { return near(n.colour, colour, 0); });
    };
    const std::vector<Sample> sourceNotes = noteSamples(shown, true, playheadX);
    const std::vector<Sample> resultNotes = noteSamples(shown, false, playheadX);
    ASSERT_GE(count(sourceNotes, kProtected), 1);
    ASSERT_GE(count(sourceNotes, kSourceNote), 1);
    ASSERT_GE(count(resultNotes, kFlaggedNote), 1);
    ASSERT_GE(count(resultNotes, kAccent), 1);
    ASSERT_TRUE(std::any_of(shown.proposalView.notes.begin(), shown.proposalView.notes.end(),
                            [](const beatloom::Note& n) { return n.id == kFlaggedId && n.flag == 1; }));

    EditorWindow w(plugin, 1.5);
    ASSERT_NE(w.display, nullptr) << "no X display";
    ASSERT_TRUE(w.ready()) << w.failure;
    ASSERT_EQ(w.width, 1080u);
    ASSERT_EQ(w.height, 780u);

    w.runUntil([&] { return pictureFaults(w.grab(), w, shown).empty(); });
    const Screenshot shot = w.grab();
    w.saveScreenshot("editor_project");
    EXPECT_EQ(joined(pictureFaults(shot, w, shown)), "");

    // Proposals are fresh: the processor's message in the secondary colour.
    const StatusInk ink = statusInk(shot, w);
    EXPECT_EQ(ink.green, 0);
    EXPECT_GT(ink.dim, 20);
}

// GENERAR pressed in the window reaches the processor, the status line follows
// its answer, and a press on a source note locks that note in the processor.
TEST_F(EditorWindowContent, GenerateAndLockByClicking)
{
    if (!xdotoolAvailable())
        GTEST_SKIP() << "xdotool not found";
    ASSERT_TRUE(plugin.initialised());
    ASSERT_TRUE(loadProject(plugin)) << "status " << status(plugin);

    EditorWindow w(plugin, 1.5);
    ASSERT_TRUE(w.ready()) << w.failure;
    const EditorState loaded = expectedEditor(plugin);
    ASSERT_TRUE(w.runUntil([&] { return pictureFaults(w.grab(), w, loaded).empty(); }))
        << joined(pictureFaults(w.grab(), w, loaded));

    // Drums loaded over a melody: settings pending, the message in the dirty colour.
    const Screenshot before = w.grab();
    w.saveScreenshot("editor_before_generate");
    EXPECT_GT(statusInk(before, w).green, 20);
    EXPECT_EQ(statusInk(before, w).dim, 0);

    ASSERT_TRUE(w.pointer(kGenerateX, kGenerateY, "click 1"));
    ASSERT_TRUE(waitForStatus(plugin, 3, &w)) << "status " << status(plugin);
    const std::string info = savedState(plugin, "info");
    EXPECT_EQ(info.compare(0, 2, "3 "), 0) << info;
    EXPECT_NE(info.find("Tres propuestas ritmicas listas."), std::string::npos) << info;

    EXPECT_TRUE(w.runUntil([&] {
        const StatusInk ink = statusInk(w.grab(), w);
        return ink.green == 0 && ink.dim > 20;
    })) << statusInk(w.grab(), w).green;
    const Screenshot after = w.grab();
    w.saveScreenshot("editor_after_generate");
    EXPECT_GT(pixelsChanged(before, after, w), 100);
    const EditorState generated = expectedEditor(plugin);
    EXPECT_EQ(joined(pictureFaults(after, w, generated)), "");

    // A press on an unlocked source note locks it.
    const std::vector<Sample> notes = noteSamples(generated, true, -100);
    const auto clicked =
        std::find_if(notes.begin(), notes.end(), [](const Sample& n) { return n.id == kClickedId; });
    ASSERT_NE(clicked, notes.end());
    EXPECT_TRUE(near(w.at(clicked->cx, clicked->cy), kSourceNote, 6)) << describe(w.at(clicked->cx, clicked->cy));
    ASSERT_TRUE(w.pointer(clicked->cx, clicked->cy, "click 1"));
    EXPECT_TRUE(w.runUntil([&] { return savedState(plugin, "locks") == "2 4 "; })) << savedState(plugin, "locks");
    EXPECT_TRUE(w.runUntil([&] { return near(w.at(clicked->cx, clicked->cy), kProtected, 6); }))
        << describe(w.at(clicked->cx, clicked->cy));
    // A new lock leaves the proposals behind: the dirty colour again.
    EXPECT_TRUE(w.runUntil([&] { return statusInk(w.grab(), w).green > 20; }));
    EXPECT_EQ(status(plugin), 3.0);
    w.saveScreenshot("editor_after_lock");
}

// Hosts open and close editors at will: nothing of that reaches the processor.
TEST_F(EditorWindowContent, OpeningAndClosingTwentyTimesLeavesTheProcessorAlone)
{
    ASSERT_TRUE(plugin.initialised());
    ASSERT_TRUE(loadProject(plugin)) << "status " << status(plugin);
    ASSERT_TRUE(generate(plugin)) << "status " << status(plugin);
    const std::vector<uint8_t> before = plugin.saveState();
    const size_t timers = host.timers.size();
    const EditorState expected = expectedEditor(plugin);

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EditorWindow w(plugin, 1.5);
        ASSERT_TRUE(w.ready()) << w.failure;
        // Each editor starts from its defaults and shows the project after its first poll.
        ASSERT_TRUE(w.runUntil([&] { return pictureFaults(w.grab(), w, expected).empty(); }))
            << joined(pictureFaults(w.grab(), w, expected));
        EXPECT_EQ(host.timers.size(), timers + 1);
    }
    EXPECT_EQ(host.timers.size(), timers) << "an editor's timer outlived it";
    EXPECT_EQ(plugin.saveState(), before);
    EXPECT_EQ(status(plugin), 3.0);
}
