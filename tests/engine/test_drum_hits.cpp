/*
 * Checks detectDrumHits, which finds drum strokes in interleaved stereo audio. It reports each as
 * a hit whose time is the start of an analysis hop (240 frames, 5 ms, at 48 kHz), with a strength
 * of at most 1 and a kind of 0, 1 or 2 for the low, mid or high band. Loops come either from the
 * test kit's drum synth, some written to WAV files and read back, or from burstLoop, which fills
 * single hops with a constant, a 1 kHz or a 10 kHz signal. The steps behind detection are also
 * called directly: mergeHit groups nearby candidates, hitKind chooses a band and onsetThreshold
 * applies the sensitivity.
 */
#include "DrumHits.hpp"
#include "WavReader.hpp"

#include "support/DrumSynth.hpp"
#include "support/SubnormalWatch.hpp"
#include "support/WavWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <unistd.h>

using namespace beatloom;
using namespace beatloom::testkit;

namespace {

// Expected messages are compared exactly with what detectDrumHits throws.
const std::string kBadDuration = "Usa un loop de drums entre 0.25 y 60 segundos.";
const std::string kTooShort = "Loop demasiado corto.";
const std::string kSilent = "No se detectan golpes en el WAV. Usa drums sin melodias.";
const std::string kNoHits = "No hay golpes claros. Aumenta DETECCION o usa un loop mas seco.";

// The sensitivity used wherever a test does not vary it.
constexpr float kDefaultSensitivity = 55.0f;

std::string detectError(const ensemble::Audio& audio, float sensitivity = kDefaultSensitivity)
{
    try {
        detectDrumHits(audio, sensitivity);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// The no-clear-hits error counts as zero hits; any other error also returns zero but fails the
// expectation.
size_t hitCount(const ensemble::Audio& audio, float sensitivity)
{
    try {
        return detectDrumHits(audio, sensitivity).size();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), kNoHits);
        return 0;
    }
}

ensemble::Audio silence(uint32_t rate, size_t frames)
{
    ensemble::Audio audio;
    audio.sampleRate = rate;
    // Two samples per frame, left then right.
    audio.samples.assign(2 * frames, 0.0f);
    return audio;
}

// Shapes of one-hop bursts, each landing mainly in one band.
enum class Shape { Dc, Sine1k, Sine10k };

struct Burst {
    size_t hop;
    float amplitude;
    Shape shape = Shape::Dc;
};

// Half a second of silence at 48 kHz (5 ms hops of 240 frames) with bursts
// that fill exactly their hop.
constexpr uint32_t kBurstRate = 48000;

// Each burst fills hop b.hop exactly, on both channels, and a sine starts at phase 0 within its
// hop. A later burst on the same hop overwrites an earlier one.
ensemble::Audio burstLoop(const std::vector<Burst>& bursts, size_t frames = kBurstRate / 2)
{
    ensemble::Audio audio = silence(kBurstRate, frames);
    const size_t hop = hopFrames(kBurstRate);
    const double pi = 3.14159265358979323846;
    for (const Burst& b : bursts)
        for (size_t i = 0; i < hop; ++i) {
            const double t = static_cast<double>(i) / kBurstRate;
            const double wave = b.shape == Shape::Dc ? 1.0 : std::sin(2.0 * pi * (b.shape == Shape::Sine1k ? 1000.0 : 10000.0) * t);
            const size_t f = b.hop * hop + i;
            audio.samples[2 * f] = audio.samples[2 * f + 1] = static_cast<float>(b.amplitude * wave);
        }
    return audio;
}

std::vector<size_t> hitHops(const std::vector<DrumHit>& hits, uint32_t rate)
{
    std::vector<size_t> hops;
    for (const DrumHit& h : hits) {
        const size_t j = nearestHop(h.time, rate);
        // A hit must be reported at the exact start of a hop, so nearestHop recovers its index.
        EXPECT_EQ(h.time, hopTime(j, rate)) << "a hit time is not the start of a hop";
        hops.push_back(j);
    }
    return hops;
}

std::string tempPath(const std::string& name)
{
    // The process id keeps concurrent runs from sharing a file.
    return ::testing::TempDir() + "beatloom_hits_" + std::to_string(::getpid()) + "_" + name;
}

} // namespace

