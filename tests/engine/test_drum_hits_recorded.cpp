// Drum-hit detection on loops mixed at test time from recorded drum samples
// (hydrogen-drumkits), scored against each sample's placement plus its attack.
#include "DrumHits.hpp"

#include "support/RecordedKit.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace beatloom;
using namespace beatloom::testkit;

namespace {

// Sensitivity the first and third tests detect at; their per-loop, pooled and per-stroke bounds
// hold for this value.
constexpr float kDefaultSensitivity = 55.0f;

// Detects hits on the loop's audio, keeps only their times, and scores those times against the
// loop's known onsets, so precision, recall, ghost counts and timing error all come from one
// Score.
Score detectAndScore(const Loop& loop, float sensitivity)
{
    return scoreHits(loop.onsets, hitTimes(detectDrumHits(loop.audio, sensitivity)));
}

const std::vector<Loop>& fixtureLoops()
{
    // Mixes every fixture groove into a loop on the first call only and keeps them in a
    // function-local static, so all tests share the same audio; the second test relies on index 1
    // being the funk loop.
    static const std::vector<Loop> loops = [] {
        std::vector<Loop> built;
        for (const Groove& g : fixtureGrooves())
            built.push_back(grooveLoop(g));
        return built;
    }();
    return loops;
}

void printScore(const std::string& name, float sensitivity, const Score& s)
{
    // One fixed-width line per result, so runs at different sensitivities line up when compared by
    // eye.
    std::printf("%-48s s=%3.0f onsets %3zu hits %3zu  P %.3f R %.3f F %.3f  err %.2f ms\n", name.c_str(),
                static_cast<double>(sensitivity), s.onsets, s.hits, s.precision(), s.recall(), s.f(), s.meanErrorMs());
}

} // namespace

TEST(RecordedDrumHits, FindsTheOnsetsOfRecordedLoopsAtTheDefaultSensitivity)
{
    // Every loop on its own keeps a floor, so one style cannot hide behind the others.
    constexpr double kLoopF = 0.8;
    // Scores are summed with +=, so pooled precision and recall are taken over all onsets and hits
    // together, not averaged per loop; a long loop weighs more.
    Score pooled;
    for (const Loop& loop : fixtureLoops()) {
        SCOPED_TRACE(loop.name);
        const Score s = detectAndScore(loop, kDefaultSensitivity);
        printScore(loop.name, kDefaultSensitivity, s);
        EXPECT_GE(s.f(), kLoopF);
        pooled += s;
    }
    printScore("pooled", kDefaultSensitivity, pooled);
    // The pooled bounds are tighter than the per-loop floor of 0.8, so a single weak loop can pass
    // its own floor yet still pull the pooled score under these.
    EXPECT_GE(pooled.precision(), 0.93);
    EXPECT_GE(pooled.recall(), 0.90);
    EXPECT_GE(pooled.f(), 0.95);
    EXPECT_LE(pooled.meanErrorMs(), 5.0);
}

TEST(RecordedDrumHits, SensitivityRangeTradesPrecisionForGhostNotes)
{
    // The funk loop: ghost notes on the snare and two flams.
    const Loop& loop = fixtureLoops()[1];
    ASSERT_GT(loop.onsets.size(), 0u);
    // Starting at 0 lets the first count pass unconditionally; after that each step must find at
    // least as many hits as the one before.
    size_t previous = 0;
    std::vector<size_t> counts;
    // 21 sensitivities, 0 to 100 in steps of 5; counts.front() is sensitivity 0 and counts.back()
    // is 100.
    for (int s = 0; s <= 100; s += 5) {
        const size_t count = detectDrumHits(loop.audio, static_cast<float>(s)).size();
        EXPECT_GE(count, previous) << "sensitivity " << s;
        previous = count;
        counts.push_back(count);
    }
    const Score strict = detectAndScore(loop, 0.0f);
    const Score open = detectAndScore(loop, 100.0f);
    printScore(loop.name, 0.0f, strict);
    printScore(loop.name, 100.0f, open);
    std::printf("ghost notes found at 0: %zu of %zu, at 100: %zu of %zu\n", strict.ghostsFound, strict.ghosts,
                open.ghostsFound, open.ghosts);
    // The widest setting must find at least 30% more hits than the strictest, e.g. 40 hits at 0
    // requires at least 52 at 100.
    EXPECT_GE(static_cast<double>(counts.back()), 1.3 * static_cast<double>(counts.front()));
    EXPECT_GE(strict.precision(), 0.97);
    // Asserted first so the 80% ghost-note check below is never judged against zero ghosts.
    ASSERT_GT(open.ghosts, 0u);
    EXPECT_GE(static_cast<double>(open.ghostsFound), 0.8 * static_cast<double>(open.ghosts));
}

