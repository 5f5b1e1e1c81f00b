/*
 * Tests the generator's helpers and its proposals by pinning exact outputs. Loop length, hit
 * folding and the hashes are checked case by case with hand-picked inputs. generateProposal is
 * then run on a small worked melody and drum loop, at the defaults with jitter and with humanize
 * 0, where the expected values are written as formulas of pull, gate and accent. Edge cases cover
 * onset groups, locks, gating, overlap trim, ties and the 256-beat phrase end. Every proposal is
 * also checked for sort order, staying inside 256 beats and reading back from its phrase text.
 */
#include "Generator.hpp"
#include "PhraseText.hpp"
#include "support/PhraseFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

using namespace beatloom;
using namespace beatloom::testkit;

namespace {

// Exact text of the runtime_error expected when no hit falls inside the loop; it is compared with
// STREQ, so any change to the wording must be made here too.
const char* const kNoHitsInLoop = "No hay golpes dentro del loop elegido. Revisa COMPASES y DESFASE.";
// One tick of the 1/960-beat grid, used as the spacing and minimal length in the edge-case
// expectations.
constexpr double kTick = 1.0 / 960.0;

// One expected note; start and length are in beats and are compared to 1e-12, id and velocity
// exactly.
struct Expected {
    double start;
    double length;
    uint32_t id;
    int32_t velocity;
};

// Sizes are asserted first so the loop never indexes past the result; notes are compared in order,
// so the result's sort order is part of every check.
void expectNotes(const Phrase& result, const std::vector<Expected>& expected, const std::string& label)
{
    ASSERT_EQ(result.notes.size(), expected.size()) << label;
    for (size_t i = 0; i < expected.size(); ++i) {
        const Note& n = result.notes[i];
        EXPECT_EQ(n.id, expected[i].id) << label << " note " << i;
        EXPECT_NEAR(n.start, expected[i].start, 1e-12) << label << " note " << i;
        EXPECT_NEAR(n.length, expected[i].length, 1e-12) << label << " note " << i;
        EXPECT_EQ(n.velocity, expected[i].velocity) << label << " note " << i;
    }
}

// Takes the settings by value and returns the changed copy, so calls can nest without altering the
// caller's settings.
JobSettings withValue(JobSettings s, uint32_t index, float value)
{
    s.values[index] = value;
    return s;
}

// Four notes near hits at 0, 1.25 and 2.5 beats of a 4-beat loop (2.4 s at 100 BPM).
Phrase workedMelody()
{
    return phraseOf({note(0.1, 0.5, 60, 80, 0), note(1.2, 1.5, 62, 100, 1), note(1.8, 0.4, 64, 70, 2),
                     note(2.7, 1.0, 65, 64, 3)});
}

DrumLoop workedDrums()
{
    // 2.4 s of audio with hits at 0, 0.75 and 1.5 s, which at 100 BPM (0.6 s a beat) are beats 0,
    // 1.25 and 2.5.
    return drumLoop(2.4, {{0.0, 1.0f}, {0.75, 0.5f}, {1.5, 0.75f}});
}

} // namespace

TEST(LoopLength, BarsAndAudioDuration)
{
    // With bars above 0 and audio present, the expected length is 4, 8, 16 or 32 beats for 1 to 4
    // bars; with no audio it is 4 beats whatever the bars; with bars 0 it is the audio's beats
    // rounded up to whole 4-beat bars, e.g. 6 s at 100 BPM is 10 beats, so 12.
    struct Case {
        double seconds; // below 0: no audio
        int bars;
        double tempo;
        double beats;
    } cases[] = {
        {-1, 0, 100, 4}, {-1, 3, 100, 4},  {2.0, 1, 100, 4},   {2.0, 2, 100, 8},  {2.0, 3, 100, 16},
        {2.0, 4, 100, 32}, {6.0, 0, 100, 12}, // 2.5 bars round up
        {0.25, 0, 100, 4},                    // no whole bar, raised to one
        {2.4, 0, 100, 4},  {4.8, 0, 100, 8},  {7.2, 0, 100, 12}, {4.8, 0, 50, 4}, {60.0, 0, 240, 240},
    };
    for (const Case& c : cases) {
        // A negative duration passes a null audio pointer.
        const auto audio = c.seconds < 0 ? nullptr : silentAudio(c.seconds);
        EXPECT_EQ(loopLengthBeats(audio.get(), c.bars, c.tempo), c.beats)
            << c.seconds << " s, bars " << c.bars << ", " << c.tempo << " BPM";
    }
}