TEST(DrumHits, FindsEveryStrokeOfABeatAtItsHopAndBand)
{
    // Each rate goes through a different file format and back through the reader.
    struct Case {
        uint32_t rate;
        testkit::Format format;
    };
    testkit::Format stereo24;
    stereo24.channels = 2;
    stereo24.bits = 24;
    testkit::Format monoFloat;
    monoFloat.tag = testkit::kFloat;
    monoFloat.channels = 1;
    monoFloat.bits = 32;
    testkit::Format stereo16;
    stereo16.channels = 2;
    stereo16.bits = 16;
    // Each rate is paired with its own format: 24-bit stereo, 32-bit float mono and 16-bit stereo.
    const Case cases[] = {{44100, stereo24}, {48000, monoFloat}, {96000, stereo16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz");
        const std::vector<Stroke> strokes = rockBeat(c.rate, 3, 120.0);
        const std::string path = tempPath("beat_" + std::to_string(c.rate) + ".wav");
        ASSERT_TRUE(testkit::writeFile(path, testkit::audioToWav(synthLoop(c.rate, 6.5, strokes), c.format)));
        const ensemble::Audio audio = readWavFile(path);
        std::remove(path.c_str());

        // Times are compared exactly, so every stroke of this beat must sit at a time the detector
        // reports, and kind must equal the stroke's drum number.
        const std::vector<DrumHit> hits = detectDrumHits(audio, kDefaultSensitivity);
        ASSERT_EQ(hits.size(), strokes.size());
        for (size_t k = 0; k < hits.size(); ++k) {
            SCOPED_TRACE("stroke " + std::to_string(k));
            EXPECT_EQ(hits[k].time, strokes[k].time);
            EXPECT_EQ(hits[k].kind, static_cast<uint32_t>(strokes[k].drum));
            EXPECT_GT(hits[k].strength, 0.0f);
            EXPECT_LE(hits[k].strength, 1.0f);
        }
    }
}

TEST(DrumHits, FindsStrokesOffTheHopGridInTheirHopOrTheNext)
{
    const uint32_t rate = 44100;
    const size_t hop = hopFrames(rate);
    std::vector<Stroke> strokes = rockBeat(rate, 2, 97.0);
    // k % 7 gives offsets of (0.2 + 0.13 × 0..6) × 5 ms, from 1 ms for k % 7 = 0 up to 4.9 ms for
    // k % 7 = 6.
    for (size_t k = 0; k < strokes.size(); ++k)
        strokes[k].time += (0.2 + 0.13 * static_cast<double>(k % 7)) * 0.005; // 1 to 4.9 ms late
    const std::vector<DrumHit> hits = detectDrumHits(synthLoop(rate, 6.0, strokes), kDefaultSensitivity);
    ASSERT_EQ(hits.size(), strokes.size());
    const std::vector<size_t> hops = hitHops(hits, rate);
    for (size_t k = 0; k < hits.size(); ++k) {
        SCOPED_TRACE("stroke " + std::to_string(k));
        const size_t onsetFrame = static_cast<size_t>(std::llround(strokes[k].time * rate));
        const size_t onsetHop = onsetFrame / hop;
        // A stroke may be reported in the hop where it begins or in the next one.
        EXPECT_GE(hops[k], onsetHop);
        EXPECT_LE(hops[k], onsetHop + 1);
        // A kick's first few milliseconds rise mostly in the mid band, so only a
        // stroke that fills most of its hop is sure to read as its own band.
        if (onsetFrame % hop < hop / 2) {
            EXPECT_EQ(hits[k].kind, static_cast<uint32_t>(strokes[k].drum));
        }
    }
}

TEST(DrumHits, FullStrengthLandsOnTheStrongestOnset)
{
    for (uint32_t rate : {44100u, 48000u, 96000u}) {
        SCOPED_TRACE(rate);
        const size_t accent = 12; // the kick on the second beat of bar two
        // The test expects stroke 12 alone to reach exactly 1, so strength is measured against the
        // strongest onset in the loop.
        std::vector<Stroke> strokes = rockBeat(rate, 2, 120.0, 0.35, {accent});
        const std::vector<DrumHit> hits = detectDrumHits(synthLoop(rate, 4.5, strokes), kDefaultSensitivity);
        ASSERT_EQ(hits.size(), strokes.size());
        for (size_t k = 0; k < hits.size(); ++k) {
            if (k == accent) {
                EXPECT_EQ(hits[k].strength, 1.0f);
            } else {
                EXPECT_LT(hits[k].strength, 1.0f) << "stroke " << k;
            }
            if (k > 0) {
                // Hits come out in strictly increasing time.
                EXPECT_GT(hits[k].time, hits[k - 1].time);
            }
        }
    }
}

TEST(DrumHits, HigherSensitivityNeverFindsFewerHits)
{
    // Kicks fading from loud to far below any threshold, each in silence, on top of a beat.
    const uint32_t rate = 48000;
    std::vector<Stroke> strokes = rockBeat(rate, 1, 120.0);
    for (int k = 0; k < 24; ++k) {
        Stroke ghost;
        // Ghost kicks come every 0.4 s from 2.5 s, snapped to a hop start, with gain 10^(−1 −
        // 0.08k). That is 0.1 for the first and about 0.0015 for the last at k = 23.
        ghost.time = hopTime(nearestHop(2.5 + 0.4 * k, rate), rate);
        ghost.gain = std::pow(10.0, -1.0 - 0.08 * k);
        strokes.push_back(ghost);
    }
    const ensemble::Audio audio = synthLoop(rate, 12.5, strokes);
    size_t previous = 0;
    // Sensitivity runs from 0 to 100 in steps of 5, and the count may never drop as it rises.
    for (int s = 0; s <= 100; s += 5) {
        const size_t count = hitCount(audio, static_cast<float>(s));
        EXPECT_GE(count, previous) << "sensitivity " << s;
        previous = count;
    }
    // The setting must matter: 100 finds more than 0, and even 0 finds at least 8 hits.
    EXPECT_GT(hitCount(audio, 100.0f), hitCount(audio, 0.0f));
    EXPECT_GE(hitCount(audio, 0.0f), 8u);
}

TEST(DrumHits, MergesHitsWithinFortyFiveMillisecondsOfTheGroupStart)
{
    // Hops are 5 ms at 48 kHz: 6 hops are 30 ms, 8 are 40 ms, 12 are 60 ms.
    // A rise counts against the last 30 ms, so a burst that is to win or to
    // stand after a louder one within that reach is made louder still.
    struct Case {
        const char* name;
        std::vector<Burst> bursts;
        std::vector<size_t> hops;
    };
    // At 48 kHz, 6 hops are 30 ms, inside the 45 ms window, so only one of the pair survives; 10
    // hops are 50 ms, beyond it. For bursts at 0, 30 and 60 ms, the third is 60 ms from the
    // group's first candidate, so it opens a new group even when the middle one won.
    const Case cases[] = {
        {"second of two 30 ms apart stronger", {{20, 0.003f}, {26, 0.2f}}, {26}},
        {"second of two 30 ms apart weaker", {{20, 0.2f}, {26, 0.05f}}, {20}},
        {"0, 30, 60 ms with a stronger middle", {{20, 0.003f}, {26, 0.2f}, {32, 0.6f}}, {26, 32}},
        {"0, 30, 60 ms with a weaker middle", {{20, 0.2f}, {26, 0.05f}, {32, 0.1f}}, {20, 32}},
        {"50 ms apart stay apart", {{20, 0.1f}, {30, 0.1f}}, {20, 30}},
        {"the very first hop", {{0, 0.1f}, {40, 0.05f}}, {0, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DrumHit> hits = detectDrumHits(burstLoop(c.bursts), kDefaultSensitivity);
        EXPECT_EQ(hitHops(hits, kBurstRate), c.hops);
    }
}

TEST(DrumHits, KeepsTheWinnersStrengthAndKindWhenMerging)
{
    // A weak constant burst at hop 20 and a strong 10 kHz burst 30 ms later merge into one hit. It
    // takes the later hop, the high-band kind 2 and full strength.
    const std::vector<DrumHit> hits =
        detectDrumHits(burstLoop({{20, 0.003f, Shape::Dc}, {26, 0.3f, Shape::Sine10k}}), kDefaultSensitivity);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].time, hopTime(26, kBurstRate));
    EXPECT_EQ(hits[0].strength, 1.0f);
    EXPECT_EQ(hits[0].kind, 2u);
}

TEST(DrumHits, MergeKeepsTheFirstOfEquals)
{
    std::vector<DrumHit> hits;
    // An anchor of -1 means no group is open; mergeHit sets it to the time of each group's first
    // hit.
    double anchor = -1.0;
    mergeHit(hits, anchor, {0.100, 0.5f, 0});
    // Equal strength 30 ms after the anchor: the earlier hit stays.
    mergeHit(hits, anchor, {0.130, 0.5f, 2});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].time, 0.100);
    EXPECT_EQ(hits[0].kind, 0u);
    // A stronger hit 40 ms after the anchor replaces the kept one.
    mergeHit(hits, anchor, {0.140, 0.7f, 1});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].time, 0.140);
    EXPECT_EQ(anchor, 0.100); // the group still counts from its first hit
    // 50 ms after the anchor is beyond the window, so this weaker hit opens a new group.
    mergeHit(hits, anchor, {0.150, 0.1f, 2});
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(anchor, 0.150);

    // Candidates at 0 (weak), 40 (strong) and 50 ms: the window runs from the
    // group's first candidate, so the hits at 40 and 50 ms both stay. (Bursts
    // 10 ms apart make one rise in the onset function, so this is shown here.)
    hits.clear();
    anchor = -1.0;
    for (const DrumHit& h : {DrumHit{0.0, 0.1f, 0}, DrumHit{0.040, 0.8f, 1}, DrumHit{0.050, 0.3f, 2}})
        mergeHit(hits, anchor, h);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].time, 0.040);
    EXPECT_EQ(hits[1].time, 0.050);
}

