/*
 * Property tests for generateProposal. randomInputs draws melodies, settings and drum loops from a
 * fixed-seed std::mt19937, so every run sees the same cases. The first test checks determinism and
 * that each source note comes back exactly once with pitch, channel and flag kept, locked notes
 * untouched and changed notes in range. slowProposal recomputes the same proposal by exhaustive
 * scans over targets, hits and later notes. The other two tests compare it with generateProposal
 * through sameNote, which requires start and length to match to the last bit, on random inputs and
 * on one large steady melody.
 */
#include "Generator.hpp"
#include "support/PhraseFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>

using namespace beatloom;
using namespace beatloom::testkit;

namespace {

// One tick as a fraction of the unit that starts and lengths use. It is the tolerance that groups
// near-equal onsets, the minimum length, and the margin kept below the 256 end.
constexpr double kTick = 1.0 / 960.0;

// One random case. proposal is drawn in 1..3 by randomInputs, while locks in settings hold ids of
// melody notes.
struct Inputs {
    Phrase melody;
    JobSettings settings;
    DrumLoop drums;
    int proposal = 1;
};

// rng() % 1000001 picks one of 1000001 evenly spaced points, both ends included, so lo and hi
// themselves can occur; for example lo 0, hi 250 and a draw of 500000 give 125.
double uniform(std::mt19937& rng, double lo, double hi)
{
    return lo + (hi - lo) * (static_cast<double>(rng() % 1000001) / 1000000.0);
}

Inputs randomInputs(std::mt19937& rng)
{
    Inputs in;
    // n runs from 0 to 47, so empty melodies are part of the mix.
    const size_t n = rng() % 48;
    std::vector<uint32_t> ids(n);
    // The ids are n consecutive values from a random base and are therefore unique; the shuffle
    // makes id order differ from start order, which the id tie-break in the final sort needs.
    std::iota(ids.begin(), ids.end(), static_cast<uint32_t>(rng() % 100));
    std::shuffle(ids.begin(), ids.end(), rng);
    double previous = uniform(rng, 0.0, 250.0);
    for (size_t i = 0; i < n; ++i) {
        double start = 0.0;
        // Cases 0, 1 and 2 each come one time in five and the default two times in five. Case 0
        // steps 0 to 0.0012 past the previous start, so neighbours fall on both sides of kTick
        // (about 0.00104).
        switch (rng() % 5) {
        case 0: start = previous + (rng() % 4) * 0.0004; break;    // clusters around 1/960
        case 1: start = uniform(rng, 255.99, 255.9999); break;      // the end of the phrase
        case 2: start = std::floor(uniform(rng, 0.0, 64.0)) * 0.25; break; // on a grid
        default: start = uniform(rng, 0.0, 255.999); break;
        }
        // Starts stay strictly below 256, which the later length cap needs to stay positive.
        start = std::min(start, 255.9999);
        previous = start;
        // The length is at least kTick and is cut so the note ends by 256; start 250 with a draw
        // of 20 gives 6.
        const double length = std::min(uniform(rng, kTick, 20.0), 256.0 - start);
        in.melody.notes.push_back(note(start, length, 60 + static_cast<int32_t>(rng() % 4),
                                       1 + static_cast<int32_t>(rng() % 127), ids[i],
                                       static_cast<int32_t>(rng() % 2), rng() % 2));
        // About one note in five is locked.
        if (rng() % 5 == 0)
            in.settings.locks.insert(ids[i]);
    }
    in.melody.tempo = 90.0;
    auto& v = in.settings.values;
    // Start from the defaults so settings not drawn here keep valid values.
    v = defaultJobSettings().values;
    // 0.49, 0.5, 1.49 and 1.5 sit on each side of the mode thresholds < 0.5 and < 1.5 that
    // slowProposal uses.
    const float modes[] = {0.0f, 1.0f, 2.0f, 0.49f, 0.5f, 1.49f, 1.5f};
    v[kParamMode] = modes[rng() % 7];
    v[kParamBars] = static_cast<float>(rng() % 5);
    v[kParamStrength] = static_cast<float>(uniform(rng, 0, 100));
    // Accent is exactly zero in a quarter of the cases, which leaves velocities unchanged.
    v[kParamAccent] = rng() % 4 == 0 ? 0.0f : static_cast<float>(uniform(rng, 0, 100));
    v[kParamHumanize] = static_cast<float>(uniform(rng, 0, 20));
    v[kParamLength] = static_cast<float>(uniform(rng, 25, 175));
    // Preserve 100 makes keep zero in slowProposal, so no note may move; 0 and 65 are also fixed
    // choices next to a free draw.
    const float preserves[] = {0.0f, 100.0f, 65.0f, static_cast<float>(uniform(rng, 0, 100))};
    v[kParamPreserve] = preserves[rng() % 4];
    // Max shift 0..3 gives a window M of 0.125, 0.25, 0.5 or 1 in slowProposal.
    v[kParamMaxShift] = static_cast<float>(rng() % 4);
    v[kParamGate] = static_cast<float>(rng() % 2);
    v[kParamSeed] = static_cast<float>(rng() % 10000);
    v[kParamTempo] = static_cast<float>(uniform(rng, 30, 240));
    v[kParamOffset] = static_cast<float>(uniform(rng, -4, 4));

    const double seconds = uniform(rng, 0.25, 20.0);
    in.drums.audio = silentAudio(seconds);
    // One loop in six has no hits. The others get 1 to 40 hits with times inside the audio length,
    // strength in 0..1 and a third field in 0..2.
    const size_t hits = rng() % 6 == 0 ? 0 : 1 + rng() % 40;
    for (size_t i = 0; i < hits; ++i)
        in.drums.hits.push_back({uniform(rng, 0.0, seconds), static_cast<float>(uniform(rng, 0, 1)),
                                 static_cast<uint32_t>(rng() % 3)});
    in.proposal = 1 + static_cast<int>(rng() % 3);
    return in;
}

bool sameNote(const Note& a, const Note& b)
{
    // start and length are compared by bytes, not with ==, so 0.0 against -0.0 or any last-bit
    // difference counts as a mismatch.
    return std::memcmp(&a.start, &b.start, sizeof a.start) == 0 &&
           std::memcmp(&a.length, &b.length, sizeof a.length) == 0 && a.pitch == b.pitch &&
           a.velocity == b.velocity && a.channel == b.channel && a.id == b.id && a.flag == b.flag;
}

// The proposal computed the slow way: every target of every loop copy for each
// onset, every hit for the syncopation clearance and for the gate, every later
// note for the trim.
Phrase slowProposal(const Phrase& source, const JobSettings& settings, int proposal, const DrumLoop& loop)
{
    const auto& v = settings.values;
    Phrase result = source;
    // The tempo setting is always copied, including on the early return below.
    result.tempo = v[kParamTempo];
    // Without a valid proposal, audio or hits the notes come back unchanged and in input order;
    // the first test relies on this in its !real branch.
    if (proposal < 1 || proposal > 3 || !loop.audio || loop.hits.empty())
        return result;
    const double tempo = v[kParamTempo];
    const int bars = static_cast<int>(v[kParamBars]);
    const double L = loopLengthBeats(loop.audio.get(), bars, tempo);
    // M = 0.125 * 2^maxShift is the largest distance a target may lie from an onset and the bound
    // on a shift; maxShift 2 gives 0.5.
    const double M = std::ldexp(0.125, static_cast<int>(v[kParamMaxShift]));
    const double X = proposal - 1;
    const double keep = 1.0 - static_cast<double>(v[kParamPreserve]) * 0.01;
    // The pull is the fraction of the way to the target that a group moves. Proposal 2 (X = 1),
    // strength 50 and preserve 0 give 0.725 * 0.5 * 1 = 0.3625.
    const double pull = (0.275 * X + 0.45) * (static_cast<double>(v[kParamStrength]) * 0.01) * keep;
    // For pull 0.3625: 0.6375 * 0.35 + 0.65 = 0.873125, which scales the gate limit.
    const double gateFactor = (1.0 - pull) * 0.35 + 0.65;
    // 0.5, 0.75 and 1.0 for proposals 1, 2 and 3.
    const double accentFactor = X * 0.25 + 0.5;
    // Adding 7919 per proposal gives each proposal its own hash seed for the same seed setting.
    const uint32_t seedTerm = static_cast<uint32_t>(static_cast<int64_t>(v[kParamSeed])) + 7919u * proposal;
    const std::vector<DrumHit> hits = foldHitsIntoLoop(loop, tempo, bars, v[kParamOffset]);
    // The first test expects generateProposal to fail in this same case, with an empty fold from a
    // loop that had hits.
    if (hits.empty())
        throw std::runtime_error("no hits");

    // Each target pairs a time in [0, L) with a strength that weights its score.
    std::vector<std::pair<double, float>> targets;
    const float mode = v[kParamMode];
    for (size_t i = 0; i < hits.size(); ++i) {
        const double t = hits[i].time;
        if (mode < 0.5f) {
            targets.push_back({t, hits[i].strength});
        } else if (mode < 1.5f) {
            // The last hit's gap wraps to the first hit of the next loop copy. With L 8 and hits
            // at 1 and 7 the gap is 2, the midpoint is 8, and fmod maps it to 0.
            const double next = i + 1 < hits.size() ? hits[i + 1].time : hits[0].time + L;
            const double gap = next - t;
            if (gap >= 0.2)
                targets.push_back({std::fmod(t + gap * 0.5, L), static_cast<float>(hits[i].strength * 0.6 + 0.4)});
        } else {
            for (const double d : {-0.25, 0.25}) {
                // Adding L before fmod keeps e non-negative. With t 0.1, d -0.25 and L 8 it gives
                // 7.85.
                const double e = std::fmod((d + t) + L, L);
                double o = L;
                for (const DrumHit& h : hits)
                    o = std::min(o, std::min(std::fabs(e - h.time), L - std::fabs(e - h.time)));
                if (o > 0.08)
                    targets.push_back({e, hits[i].strength});
            }
        }
    }
    // If the mode yields no targets, such as every gap below 0.2, the raw hits serve instead.
    if (targets.empty())
        for (const DrumHit& h : hits)
            targets.push_back({h.time, h.strength});

    const size_t n = source.notes.size();
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    // A stable sort keeps equal starts in index order, which fixes group membership and the lo/hi
    // neighbours.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return source.notes[a].start < source.notes[b].start; });
    auto isLocked = [&](uint32_t id) { return settings.locks.count(id) != 0; };
    for (size_t b = 0; b < n;) {
        const double u = source.notes[order[b]].start;
        size_t e = b + 1;
        // Group members are measured against the group's first start u, not chained one to the
        // next, so a group never spans kTick or more.
        while (e < n && std::fabs(source.notes[order[e]].start - u) < kTick)
            ++e;
        bool groupLocked = false;
        for (size_t k = b; k < e; ++k)
            groupLocked = groupLocked || isLocked(source.notes[order[k]].id);
        // The hash depends only on position and seed term, so equal inputs give equal results.
        const uint32_t h = positionHash(u, seedTerm);
        double targetTime = u;
        float targetStrength = 0.5f;
        double best = 1e30;
        const double c0 = std::floor(u / L);
        // Targets are tried in three loop copies around u so that targets across a loop seam are
        // reachable; times below zero are skipped.
        for (double c = c0 - 1; c <= c0 + 1; c += 1) {
            for (const auto& t : targets) {
                const double G = t.first + c * L;
                if (G < 0)
                    continue;
                const double K = std::fabs(G - u);
                // The 1e-8 slack admits targets lying exactly M away despite rounding.
                if (K > M + 1e-8)
                    continue;
                const double J = proposal == 3 ? (positionHash(G, h) & 0xFFFF) / 65535.0 * M * 0.08 : 0.0;
                // Score is distance minus a strength bonus, plus a hash term up to 0.08 * M on
                // proposal 3. The strict < keeps the first of equal scores, so the order of copies
                // and targets decides ties.
                const double score = (K - t.second * M * 0.12) + J;
                if (score < best) {
                    best = score;
                    targetTime = G;
                    targetStrength = t.second;
                }
            }
        }
        double shift = 0.0;
        if (!groupLocked) {
            const double r = ((h >> 8) & 0xFFFF) / 65535.0 * 2 - 1;
            // r lies in [-1, 1]. Humanize 10, r 0.5, tempo 120 and keep 1 give 10 * 0.5 * 0.001 *
            // 2 = 0.01.
            const double jitter = v[kParamHumanize] * r * 0.001 * tempo / 60.0 * keep;
            // The shift is clamped to ±M after the jitter is added.
            shift = std::max(std::min((targetTime - u) * pull + jitter, M), -M);
        }
        // Bounds lie halfway to the neighbouring groups, moved one tick inward, so groups cannot
        // cross or touch. A previous start of 1.0 and u of 2.0 give lo = 1.5 + kTick.
        const double lo = b == 0 ? 0.0 : (source.notes[order[b - 1]].start + u) * 0.5 + kTick;
        const double hi = e == n ? 256.0 - kTick : (source.notes[order[e]].start + u) * 0.5 - kTick;
        for (size_t k = b; k < e; ++k) {
            const Note& from = source.notes[order[k]];
            if (isLocked(from.id) || keep <= 0.0)
                continue;
            Note& to = result.notes[order[k]];
            // Clamp to [lo, hi] first, then below 256 - kTick.
            to.start = std::min(std::max(std::min(from.start + shift, hi), lo), 256.0 - kTick);
            // The length moves toward length * Length% by the keep fraction; length 1, Length 50
            // and keep 1 give 0.5.
            double length = ((from.length * v[kParamLength]) * 0.01 - from.length) * keep + from.length;
            if (v[kParamGate] > 0.5f) {
                // 1e30 means no later hit yet, and the < 1e20 test below tells whether one was
                // found.
                double P = 1e30;
                const double c1 = std::floor(to.start / L);
                for (double c = c1 - 1; c <= c1 + 1; c += 1)
                    for (const DrumHit& hit : hits)
                        if (hit.time + c * L > to.start + 0.08)
                            P = std::min(P, hit.time + c * L);
                if (P < 1e20)
                    length = std::min(length, std::max(P - to.start, 0.08) * gateFactor);
            }
            // The final length lies in [kTick, min(16, 256 - start)].
            to.length = std::max(std::min(length, std::min(16.0, 256.0 - to.start)), kTick);
            // Target velocity is 65..115 for strength 0..1. Strength 1, velocity 75, accent 50,
            // keep 1 and factor 1 give a = 40 * 50 = 2000 and velocity 75 + 20 = 95.
            const float tv = targetStrength * 50.0f + 65.0f;
            const float a = (tv - static_cast<float>(from.velocity)) * v[kParamAccent];
            const double vel = from.velocity + a * 0.01 * keep * accentFactor;
            to.velocity = static_cast<int32_t>(std::round(std::max(std::min(vel, 127.0), 1.0)));
        }
        b = e;
    }
    // Sort by start, then id; the first test asserts this same order.
    std::stable_sort(result.notes.begin(), result.notes.end(), [](const Note& a, const Note& b) {
        return a.start < b.start || (a.start == b.start && a.id < b.id);
    });
    // With keep zero no note moved, so no trim is applied.
    if (keep > 0.0) {
        for (size_t i = 0; i < n; ++i) {
            Note& w = result.notes[i];
            if (isLocked(w.id))
                continue;
            const double end = w.start + w.length;
            // Only notes starting before w ends are scanned. The first later note of the same
            // pitch and channel that starts more than one tick after w cuts it, and that note may
            // itself be locked.
            for (size_t j = i + 1; j < n && result.notes[j].start < end; ++j) {
                const Note& x = result.notes[j];
                if (x.pitch == w.pitch && x.channel == w.channel && x.start - w.start > kTick) {
                    w.length = x.start - w.start;
                    break;
                }
            }
        }
    }
    return result;
}

} // namespace