// The loop is 8 beats; a hit at or past beat 8 is dropped before the offset is applied, and the
// rest are shifted and wrapped into [0, 8), e.g. 0.25 - 0.5 = -0.25 wraps to 7.75 and 2 + 6 = 8
// wraps to 0.
TEST(HitFolding, OffsetsWrapAndLateHitsDrop)
{
    // 120 BPM: a beat is half a second. Bars 2: an 8-beat loop.
    struct Case {
        double beat;
        double offset;
        double folded; // below 0: dropped
    } cases[] = {
        {7.5, 1.0, 0.5},   {0.25, -0.5, 7.75}, {9.0, 0.0, -1},  {8.0, -4.0, -1},
        {3.0, 4.0, 7.0},   {3.0, -4.0, 7.0},   {0.0, 0.0, 0.0}, {0.0, -4.0, 4.0},
        {2.0, 6.0, 0.0},   {7.999, 0.0, 7.999},
    };
    for (const Case& c : cases) {
        // Places the hit at beat x 0.5 s, e.g. beat 7.5 at 3.75 s, inside 10 s of audio.
        DrumLoop loop = drumLoop(10.0, {{c.beat * 0.5, 0.25f}});
        // A non-zero kind, to show folding carries kind and strength through unchanged.
        loop.hits[0].kind = 2;
        const std::vector<DrumHit> folded = foldHitsIntoLoop(loop, 120.0, 2, c.offset);
        if (c.folded < 0) {
            EXPECT_TRUE(folded.empty()) << c.beat << " offset " << c.offset;
            continue;
        }
        ASSERT_EQ(folded.size(), 1u) << c.beat << " offset " << c.offset;
        EXPECT_NEAR(folded[0].time, c.folded, 1e-12) << c.beat << " offset " << c.offset;
        EXPECT_EQ(folded[0].strength, 0.25f);
        EXPECT_EQ(folded[0].kind, 2u);
    }
}

TEST(HitFolding, SortsByFoldedTimeAndStaysInsideTheLoop)
{
    const DrumLoop loop = drumLoop(4.0, {{0.0, 0.1f}, {0.5, 0.2f}, {1.0, 0.3f}, {1.5, 0.4f}});
    // Output is sorted by folded time, so the strengths come back in the order 0.3, 0.4, 0.1, 0.2.
    const std::vector<DrumHit> folded = foldHitsIntoLoop(loop, 120.0, 1, 2.5); // beats 0 1 2 3 -> 2.5 3.5 0.5 1.5
    ASSERT_EQ(folded.size(), 4u);
    const double times[] = {0.5, 1.5, 2.5, 3.5};
    const float strengths[] = {0.3f, 0.4f, 0.1f, 0.2f};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(folded[i].time, times[i]);
        EXPECT_EQ(folded[i].strength, strengths[i]);
    }
    // A remainder a hair below zero must not come back as the loop length.
    const DrumLoop tiny = drumLoop(4.0, {{1e-17, 1.0f}});
    // The hit is 2e-17 beats and the offset -3e-17, giving -1e-17; 4 - 1e-17 rounds to exactly 4.0
    // in double, which the result must not return.
    const std::vector<DrumHit> wrapped = foldHitsIntoLoop(tiny, 120.0, 1, -3e-17);
    ASSERT_EQ(wrapped.size(), 1u);
    EXPECT_GE(wrapped[0].time, 0.0);
    EXPECT_LT(wrapped[0].time, 4.0);
}