TEST(DrumHits, KindFollowsTheBandOfTheHopsRise)
{
    struct Case {
        Shape shape;
        uint32_t kind;
    };
    // Constant, 1 kHz and 10 kHz bursts land in the low, mid and high bands and give kinds 0, 1
    // and 2.
    for (const Case& c : {Case{Shape::Dc, 0}, Case{Shape::Sine1k, 1}, Case{Shape::Sine10k, 2}}) {
        SCOPED_TRACE(c.kind);
        const std::vector<DrumHit> hits = detectDrumHits(burstLoop({{30, 0.2f, c.shape}}), kDefaultSensitivity);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].kind, c.kind);
    }
    struct FluxCase {
        BandFlux flux;
        uint32_t kind;
    };
    // hitKind picks the band with the largest flux and breaks ties toward the lower band. Equal
    // low and high gives 0, equal mid and high gives 1, and all zero gives 0. A high flux above
    // both others, however small, gives 2.
    const FluxCase fluxCases[] = {
        {{1, 1, 1}, 0}, {{0, 0, 0}, 0}, {{1, 1, 0}, 0}, {{1, 0, 1}, 0}, {{0, 1, 1}, 1},
        {{0.5, 1, 0.9}, 1}, {{0, 0, 1e-9}, 2}, {{1, 2, 2.5}, 2}, {{3, 2, 2.5}, 0},
    };
    for (const FluxCase& c : fluxCases)
        EXPECT_EQ(hitKind(c.flux), c.kind) << c.flux.low << " " << c.flux.mid << " " << c.flux.high;
}