// 3000 rounds of random inputs, each checked against invariants rather than expected values.
TEST(GeneratorProperties, InvariantsHoldForRandomInputs)
{
    std::mt19937 rng(0xBEA7100Du);
    int generated = 0;
    for (int round = 0; round < 3000; ++round) {
        const Inputs in = randomInputs(rng);
        Phrase result;
        try {
            result = generateProposal(in.melody, generationSettingsOf(in.settings), in.proposal, in.drums);
        } catch (const std::runtime_error& e) {
            // A failure is accepted only with this exact message, only when the fold really is
            // empty, and only when the loop itself had hits.
            EXPECT_STREQ(e.what(), "No hay golpes dentro del loop elegido. Revisa COMPASES y DESFASE.");
            const auto& v = in.settings.values;
            EXPECT_TRUE(foldHitsIntoLoop(in.drums, v[kParamTempo], static_cast<int>(v[kParamBars]), v[kParamOffset])
                            .empty());
            EXPECT_FALSE(in.drums.hits.empty());
            continue;
        }
        // Without hits no proposal is made and the input must come back as it was.
        const bool real = !in.drums.hits.empty();
        generated += real ? 1 : 0;

        // Equal inputs, identical results.
        const Phrase again = generateProposal(in.melody, generationSettingsOf(in.settings), in.proposal, in.drums);
        // Two runs on equal inputs must give identical notes in the same order.
        ASSERT_EQ(again.notes.size(), result.notes.size());
        for (size_t i = 0; i < result.notes.size(); ++i)
            ASSERT_TRUE(sameNote(again.notes[i], result.notes[i])) << "round " << round;

        // Together with the id checks below this proves that each source note appears exactly
        // once.
        ASSERT_EQ(result.notes.size(), in.melody.notes.size()) << "round " << round;
        std::map<uint32_t, Note> sourceById;
        for (const Note& n : in.melody.notes)
            sourceById[n.id] = n;
        std::map<uint32_t, int> seen;
        for (size_t i = 0; i < result.notes.size(); ++i) {
            const Note& n = result.notes[i];
            ASSERT_EQ(sourceById.count(n.id), 1u) << "round " << round;
            ASSERT_EQ(++seen[n.id], 1) << "round " << round;
            const Note& from = sourceById[n.id];
            EXPECT_EQ(n.pitch, from.pitch);
            EXPECT_EQ(n.channel, from.channel);
            EXPECT_EQ(n.flag, from.flag);
            if (in.settings.locks.count(n.id)) {
                EXPECT_TRUE(sameNote(n, from)) << "locked note changed, round " << round;
            }
            // Range checks apply only to changed notes, because unchanged source notes may be
            // longer than 16 (lengths are drawn up to 20).
            const bool changed = n.start != from.start || n.length != from.length || n.velocity != from.velocity;
            if (changed) {
                EXPECT_GE(n.start, 0.0) << "round " << round;
                EXPECT_LE(n.start, 256.0 - kTick) << "round " << round;
                EXPECT_GE(n.length, kTick) << "round " << round;
                EXPECT_LE(n.length, 16.0) << "round " << round;
                EXPECT_LE(n.start + n.length, 256.0) << "round " << round;
                EXPECT_GE(n.velocity, 1);
                EXPECT_LE(n.velocity, 127);
            }
            // Sorted order is checked only when hits exist, because otherwise the input order is
            // kept.
            if (real && i > 0) {
                const Note& p = result.notes[i - 1];
                EXPECT_TRUE(p.start < n.start || (p.start == n.start && p.id < n.id)) << "round " << round;
            }
        }
        if (!real) {
            for (size_t i = 0; i < result.notes.size(); ++i)
                EXPECT_TRUE(sameNote(result.notes[i], in.melody.notes[i])) << "round " << round;
        }
    }
    // More than half the rounds must give a real proposal, so that the invariants are not met
    // mostly by skipping.
    EXPECT_GT(generated, 1500);
}