// Fixed outputs pin both hashes, so any change to either one shows up here as a changed value.
TEST(Hashes, KnownValues)
{
    const struct {
        uint32_t in;
        uint32_t out;
    } mixes[] = {{0u, 0u}, {1u, 1753845952u}, {2u, 3507691905u}, {0xFFFFFFFFu, 1734902346u},
                 {123456789u, 2834422664u}};
    for (const auto& m : mixes)
        EXPECT_EQ(lowbias32(m.in), m.out) << m.in;

    const struct {
        double position;
        uint32_t s;
        uint32_t out;
    } positions[] = {{0.0, 0u, 520022130u}, {1.0, 7920u, 1469777974u}, {0.5, 1u, 3965198303u},
                     {2.5, 15839u, 771839432u}};
    for (const auto& p : positions)
        EXPECT_EQ(positionHash(p.position, p.s), p.out) << p.position;

    // Quantised to 1/960 beat, halves away from zero, modulo 2^32.
    EXPECT_EQ(positionHash(0.4 / 960.0, 5u), positionHash(0.0, 5u));
    EXPECT_EQ(positionHash(0.5 / 960.0, 5u), positionHash(1.0 / 960.0, 5u));
    EXPECT_EQ(positionHash(-0.5 / 960.0, 5u), positionHash(-1.0 / 960.0, 5u));
    EXPECT_EQ(positionHash(4294967296.0 / 960.0 + 2.0, 9u), positionHash(2.0, 9u));
    // Tick -1 wraps to 0xFFFFFFFF as an unsigned value before mixing.
    EXPECT_EQ(positionHash(-1.0 / 960.0, 9u), lowbias32((0xFFFFFFFFu * 0x9E3779B9u + 0x85EBCA6Bu) ^ 9u));
}

// Proposals 0, 4 and -1 are out of range, and proposals 1 and 3 get a loop without audio or
// without hits; in every case the notes come back in source order and unchanged, the tempo takes
// the 133 setting, the numerator stays 3 and the remarks are carried over.
TEST(Generator, CopiesTheSourceWhenNothingToFollow)
{
    Phrase source = phraseOf({note(2.0, 1.0, 60, 90, 5), note(0.5, 1.0, 62, 80, 3)});
    source.tempo = 90.0;
    source.numerator = 3;
    source.remarks = "Nota. ";
    const JobSettings settings = withValue(defaultJobSettings(), kParamTempo, 133.0f);
    DrumLoop noAudio = workedDrums();
    noAudio.audio.reset();
    DrumLoop noHits = workedDrums();
    noHits.hits.clear();
    const struct {
        int proposal;
        const DrumLoop* loop;
    } cases[] = {{0, nullptr}, {4, nullptr}, {-1, nullptr}, {1, &noAudio}, {3, &noHits}};
    const DrumLoop drums = workedDrums();
    for (const auto& c : cases) {
        const Phrase result =
            generateProposal(source, generationSettingsOf(settings), c.proposal, c.loop ? *c.loop : drums);
        EXPECT_EQ(writePhraseText(result), "133 3 4 2\n2 1 60 90 0 5 0\n0.5 1 62 80 0 3 0\n") << c.proposal;
        EXPECT_EQ(result.remarks, "Nota. ");
    }
}

TEST(Generator, NoHitInsideTheLoopThrows)
{
    // Bars 1 at 120 BPM: 4 beats, and the first hit lies at beat 4.
    const DrumLoop loop = drumLoop(4.0, {{2.0, 1.0f}, {3.0, 0.5f}});
    for (const float offset : {0.0f, -4.0f, 2.5f, 4.0f}) {
        JobSettings s = withValue(withValue(defaultJobSettings(), kParamBars, 1.0f), kParamTempo, 120.0f);
        s.values[kParamOffset] = offset;
        for (int proposal = 1; proposal <= 3; ++proposal) {
            try {
                generateProposal(workedMelody(), generationSettingsOf(s), proposal, loop);
                // Reached only when generateProposal returns instead of throwing.
                ADD_FAILURE() << "no exception at offset " << offset;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), kNoHitsInLoop);
            }
        }
    }
}