TEST(DrumHits, ThresholdFollowsSensitivity)
{
    struct Case {
        float sensitivity;
        double scale;
        double offset;
    };
    // The cases fit a threshold of scale × median + offset. Scale falls linearly from 1.5 at
    // sensitivity 0 to 0.5 at 100 (0.95 at 55). Offset falls geometrically from 4 to 0.5, so at 55
    // it is 4 × 0.125^0.55 ≈ 1.27456.
    const Case cases[] = {{100.0f, 0.5, 0.5}, {0.0f, 1.5, 4.0}, {55.0f, 0.95, 1.274560627319262}};
    for (const Case& c : cases)
        for (double median : {0.0, 0.5, 3.0})
            EXPECT_NEAR(onsetThreshold(median, c.sensitivity), c.scale * median + c.offset, 1e-12)
                << c.sensitivity << " " << median;
}

TEST(DrumHits, NeverReportsTheLastHop)
{
    // 24000 frames at 240 per hop give hops 0 to 99.
    const size_t frames = kBurstRate / 2; // exactly 100 hops
    const size_t lastHop = frames / hopFrames(kBurstRate) - 1;
    struct Case {
        const char* name;
        std::vector<Burst> bursts;
        std::vector<size_t> hops; // empty: no clear hit
    };
    // A burst in hop 99 is never a hit, but hop 98 can be. The click in hop 99 still counts when
    // strengths are scaled.
    const Case cases[] = {
        {"loud click in the last hop beside a hit", {{10, 0.05f}, {lastHop, 0.9f}}, {10}},
        {"the hop before the last counts", {{10, 0.05f}, {lastHop - 1, 0.9f}}, {10, lastHop - 1}},
        {"a click in the last hop alone", {{lastHop, 0.9f}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ensemble::Audio audio = burstLoop(c.bursts, frames);
        if (c.hops.empty()) {
            EXPECT_EQ(detectError(audio), kNoHits);
            continue;
        }
        const std::vector<DrumHit> hits = detectDrumHits(audio, kDefaultSensitivity);
        EXPECT_EQ(hitHops(hits, kBurstRate), c.hops);
        EXPECT_LT(hits[0].strength, 1.0f); // the click held the largest onset
    }
}

TEST(DrumHits, IgnoresFramesAfterTheLastWholeHop)
{
    // 239 extra frames, one short of a whole hop, hold a loud constant. They are never analysed,
    // so the loop reads as silent.
    ensemble::Audio audio = silence(kBurstRate, kBurstRate / 2 + 239);
    for (size_t f = kBurstRate / 2; f < audio.frameCount(); ++f)
        audio.samples[2 * f] = audio.samples[2 * f + 1] = 0.9f;
    EXPECT_EQ(detectError(audio), kSilent);
}

TEST(DrumHits, RefusesSilenceAndTreatsNonFiniteSamplesAsSilence)
{
    // One second at 44.1 kHz and exactly 60 s at 96 kHz pass the duration check and fail as
    // silent.
    EXPECT_EQ(detectError(silence(44100, 44100)), kSilent);
    EXPECT_EQ(detectError(silence(96000, 96000 * 60)), kSilent);

    // Non-finite samples count as zero: alone they are silence, beside a burst they change nothing.
    ensemble::Audio poisoned = silence(kBurstRate, kBurstRate / 2);
    // Index 100 is frame 50 left, 5001 is frame 2500 right, and 9000 is frame 4500 left.
    poisoned.samples[100] = std::numeric_limits<float>::quiet_NaN();
    poisoned.samples[5001] = std::numeric_limits<float>::infinity();
    poisoned.samples[9000] = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(detectError(poisoned), kSilent);

    ensemble::Audio withBurst = burstLoop({{50, 0.1f}});
    const std::vector<DrumHit> clean = detectDrumHits(withBurst, kDefaultSensitivity);
    withBurst.samples[100] = std::numeric_limits<float>::quiet_NaN();
    // Index 24007 is frame 12003 right, inside the burst's hop 50 (frames 12000 to 12239).
    withBurst.samples[50 * 240 * 2 + 7] = std::numeric_limits<float>::infinity();
    const std::vector<DrumHit> dirty = detectDrumHits(withBurst, kDefaultSensitivity);
    ASSERT_EQ(dirty.size(), clean.size());
    // The first hit keeps its time with the non-finite samples in place.
    EXPECT_EQ(dirty[0].time, clean[0].time);
}

TEST(DrumHits, NeverComputesOnSubnormalNumbers)
{
    // Strokes with digital silence between them: the band splits decay
    // through it. One loop also holds subnormal samples in its silence.
    struct Case {
        const char* name;
        uint32_t rate;
        bool subnormalSamples;
    };
    const Case cases[] = {{"48 kHz", 48000, false}, {"96 kHz", 96000, false}, {"subnormal samples", 48000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Stroke> strokes = rockBeat(c.rate, 2, 80.0);
        ensemble::Audio audio = synthLoop(c.rate, 6.5, strokes);
        // Exact zeros become five times the smallest subnormal float, so the silence itself is
        // subnormal.
        if (c.subnormalSamples)
            for (float& s : audio.samples)
                if (s == 0.0f)
                    s = std::numeric_limits<float>::denorm_min() * 5.0f;
        SubnormalWatch watch;
        const std::vector<DrumHit> hits = detectDrumHits(audio, kDefaultSensitivity);
        // Neither an underflow nor a subnormal operand may be reported, and every stroke must
        // still be found.
        EXPECT_FALSE(watch.underflowed());
        EXPECT_FALSE(watch.tookDenormal());
        EXPECT_EQ(hits.size(), strokes.size());
    }
}

TEST(DrumHits, RefusesLoopsOutsideAQuarterSecondToAMinute)
{
    // The reader takes 5512 frames at 22050 Hz as a quarter second; detection does not.
    testkit::Format mono16;
    mono16.channels = 1;
    mono16.rate = 22050;
    std::vector<double> samples(5512, 0.0);
    for (size_t i = 1000; i < 1100; ++i)
        samples[i] = 0.5;
    const ensemble::Audio quarter = parseWavBytes(testkit::simpleWav(mono16, samples));
    ASSERT_EQ(quarter.frameCount(), 5512u);
    // 5512 frames at 22050 Hz are 0.24998 s, just under a quarter second.
    EXPECT_EQ(detectError(quarter), kBadDuration);

    ensemble::Audio longer = quarter;
    // 5513 frames (0.25002 s) pass, and the burst at frames 1000 to 1099 yields a hit.
    longer.samples.resize(2 * 5513, 0.0f);
    EXPECT_EQ(detectError(longer), "");

    // At 16 kHz, one frame over 60 s is refused, exactly 60 s goes on to the silence check, and
    // 3999 frames (0.2499 s) or no frames are refused.
    EXPECT_EQ(detectError(silence(16000, 16000 * 60 + 1)), kBadDuration);
    EXPECT_EQ(detectError(silence(16000, 16000 * 60)), kSilent);
    EXPECT_EQ(detectError(silence(16000, 3999)), kBadDuration);
    EXPECT_EQ(detectError(silence(16000, 0)), kBadDuration);
}

TEST(DrumHits, NeedsThreeWholeHops)
{
    // Only a very low rate makes a quarter second shorter than three hops of one frame.
    ensemble::Audio tiny;
    // At 8 Hz a quarter second is two frames, and each hop is a single frame.
    tiny.sampleRate = 8;
    tiny.samples = {0.5f, 0.5f, 0.0f, 0.0f};
    // Two frames pass the duration check but fail for having fewer than three hops. Three frames
    // succeed, with a hit at the very first hop, time 0.
    EXPECT_EQ(detectError(tiny), kTooShort);
    tiny.samples = {0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(detectError(tiny), "");
    EXPECT_EQ(detectDrumHits(tiny, kDefaultSensitivity)[0].time, 0.0);
}