TEST(RecordedDrumHits, ReportsEachIsolatedStrokeOnce)
{
    // Four rounds of three velocities, 0.6 s apart: the decay of each stroke
    // (a crash rings through the next ones) must give no hits of its own.
    constexpr double kSpacing = 0.6;
    // Each velocity is halved when placed, so every round plays 0.5, 0.25 and 0.1.
    constexpr double kVelocities[] = {1.0, 0.5, 0.2};
    constexpr int kRounds = 4;
    struct Case {
        const char* name;
        const char* kit;
        const char* file;
        uint32_t rate;
    };
    const Case cases[] = {
        {"kick", "Millo-Drums_v.1", "bd1.flac", 48000},
        {"kick", "Millo-Drums_v.1", "bd1.flac", 96000},
        {"long 808 kick", "TR808EmulationKit", "808_Kick_Long.flac", 48000},
        {"snare", "Millo-Drums_v.1", "snare1.flac", 48000},
        {"snare", "VariBreaks", "VP Snare 1.flac", 96000},
        {"closed hat", "Millo-Drums_v.1", "closehihat3.flac", 96000},
        {"open hat", "VariBreaks", "VP Hat 1 Op.flac", 48000},
        {"open hat", "ElectricEmpireKit", "EE_Hat_Op_Dirty.flac", 96000},
        {"ride", "Millo-Drums_v.1", "ride2.flac", 96000},
        {"crash", "Millo-Drums_v.1", "cra_Rock_a.flac", 48000},
        {"crash", "Millo-Drums_v.1", "crash.flac", 96000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.rate) + " Hz");
        const Sound& sound = kitSound(c.kit, c.file, c.rate);
        std::vector<Strike> strikes;
        // Strike k sits at 0.1 + 0.6 k seconds: 12 strikes from 0.1 s to 6.7 s, cycling through
        // the three velocities.
        for (int k = 0; k < 3 * kRounds; ++k)
            strikes.push_back({0.1 + kSpacing * k, &sound, 0.5 * kVelocities[k % 3], false});
        // Length 0.1 + 0.6 x 12 + 0.5 = 7.8 s, which leaves the last stroke at 6.7 s 1.1 s to
        // decay.
        const Loop loop = mixLoop(c.name, c.rate, 0.1 + kSpacing * 3 * kRounds + 0.5, strikes);
        const Score s = detectAndScore(loop, kDefaultSensitivity);
        std::printf("%-14s %5u Hz: %zu strokes, %zu hits (%.2f per stroke), %zu missed\n", c.name, c.rate,
                    s.onsets, s.hits, static_cast<double>(s.hits) / static_cast<double>(s.onsets),
                    s.onsets - s.matched);
        // Every stroke must be matched, and spurious hits stay within 10%: 12 strokes allow at
        // most 13.
        EXPECT_EQ(s.matched, s.onsets);
        EXPECT_LE(static_cast<double>(s.hits), 1.1 * static_cast<double>(s.onsets));
    }
}