// These values include the seeded jitter, so any change to the hash, the pull, the gate or the
// rounding shows up here.
TEST(Generator, WorkedExamplesAtDefaults)
{
    // Targets: "Seguir" the hits (0, 1), (1.25, 0.5), (2.5, 0.75); "Responder" the middles
    // (0.625, 1), (1.875, 0.7f), (3.25, 0.85f); "Sincopar" 3.75, 0.25, 1, 1.5, 2.25, 2.75.
    // pull 0.118125 / 0.1903125 / 0.2625, keep 0.35, M 0.25, jitter r x 0.00175 beat.
    struct Case {
        float mode;
        int proposal;
        std::vector<Expected> notes;
    };
    const std::vector<Case> cases = {
        {0, 1, {{0.08805796234836348, 0.5, 0, 83}, {1.2074889806019684, 1.2390737669397942, 1, 99},
                {1.8004976691844052, 0.4, 2, 72}, {2.6768177138170444, 1.0, 3, 67}}},
        {0, 2, {{0.08061239461738003, 0.5, 0, 84}, {1.210831643158236, 1.2032976583227573, 1, 99},
                {1.7996173685816739, 0.4, 2, 72}, {2.6632015001525904, 1.0, 3, 69}}},
        {0, 3, {{0.07326861982146946, 0.5, 0, 86}, {1.2117369897764554, 1.1699038461592566, 1, 98},
                {1.8015891927977417, 0.4, 2, 73}, {2.64795136568246, 1.0, 3, 70}}},
        {1, 1, {{0.09987046234836347, 0.5, 0, 81}, {1.2015827306019684, 1.2447358304163567, 1, 99},
                {1.8093570441844053, 0.4, 2, 72}, {2.7004427138170444, 1.0, 3, 66}}},
        {1, 2, {{0.09964364461738003, 0.5, 0, 81}, {1.201316018158236, 1.2121794534887727, 1, 99},
                {1.8138908060816739, 0.4, 2, 74}, {2.7012640001525905, 1.0, 3, 67}}},
        {1, 3, {{0.09951861982146945, 0.5, 0, 82}, {1.1986119897764553, 1.1818229867842567, 1, 98},
                {1.8212766927977417, 0.4, 2, 75}, {2.70045136568246, 1.0, 3, 68}}},
        {2, 1, {{0.11758921234836348, 0.5, 0, 83}, {1.1779577306019684, 1.2673840843226067, 1, 99},
                {1.8004976691844052, 0.4, 2, 72}, {2.7063489638170446, 1.0, 3, 67}}},
        {2, 2, {{0.12819051961738004, 0.5, 0, 84}, {1.163253518158236, 0.08096835290283529, 1, 99},
                {1.7996173685816739, 0.4, 2, 72}, {2.71077962515259, 1.0, 3, 69}}},
        {2, 3, {{0.13889361982146944, 0.5, 0, 86}, {1.1461119897764553, 0.0943432992842565, 1, 98},
                {1.8015891927977417, 0.4, 2, 73}, {2.71357636568246, 1.0, 3, 70}}},
    };
    for (const Case& c : cases) {
        const JobSettings s = withValue(defaultJobSettings(), kParamMode, c.mode);
        const Phrase result = generateProposal(workedMelody(), generationSettingsOf(s), c.proposal, workedDrums());
        expectNotes(result, c.notes, "mode " + std::to_string(c.mode) + " proposal " + std::to_string(c.proposal));
        EXPECT_EQ(result.tempo, 100.0);
    }
}