TEST(GeneratorProperties, IndexedSearchesMatchTheFullScan)
{
    // A fixed seed makes any failing round reproducible by its number.
    std::mt19937 rng(20261215u);
    for (int round = 0; round < 3000; ++round) {
        Inputs in = randomInputs(rng);
        // Every third round replaces the hits with hits at multiples of 0.0625 and strengths of 0,
        // 0.5 or 1.
        if (round % 3 == 0) {
            // Hits on a grid make equal scores and exact gate boundaries common.
            in.drums.hits.clear();
            // The grid covers the loop audio's duration in seconds.
            const double seconds = static_cast<double>(in.drums.audio->frameCount()) / in.drums.audio->sampleRate;
            for (double t = 0.0; t < seconds; t += 0.0625 * (1 + rng() % 4))
                in.drums.hits.push_back({t, static_cast<float>((rng() % 3) * 0.5), 0});
        }
        Phrase fast;
        Phrase slow;
        bool fastThrew = false;
        bool slowThrew = false;
        try {
            fast = generateProposal(in.melody, generationSettingsOf(in.settings), in.proposal, in.drums);
        } catch (const std::runtime_error&) {
            fastThrew = true;
        }
        try {
            slow = slowProposal(in.melody, in.settings, in.proposal, in.drums);
        } catch (const std::runtime_error&) {
            slowThrew = true;
        }
        // Both must throw or neither; when both throw, both phrases stay empty, so the comparison
        // below still holds.
        ASSERT_EQ(fastThrew, slowThrew) << "round " << round;
        ASSERT_EQ(fast.notes.size(), slow.notes.size());
        for (size_t i = 0; i < fast.notes.size(); ++i)
            ASSERT_TRUE(sameNote(fast.notes[i], slow.notes[i])) << "round " << round << " note " << i;
    }
}

TEST(GeneratorProperties, LargeMelodyMatchesTheFullScan)
{
    // One large melody and loop from the fixtures, run through every mode and every proposal.
    const Phrase melody = steadyMelody(2048, 256.0, 5);
    const DrumLoop drums = steadyDrums(512, 32.0, 6);
    for (const float mode : {0.0f, 1.0f, 2.0f}) {
        JobSettings s = defaultJobSettings();
        s.values[kParamMode] = mode;
        // Max shift 3 gives M = 1, the widest window, so each onset weighs the most targets.
        s.values[kParamMaxShift] = 3.0f;
        for (int proposal = 1; proposal <= 3; ++proposal) {
            const Phrase fast = generateProposal(melody, generationSettingsOf(s), proposal, drums);
            const Phrase slow = slowProposal(melody, s, proposal, drums);
            ASSERT_EQ(fast.notes.size(), slow.notes.size());
            for (size_t i = 0; i < fast.notes.size(); ++i)
                ASSERT_TRUE(sameNote(fast.notes[i], slow.notes[i])) << "mode " << mode << " note " << i;
        }
    }
}