TEST(Generator, WorkedExamplesWithoutJitter)
{
    // "humanize" 0: shift = (target - u) x pull; length 1.5 gated at the next hit after
    // start + 0.08, times the gate factor (1 - pull) x 0.35 + 0.65; velocity
    // v + (s x 50 + 65 - v) x 45 x 0.01 x 0.35 x (0.5 + 0.25 X).
    const JobSettings base = withValue(defaultJobSettings(), kParamHumanize, 0.0f);
    // Pull for proposals 1, 2 and 3; g1 = 0.881875 x 0.35 + 0.65 = 0.95865625 is proposal 1's gate
    // factor.
    const double p1 = 0.118125, p2 = 0.1903125, p3 = 0.2625;
    const double g1 = (1 - p1) * 0.35 + 0.65, g2 = (1 - p2) * 0.35 + 0.65;
    struct Case {
        float mode;
        int proposal;
        std::vector<Expected> notes;
    };
    const std::vector<Case> cases = {
        // Seguir, proposal 1: 0.1 -> 0 (strength 1), 1.2 -> 1.25 (0.5), 1.8 out of reach, 2.7 -> 2.5 (0.75).
        {0, 1, {{0.1 - 0.1 * p1, 0.5, 0, 83 /* 80 + 35 x 0.07875 = 82.76 */},
                {1.2 + 0.05 * p1, (2.5 - (1.2 + 0.05 * p1)) * g1, 1, 99 /* 100 - 10 x 0.07875 */},
                {1.8, 0.4, 2, 72 /* 70 + 20 x 0.07875 = 71.575 */},
                {2.7 - 0.2 * p1, 1.0, 3, 67 /* 64 + 38.5 x 0.07875 = 67.03 */}}},
        // Seguir, proposal 2: accent scale 0.45 x 0.35 x 0.75 = 0.118125.
        {0, 2, {{0.1 - 0.1 * p2, 0.5, 0, 84 /* 80 + 35 x 0.118125 = 84.13 */},
                {1.2 + 0.05 * p2, (2.5 - (1.2 + 0.05 * p2)) * g2, 1, 99 /* 98.82 */},
                {1.8, 0.4, 2, 72 /* 72.36 */},
                {2.7 - 0.2 * p2, 1.0, 3, 69 /* 68.55 */}}},
        // Responder, proposal 3: only 1.8 reaches a middle, 1.875 with strength 0.7f.
        {1, 3, {{0.1, 0.5, 0, 82 /* 80 + 10 x 0.1575 = 81.575 */},
                {1.2, (2.5 - 1.2) * ((1 - p3) * 0.35 + 0.65), 1, 98 /* 100 - 10 x 0.1575 */},
                {1.8 + 0.075 * p3, 0.4, 2, 75 /* 70 + (100.0000f - 70) x 0.1575 = 74.725 */},
                {2.7, 1.0, 3, 68 /* 64 + 26 x 0.1575 = 68.095 */}}},
        // Sincopar, proposal 1: 0.1 -> 0.25 (1), 1.2 -> 1.0 (0.5), 2.7 -> 2.75 (0.75).
        {2, 1, {{0.1 + 0.15 * p1, 0.5, 0, 83},
                {1.2 - 0.2 * p1, (2.5 - (1.2 - 0.2 * p1)) * g1, 1, 99},
                {1.8, 0.4, 2, 72},
                {2.7 + 0.05 * p1, 1.0, 3, 67}}},
    };
    for (const Case& c : cases) {
        const JobSettings s = withValue(base, kParamMode, c.mode);
        const Phrase result = generateProposal(workedMelody(), generationSettingsOf(s), c.proposal, workedDrums());
        expectNotes(result, c.notes, "mode " + std::to_string(c.mode) + " proposal " + std::to_string(c.proposal));
    }
}

namespace {

// 120 BPM (a beat is half a second), one bar of 4 beats, no jitter.
JobSettings edgeSettings()
{
    JobSettings s = defaultJobSettings();
    s.values[kParamTempo] = 120.0f;
    s.values[kParamBars] = 1.0f;
    s.values[kParamHumanize] = 0.0f;
    return s;
}

constexpr double kPull1 = 0.118125;                    // proposal 1 at the defaults
constexpr double kGate1 = (1 - kPull1) * 0.35 + 0.65;  // its gate factor
// The last tick before beat 256, the latest start a note may get; the loop below checks every note
// ends by 256.
constexpr double kLatest = 256.0 - 1.0 / 960.0;

struct EdgeCase {
    const char* label;
    Phrase melody;
    DrumLoop drums;
    JobSettings settings;
    int proposal;
    std::vector<Expected> notes;
};

// Adds the ids to the lock set of a copy and returns it.
JobSettings locked(JobSettings s, std::initializer_list<uint32_t> ids)
{
    s.locks.insert(ids.begin(), ids.end());
    return s;
}

} // namespace

TEST(Generator, EdgeCases)
{
    // A single hit at 0.375 s, which is beat 0.75 at 120 BPM.
    const DrumLoop hitAt075 = drumLoop(2.0, {{0.375, 1.0f}});
    const JobSettings base = edgeSettings();
    // Strength, gate and accent all at 0, so only the rule under test (length, overlap trim,
    // phrase-end bound) moves notes.
    const JobSettings still =
        withValue(withValue(withValue(base, kParamStrength, 0.0f), kParamGate, 0.0f), kParamAccent, 0.0f);
    // Onsets 0.9, 0.6 and 1.2 ticks after beat 1, placed on either side of the one-tick grouping
    // distance.
    const double b09 = 1.0 + 0.9 / 960.0, b06 = 1.0 + 0.6 / 960.0, c12 = 1.0 + 1.2 / 960.0;
    // Start of the earlier note in each overlap-trim case.
    const double trimW = 1.0;
    // Worked gate case: the note at 0.5 is pulled toward the hit at 0.75, giving a start of 0.5 +
    // 0.25 x 0.118125 = 0.52953125, and it is cut at the hit, so its length is (0.75 - 0.52953125)
    // x kGate1.
    const std::vector<EdgeCase> cases = {
        {"notes under 1/960 apart share one shift", phraseOf({note(1.0, 0.5, 60, 80, 0), note(b09, 0.5, 64, 80, 1)}),
         hitAt075, base, 1,
         {{1.0 - 0.25 * kPull1, 0.5, 0, 83}, {b09 - 0.25 * kPull1, 0.5, 1, 83}}},
        // c lies 0.6/960 after b but 1.2/960 after the onset: a group of its own, pushed
        // up to its lower bound; the first group stays below its upper bound.
        {"onset groups are measured from the onset",
         phraseOf({note(1.0, 0.5, 60, 80, 0), note(b06, 0.5, 62, 80, 1), note(c12, 0.5, 64, 80, 2)}), hitAt075,
         base, 1,
         {{1.0 - 0.25 * kPull1, 0.5, 0, 83},
          {b06 - 0.25 * kPull1, 0.5, 1, 83},
          {(b06 + c12) * 0.5 + kTick, 0.5, 2, 81}}},
        {"a group with one locked note keeps its onset",
         phraseOf({note(1.0, 0.5, 60, 80, 0), note(1.0 + 0.5 / 960.0, 0.5, 64, 80, 1)}), hitAt075,
         locked(base, {0}), 1, {{1.0, 0.5, 0, 80}, {1.0 + 0.5 / 960.0, 0.5, 1, 83}}},
        {"no target in reach: velocities lean toward 90",
         phraseOf({note(2.0, 0.5, 60, 100, 0), note(2.0, 0.5, 64, 40, 1)}), hitAt075, base, 1,
         {{2.0, 0.5, 0, 99}, {2.0, 0.5, 1, 44}}},
        {"gate cuts before the next hit", phraseOf({note(0.5, 3.0, 60, 80, 0)}), hitAt075, base, 1,
         {{0.5 + 0.25 * kPull1, (0.75 - (0.5 + 0.25 * kPull1)) * kGate1, 0, 83}}},
        {"gate skips a hit within 0.08 beat", phraseOf({note(0.7, 2.0, 60, 80, 0)}), hitAt075, base, 1,
         {{0.7 + 0.05 * kPull1, 2.0, 0, 83}}},
        {"gate off keeps the length", phraseOf({note(0.5, 3.0, 60, 80, 0)}), hitAt075,
         withValue(base, kParamGate, 0.0f), 1, {{0.5 + 0.25 * kPull1, 3.0, 0, 83}}},
        {"length 175 scales by keep", phraseOf({note(2.0, 1.0, 60, 90, 0)}), hitAt075,
         withValue(still, kParamLength, 175.0f), 1, {{2.0, (1.75 - 1.0) * 0.35 + 1.0, 0, 90}}},
        {"accent 0 keeps velocities", phraseOf({note(0.5, 0.1, 60, 20, 0), note(2.0, 0.1, 62, 127, 1)}),
         hitAt075, withValue(base, kParamAccent, 0.0f), 1,
         {{0.5 + 0.25 * kPull1, 0.1, 0, 20}, {2.0, 0.1, 1, 127}}},
        {"strength 0 and humanize 0 keep starts", phraseOf({note(0.6, 0.2, 60, 80, 0), note(3.9, 0.2, 62, 80, 1)}),
         hitAt075, withValue(base, kParamStrength, 0.0f), 1, {{0.6, 0.75 - 0.6, 0, 83}, {3.9, 0.2, 1, 81}}},
        {"preserve 100 only sorts",
         phraseOf({note(2.0, 4.0, 60, 80, 7), note(1.0, 4.0, 60, 80, 9), note(1.0, 1.0, 60, 80, 2)}), hitAt075,
         withValue(base, kParamPreserve, 100.0f), 3,
         {{1.0, 1.0, 2, 80}, {1.0, 4.0, 9, 80}, {2.0, 4.0, 7, 80}}},
        {"every note locked only sorts", phraseOf({note(2.0, 4.0, 60, 80, 7), note(0.7, 4.0, 60, 80, 9)}),
         hitAt075, locked(base, {7, 9}), 2, {{0.7, 4.0, 9, 80}, {2.0, 4.0, 7, 80}}},
        // Overlap trim: starts fixed, gate off, so only the trim changes lengths.
        {"same pitch and channel cut the earlier note",
         phraseOf({note(trimW, 2.0, 60, 90, 0), note(2.0, 1.0, 60, 90, 1)}), hitAt075, still, 1,
         {{1.0, 1.0, 0, 90}, {2.0, 1.0, 1, 90}}},
        {"a locked note is never cut", phraseOf({note(trimW, 2.0, 60, 90, 0), note(2.0, 1.0, 60, 90, 1)}),
         hitAt075, locked(still, {0}), 1, {{1.0, 2.0, 0, 90}, {2.0, 1.0, 1, 90}}},
        {"a locked note cuts an earlier one", phraseOf({note(trimW, 2.0, 60, 90, 0), note(2.0, 1.0, 60, 90, 1)}),
         hitAt075, locked(still, {1}), 1, {{1.0, 1.0, 0, 90}, {2.0, 1.0, 1, 90}}},
        {"a start within 1/960 does not cut",
         phraseOf({note(trimW, 2.0, 60, 90, 0), note(1.0 + 0.9 / 960.0, 1.0, 60, 90, 1)}), hitAt075, still, 1,
         {{1.0, 2.0, 0, 90}, {1.0 + 0.9 / 960.0, 1.0, 1, 90}}},
        {"another channel does not cut",
         phraseOf({note(trimW, 2.0, 60, 90, 0), note(2.0, 1.0, 60, 90, 1, 1)}), hitAt075, still, 1,
         {{1.0, 2.0, 0, 90}, {2.0, 1.0, 1, 90}}},
        {"a note starting at the end does not cut",
         phraseOf({note(trimW, 1.0, 60, 90, 0), note(2.0, 1.0, 60, 90, 1)}), hitAt075, still, 1,
         {{1.0, 1.0, 0, 90}, {2.0, 1.0, 1, 90}}},
        {"the first later note of the pitch cuts",
         phraseOf({note(trimW, 3.0, 60, 90, 0), note(1.5, 0.2, 62, 90, 1), note(2.0, 0.2, 60, 90, 2),
                   note(2.5, 0.2, 60, 90, 3)}),
         hitAt075, still, 1, {{1.0, 1.0, 0, 90}, {1.5, 0.2, 1, 90}, {2.0, 0.2, 2, 90}, {2.5, 0.2, 3, 90}}},
        // Equal scores: "Sincopar" points 3.75 (copy 0) and 4.25 (copy 1) around 4: the lower copy wins.
        {"the lower loop copy wins a tie", phraseOf({note(4.0, 0.5, 60, 80, 0)}),
         drumLoop(2.0, {{0.0, 1.0f}, {1.0, 1.0f}}), withValue(withValue(base, kParamMode, 2.0f), kParamGate, 0.0f), 1,
         {{4.0 - 0.25 * kPull1, 0.5, 0, 83}}},
        // "Responder" middles 2.25 then 0.25 (wrapped): both one beat from 1.25; the earlier in the list wins.
        {"the earlier target wins a tie", phraseOf({note(1.25, 0.5, 60, 80, 0)}),
         drumLoop(2.0, {{0.5, 1.0f}, {1.75, 1.0f}}),
         withValue(withValue(withValue(base, kParamMode, 1.0f), kParamGate, 0.0f), kParamMaxShift, 3.0f), 1,
         {{1.25 + 1.0 * kPull1, 0.5, 0, 83}}},
        // Near the end of the phrase the lower bound used to push starts past 256 - 1/960.
        {"the last group stays inside the phrase",
         phraseOf({note(255.997, 0.001, 60, 80, 0), note(255.999, 0.001, 62, 80, 1)}), hitAt075, still, 1,
         {{(255.997 + 255.999) * 0.5 - kTick, kTick, 0, 80}, {kLatest, 256.0 - kLatest, 1, 80}}},
        {"a middle group stays inside the phrase",
         phraseOf({note(255.9969, 0.001, 60, 80, 0), note(255.99794, 0.001, 62, 80, 1),
                   note(255.99795, 0.001, 64, 80, 2), note(255.9990, 0.0009, 65, 80, 3)}),
         hitAt075, still, 1,
         {{(255.9969 + 255.99795) * 0.5 - kTick, kTick, 0, 80},
          {(255.9969 + 255.99795) * 0.5 - kTick, kTick, 1, 80},
          {kLatest, 256.0 - kLatest, 2, 80},
          {kLatest, 256.0 - kLatest, 3, 80}}},
    };
    // Besides the expected notes, every result must end by beat 256 and survive a write and parse
    // of its phrase text.
    for (const EdgeCase& c : cases) {
        const Phrase result = generateProposal(c.melody, generationSettingsOf(c.settings), c.proposal, c.drums);
        expectNotes(result, c.notes, c.label);
        for (const Note& n : result.notes)
            EXPECT_LE(n.start + n.length, 256.0) << c.label;
        // The view's phrase text must read back.
        EXPECT_NO_THROW(parsePhraseText(writePhraseText(result))) << c.label;
    }
}

TEST(Generator, TargetsFallBackToTheHits)
{
    // Hits every 1/8 beat: every gap is below 0.2 and every quarter-beat point lands on a hit.
    DrumLoop dense = drumLoop(2.0, {});
    // Hit i sits at i/16 s, which is i/8 beat at 120 BPM, so 32 hits fill the 4-beat loop;
    // strengths cycle through 0, 0.25, 0.5, 0.75 and 1.
    for (int i = 0; i < 32; ++i)
        dense.hits.push_back({i * 0.0625, static_cast<float>(i % 5) / 4.0f, 0});
    const Phrase melody = workedMelody();
    for (int proposal = 1; proposal <= 3; ++proposal) {
        const GenerationSettings followSettings = generationSettingsOf(withValue(edgeSettings(), kParamMode, 0.0f));
        const Phrase follow = generateProposal(melody, followSettings, proposal, dense);
        for (const float mode : {1.0f, 2.0f}) {
            const GenerationSettings otherSettings = generationSettingsOf(withValue(edgeSettings(), kParamMode, mode));
            const Phrase other = generateProposal(melody, otherSettings, proposal, dense);
            // Once every target falls back to the hits, modes 1 and 2 must give text identical to
            // mode 0.
            EXPECT_EQ(writePhraseText(other), writePhraseText(follow)) << "mode " << mode << " proposal " << proposal;
        }
    }
}

TEST(Generator, SeedMovesOnlyTheJitterOfTheFirstTwoProposals)
{
    const Phrase melody = steadyMelody(48, 16.0, 3);
    const DrumLoop drums = steadyDrums(24, 16.0, 4);
    for (int proposal = 1; proposal <= 2; ++proposal) {
        // Humanize 0 removes the jitter, so a different seed must leave proposals 1 and 2
        // unchanged; proposal 3 is not checked here.
        JobSettings a = withValue(defaultJobSettings(), kParamHumanize, 0.0f);
        JobSettings b = withValue(a, kParamSeed, 4321.0f);
        EXPECT_EQ(writePhraseText(generateProposal(melody, generationSettingsOf(a), proposal, drums)),
                  writePhraseText(generateProposal(melody, generationSettingsOf(b), proposal, drums)))
            << proposal;
    }
}
