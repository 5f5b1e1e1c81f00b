// The guide synth against its behaviour: voice choice and stealing, note-off matching,
// rate changes, envelopes, timbres and harmonic cutoffs, and a direct evaluation of
// the synth's formulas (three sin() calls per voice) over whole note lives.
#include "GuideSynth.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace beatloom;

namespace {

// The synth written the slow, obvious way: three sin() calls per voice and sample.
// The real synth must stay within kTolerance of it over whole note lives.
class DirectSynth {
public:
    struct Voice {
        bool active = false;
        bool released = false;
        int32_t pitch = 0;
        int32_t channel = 0;
        uint32_t serial = 0;
        double phase = 0.0;
        double phaseInc = 0.0;
        float level = 0.0f;
        float velocity = 0.0f;
    };

    void setSampleRate(double r)
    {
        sampleRate = r;
        decayCoef = static_cast<float>(std::exp(-1.0 / (1.8 * r)));
        releaseCoef = static_cast<float>(std::exp(-1.0 / (0.045 * r)));
        for (Voice& v : voices)
            v.active = false;
    }

    void noteOn(int32_t pitch, int32_t velocity, int32_t channel)
    {
        int chosen = -1;
        for (int i = 0; i < 64 && chosen < 0; ++i)
            if (!voices[i].active)
                chosen = i;
        if (chosen < 0) {
            chosen = 0;
            for (int i = 0; i < 64; ++i)
                if (voices[i].level < voices[chosen].level)
                    chosen = i;
        }
        Voice& v = voices[chosen];
        v.active = true;
        v.released = false;
        v.pitch = pitch;
        v.channel = channel;
        v.phase = 0.0;
        v.level = 1.0f;
        v.velocity = static_cast<float>(velocity) / 127.0f;
        serialCounter += 1;
        v.serial = serialCounter;
        v.phaseInc = std::pow(2.0, (pitch - 69) / 12.0) * 2764.601535159018 / sampleRate;
    }

    void noteOff(int32_t pitch, int32_t channel)
    {
        Voice* best = nullptr;
        for (Voice& v : voices)
            if (v.active && !v.released && v.pitch == pitch && v.channel == channel)
                if (!best || v.serial < best->serial)
                    best = &v;
        if (best)
            best->released = true;
    }

    void releaseAll()
    {
        for (Voice& v : voices)
            v.released = true;
    }

    void silenceAll()
    {
        for (Voice& v : voices)
            v.active = false;
    }

    float render(int32_t sound)
    {
        float sum = 0.0f;
        for (Voice& v : voices) {
            if (!v.active)
                continue;
            float s = static_cast<float>(std::sin(v.phase));
            if (sound != 2) {
                if (2.0 * v.phaseInc < 2.8)
                    s = static_cast<float>(s + std::sin(2.0 * v.phase) * static_cast<double>(0.28f));
                if (3.0 * v.phaseInc < 2.8)
                    s = static_cast<float>(s + std::sin(3.0 * v.phase) * static_cast<double>(0.12f));
            }
            s = s * v.level * v.velocity * 0.14f;
            v.phase = v.phase + v.phaseInc;
            if (v.phase > 6.283185307179586)
                v.phase -= 6.283185307179586;
            const float c = decayCoef;
            const float factor = v.released ? releaseCoef : (sound == 1 ? c * c * c : c);
            sum = sum + s;
            v.level = v.level * factor;
            if (static_cast<double>(v.level) < 3e-5)
                v.active = false;
        }
        return sum / (std::fabs(sum) * 0.25f + 1.0f);
    }

    Voice voices[64];
    double sampleRate = 48000.0;
    float decayCoef = 0.99995f;
    float releaseCoef = 0.998f;
    uint32_t serialCounter = 0;
};

constexpr double kTolerance = 1e-6;

// A guide synth already set up for a rate, the way activation leaves it.
GuideSynth synthAt(double rate)
{
    GuideSynth synth;
    synth.setSampleRate(rate);
    return synth;
}

std::vector<float> renderSamples(GuideSynth& synth, int count, int32_t sound)
{
    std::vector<float> out(count);
    for (float& x : out)
        x = synth.renderGuideVoices(sound);
    return out;
}

// Amplitude of the component at `radiansPerSample` in a Hann-windowed signal.
double amplitudeAt(const std::vector<double>& x, double radiansPerSample)
{
    std::complex<double> acc = 0.0;
    double windowSum = 0.0;
    const double n = static_cast<double>(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / n);
        acc += w * x[i] * std::polar(1.0, -radiansPerSample * static_cast<double>(i));
        windowSum += w;
    }
    return 2.0 * std::abs(acc) / windowSum;
}

// One voice's signal before the soft clip, undone exactly from the output.
std::vector<double> unclippedVoice(int32_t pitch, double rate, int32_t sound, int count)
{
    GuideSynth synth = synthAt(rate);
    synth.noteOn(pitch, 127, 0);
    std::vector<double> x;
    for (float y : renderSamples(synth, count, sound))
        x.push_back(y / (1.0 - std::fabs(static_cast<double>(y)) * 0.25));
    return x;
}

// Samples until the voice at `index` stops sounding, at most `limit`.
int64_t samplesUntilSilent(GuideSynth& synth, int index, int32_t sound, int64_t limit)
{
    int64_t n = 0;
    while (synth.voice(index).active && n < limit) {
        synth.renderGuideVoices(sound);
        ++n;
    }
    return n;
}

} // namespace

TEST(GuideSynth, SampleRateSetsCoefficientsAndSilencesEveryVoice)
{
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(rate);
        GuideSynth synth = synthAt(48000.0);
        for (int i = 0; i < 10; ++i)
            synth.noteOn(60 + i, 100, 0);
        synth.renderGuideVoices(kSoundPiano);
        synth.setSampleRate(rate);
        EXPECT_EQ(synth.sampleRate(), rate);
        EXPECT_EQ(synth.decayCoef(), static_cast<float>(std::exp(-1.0 / (1.8 * rate))));
        EXPECT_EQ(synth.releaseCoef(), static_cast<float>(std::exp(-1.0 / (0.045 * rate))));
        EXPECT_EQ(synth.activeVoiceCount(), 0);
        synth.noteOff(60, 0);
        for (int i = 0; i < GuideSynth::kVoiceCount; ++i)
            EXPECT_FALSE(synth.voice(i).released) << i;
        EXPECT_EQ(synth.renderGuideVoices(kSoundPiano), 0.0f);

        // Notes started after the change sound at the new rate.
        synth.noteOn(69, 100, 0);
        EXPECT_NEAR(synth.voice(0).phaseInc, 2.0 * M_PI * 440.0 / rate, 1e-15);
    }
}

TEST(GuideSynth, RateThatIsNotPositiveKeepsThePreviousOne)
{
    for (double bad : {0.0, -44100.0, std::nan(""), HUGE_VAL}) {
        SCOPED_TRACE(bad);
        GuideSynth synth = synthAt(44100.0);
        synth.noteOn(60, 100, 0);
        synth.setSampleRate(bad);
        EXPECT_EQ(synth.sampleRate(), 44100.0);
        EXPECT_EQ(synth.decayCoef(), static_cast<float>(std::exp(-1.0 / (1.8 * 44100.0))));
        EXPECT_EQ(synth.activeVoiceCount(), 0);
        synth.noteOn(127, 127, 0);
        for (float y : renderSamples(synth, 100, kSoundPiano))
            ASSERT_TRUE(std::isfinite(y));
    }
}

TEST(GuideSynth, NoteOnStartsAVoiceAtTheNotesPitch)
{
    GuideSynth synth = synthAt(48000.0);
    synth.noteOn(69, 127, 3);
    const GuideVoice& v = synth.voice(0);
    EXPECT_TRUE(v.active);
    EXPECT_FALSE(v.released);
    EXPECT_EQ(v.pitch, 69);
    EXPECT_EQ(v.channel, 3);
    EXPECT_EQ(v.serial, 1u);
    EXPECT_EQ(v.level, 1.0f);
    EXPECT_EQ(v.velocity, 1.0f);
    EXPECT_NEAR(v.phaseInc, 2.0 * M_PI * 440.0 / 48000.0, 1e-15);
    synth.noteOn(81, 64, 3);
    EXPECT_EQ(synth.voice(1).serial, 2u);
    EXPECT_NEAR(synth.voice(1).phaseInc, 2.0 * v.phaseInc, 1e-15);
    EXPECT_EQ(synth.voice(1).velocity, 64.0f / 127.0f);
}

TEST(GuideSynth, SixtyFifthNoteStealsTheQuietestVoice)
{
    // All started in the same sample: equal levels, so voice 0 goes.
    {
        GuideSynth synth = synthAt(48000.0);
        for (int i = 0; i < 64; ++i)
            synth.noteOn(30 + i, 100, 0);
        renderSamples(synth, 100, kSoundPiano);
        synth.noteOn(110, 90, 5);
        EXPECT_EQ(synth.activeVoiceCount(), 64);
        EXPECT_EQ(synth.voice(0).pitch, 110);
        EXPECT_EQ(synth.voice(0).channel, 5);
        EXPECT_EQ(synth.voice(0).serial, 65u);
        EXPECT_EQ(synth.voice(0).level, 1.0f);
        EXPECT_EQ(synth.voice(0).phase, 0.0);
        EXPECT_EQ(synth.voice(1).pitch, 31);
        // The stolen note's own note-off finds nothing left to release.
        synth.noteOff(30, 0);
        for (int i = 0; i < 64; ++i)
            EXPECT_FALSE(synth.voice(i).released) << i;
    }
    // A released voice is spared when a held one is quieter.
    {
        GuideSynth synth = synthAt(48000.0);
        for (int i = 0; i < 20; ++i)
            synth.noteOn(40 + i, 100, 0);
        renderSamples(synth, 48000, kSoundPiano);  // these 20 fall to about 0.57
        for (int i = 20; i < 64; ++i)
            synth.noteOn(40 + i, 100, 0);
        synth.noteOff(70, 0);  // voice 30, released, still close to 1 after 1 ms
        renderSamples(synth, 48, kSoundPiano);
        ASSERT_TRUE(synth.voice(30).released);
        ASSERT_GT(synth.voice(30).level, synth.voice(0).level);
        synth.noteOn(100, 100, 1);
        EXPECT_EQ(synth.voice(0).pitch, 100);
        EXPECT_EQ(synth.voice(30).pitch, 70);
        // The next steal takes the next quietest of the first twenty: voice 1.
        synth.noteOn(101, 100, 1);
        EXPECT_EQ(synth.voice(1).pitch, 101);
    }
    // A released voice that has fallen below the rest goes first, whatever its index.
    {
        GuideSynth synth = synthAt(48000.0);
        for (int i = 0; i < 64; ++i)
            synth.noteOn(30 + i, 100, 0);
        synth.noteOff(30 + 41, 0);
        renderSamples(synth, 480, kSoundPiano);
        synth.noteOn(120, 100, 2);
        EXPECT_EQ(synth.voice(41).pitch, 120);
        EXPECT_FALSE(synth.voice(41).released);
    }
}

TEST(GuideSynth, NoteOffReleasesTheOldestMatchingVoice)
{
    GuideSynth synth = synthAt(48000.0);
    // Free voice 0 so that the second note of pitch 60 lands below the first.
    synth.noteOn(72, 100, 0);   // voice 0, serial 1
    synth.noteOn(60, 100, 0);   // voice 1, serial 2
    synth.noteOff(72, 0);
    samplesUntilSilent(synth, 0, kSoundPiano, 48000);
    ASSERT_FALSE(synth.voice(0).active);
    synth.noteOn(60, 100, 0);   // voice 0, serial 3
    ASSERT_EQ(synth.voice(0).serial, 3u);

    struct Step {
        int32_t pitch;
        int32_t channel;
        bool released0;
        bool released1;
    };
    const Step steps[] = {
        {60, 1, false, false},  // another channel: nothing
        {61, 0, false, false},  // another pitch: nothing
        {60, 0, false, true},   // the older note, although it sits at the higher index
        {60, 0, true, true},    // then the later one
        {60, 0, true, true},    // a third finds nothing
    };
    for (const Step& step : steps) {
        synth.noteOff(step.pitch, step.channel);
        EXPECT_EQ(synth.voice(0).released, step.released0) << step.pitch << " " << step.channel;
        EXPECT_EQ(synth.voice(1).released, step.released1) << step.pitch << " " << step.channel;
    }
    EXPECT_EQ(synth.activeVoiceCount(), 2);
}

TEST(GuideSynth, ReleaseAllAndSilenceAll)
{
    GuideSynth synth = synthAt(48000.0);
    for (int ch = 0; ch < 16; ++ch)
        synth.noteOn(50 + ch, 100, ch);
    synth.releaseAll();
    for (int i = 0; i < GuideSynth::kVoiceCount; ++i)
        EXPECT_TRUE(synth.voice(i).released) << i;  // sounding or not
    EXPECT_EQ(synth.activeVoiceCount(), 16);
    // Released voices die away by themselves, within half a second.
    const int64_t n = samplesUntilSilent(synth, 15, kSoundPiano, 48000);
    EXPECT_LT(n, 48000 / 2);
    EXPECT_EQ(synth.activeVoiceCount(), 0);

    // A note started after release-all is held.
    synth.noteOn(60, 100, 0);
    EXPECT_FALSE(synth.voice(0).released);
    synth.noteOn(64, 100, 0);
    renderSamples(synth, 10, kSoundPiano);
    synth.silenceAll();
    EXPECT_EQ(synth.activeVoiceCount(), 0);
    EXPECT_EQ(synth.renderGuideVoices(kSoundPiano), 0.0f);
}

TEST(GuideSynth, EnvelopeTimesWhileHeldAndAfterRelease)
{
    // Held: off when 1.8 s (Pluck 0.6 s) time constants have brought it to 3e-5.
    const double heldLife = std::log(1.0 / 3e-5);
    struct Case {
        int32_t sound;
        double rate;
        double timeConstant;
    };
    const Case cases[] = {
        {kSoundPiano, 48000.0, 1.8},
        {kSoundPiano, 44100.0, 1.8},
        {kSoundPluck, 48000.0, 0.6},
        {kSoundPluck, 96000.0, 0.6},
        {kSoundSine, 48000.0, 1.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sound " << c.sound << " rate " << c.rate);
        GuideSynth synth = synthAt(c.rate);
        synth.noteOn(60, 100, 0);
        // One time constant in: 1/e of the start.
        const int64_t oneTau = static_cast<int64_t>(c.timeConstant * c.rate);
        renderSamples(synth, static_cast<int>(oneTau), c.sound);
        EXPECT_NEAR(synth.voice(0).level, std::exp(-1.0), 0.01);
        const int64_t rest = samplesUntilSilent(synth, 0, c.sound, static_cast<int64_t>(30 * c.rate));
        const double seconds = static_cast<double>(oneTau + rest) / c.rate;
        EXPECT_NEAR(seconds, c.timeConstant * heldLife, 0.01 * c.timeConstant * heldLife);
    }

    // Released after 0.5 s: 45 ms time constant, off at most about 0.47 s later.
    for (int32_t sound : {kSoundPiano, kSoundPluck, kSoundSine}) {
        SCOPED_TRACE(sound);
        GuideSynth synth = synthAt(48000.0);
        synth.noteOn(60, 100, 0);
        renderSamples(synth, 24000, sound);
        const float atRelease = synth.voice(0).level;
        synth.noteOff(60, 0);
        renderSamples(synth, static_cast<int>(0.045 * 48000), sound);
        EXPECT_NEAR(synth.voice(0).level / atRelease, std::exp(-1.0), 0.01);
        const int64_t rest = samplesUntilSilent(synth, 0, sound, 48000);
        EXPECT_LT(0.045 * 48000 + static_cast<double>(rest), 0.47 * 48000);
        EXPECT_FALSE(synth.voice(0).active);
    }
}

TEST(GuideSynth, TimbresAndTheirHarmonics)
{
    // Relative amplitudes of the 2nd and 3rd harmonic in one voice's signal.
    struct Case {
        int32_t sound;
        int32_t pitch;
        double rate;
        double second;
        double third;
    };
    const Case cases[] = {
        {kSoundPiano, 57, 48000.0, 0.28, 0.12},
        {kSoundPluck, 57, 48000.0, 0.28, 0.12},
        {kSoundSine, 57, 48000.0, 0.0, 0.0},
        {kSoundSine, 100, 44100.0, 0.0, 0.0},
        // 3rd harmonic at 2.8 rad/sample: 7130 Hz at 48 kHz lies between 117 and 118.
        {kSoundPiano, 117, 48000.0, 0.28, 0.12},
        {kSoundPiano, 118, 48000.0, 0.28, 0.0},
        // 2nd harmonic: 10695 Hz lies between 124 and 125.
        {kSoundPiano, 124, 48000.0, 0.28, 0.0},
        {kSoundPiano, 125, 48000.0, 0.0, 0.0},
        {kSoundPluck, 125, 48000.0, 0.0, 0.0},
        // At 44.1 kHz the cutoffs are 6551 Hz and 9827 Hz.
        {kSoundPiano, 116, 44100.0, 0.28, 0.0},
        {kSoundPiano, 115, 44100.0, 0.28, 0.12},
        {kSoundPiano, 123, 44100.0, 0.0, 0.0},
        {kSoundPiano, 122, 44100.0, 0.28, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sound " << c.sound << " pitch " << c.pitch << " rate " << c.rate);
        const std::vector<double> x = unclippedVoice(c.pitch, c.rate, c.sound, 2048);
        const double inc = std::pow(2.0, (c.pitch - 69) / 12.0) * 2.0 * M_PI * 440.0 / c.rate;
        const double fundamental = amplitudeAt(x, inc);
        EXPECT_NEAR(fundamental, 0.14, 0.01);  // the envelope falls a little over the window
        if (2.0 * inc < M_PI) {
            EXPECT_NEAR(amplitudeAt(x, 2.0 * inc) / fundamental, c.second, 0.003);
        }
        if (3.0 * inc < M_PI) {
            EXPECT_NEAR(amplitudeAt(x, 3.0 * inc) / fundamental, c.third, 0.003);
        }
    }
}

TEST(GuideSynth, PureSineWithSound2)
{
    // Nothing but the fundamental: the unclipped signal over its envelope is sin(n x inc).
    GuideSynth synth = synthAt(48000.0);
    synth.noteOn(45, 127, 0);
    const double inc = synth.voice(0).phaseInc;
    for (int n = 0; n < 48000; ++n) {
        const double level = synth.voice(0).level;
        const double y = synth.renderGuideVoices(kSoundSine);
        const double x = y / (1.0 - std::fabs(y) * 0.25);
        ASSERT_NEAR(x / (0.14 * level), std::sin(n * inc), 2e-6) << n;
    }
}

TEST(GuideSynth, LoudestSingleVoiceAndSoftClip)
{
    // One voice at full velocity peaks near 0.14 x 1.1136 before the clip.
    GuideSynth synth = synthAt(48000.0);
    synth.noteOn(60, 127, 0);
    double peak = 0.0;
    for (float y : renderSamples(synth, 1000, kSoundPiano))
        peak = std::max(peak, std::fabs(y / (1.0 - std::fabs(static_cast<double>(y)) * 0.25)));
    EXPECT_NEAR(peak, 0.14 * 1.1136, 0.0005);

    // 64 voices in unison: the clip keeps the sum inside -4..4.
    GuideSynth full = synthAt(48000.0);
    for (int i = 0; i < 64; ++i)
        full.noteOn(60, 127, i % 16);
    double loudest = 0.0;
    for (float y : renderSamples(full, 1000, kSoundPiano)) {
        loudest = std::max(loudest, std::fabs(static_cast<double>(y)));
        ASSERT_LT(std::fabs(y), 4.0f);
    }
    const double sum = 64 * 0.14 * 1.1136;
    EXPECT_NEAR(loudest, sum / (sum * 0.25 + 1.0), 0.01);
}

TEST(GuideSynth, BlockRenderAddsTheSameSamplesAsSampleBySample)
{
    for (uint32_t frames : {0u, 1u, 64u, 255u, 256u, 257u, 1000u}) {
        SCOPED_TRACE(frames);
        GuideSynth bySample = synthAt(44100.0);
        GuideSynth mono = synthAt(44100.0);
        GuideSynth stereo = synthAt(44100.0);
        for (GuideSynth* s : {&bySample, &mono, &stereo}) {
            for (int i = 0; i < 40; ++i)
                s->noteOn(30 + 2 * i, 20 + 2 * i, i % 3);
            s->noteOff(32, 1);
        }
        std::vector<float> out(frames, 0.5f);
        std::vector<float> left(frames, -0.25f);
        std::vector<float> right(frames, 1.0f);
        for (int block = 0; block < 3; ++block) {
            const std::vector<float> expected = renderSamples(bySample, static_cast<int>(frames), kSoundPluck);
            std::fill(out.begin(), out.end(), 0.5f);
            std::fill(left.begin(), left.end(), -0.25f);
            std::fill(right.begin(), right.end(), 1.0f);
            mono.renderAdding(out.data(), frames, kSoundPluck);
            stereo.renderAdding(left.data(), right.data(), frames, kSoundPluck);
            for (uint32_t j = 0; j < frames; ++j) {
                ASSERT_NEAR(out[j], 0.5f + expected[j], kTolerance) << j;
                ASSERT_NEAR(left[j], -0.25f + expected[j], kTolerance) << j;
                ASSERT_NEAR(right[j], 1.0f + expected[j], kTolerance) << j;
            }
        }
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(mono.voice(i).level, bySample.voice(i).level) << i;
            EXPECT_EQ(stereo.voice(i).active, bySample.voice(i).active) << i;
        }
    }
}

// The real synth against the direct formulas, over whole note lives: held notes
// until they switch themselves off, releases, steals, release-all, silence, a
// change of rate, every timbre, both ways of rendering.
TEST(GuideSynth, FollowsTheDirectFormulasOverWholeNoteLives)
{
    struct Case {
        double rate;
        bool blocks;
        uint32_t seed;
    };
    const Case cases[] = {
        {48000.0, false, 1},
        {44100.0, true, 2},
        {96000.0, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << (c.blocks ? " blocks" : " samples"));
        GuideSynth synth = synthAt(c.rate);
        DirectSynth direct;
        direct.setSampleRate(c.rate);
        std::mt19937 random(c.seed);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };

        const int blockFrames = 64;
        const int64_t total = static_cast<int64_t>(21.5 * c.rate);  // past the last held note's life
        std::vector<float> block(blockFrames);
        double worst = 0.0;
        int64_t frame = 0;
        int32_t sound = kSoundPiano;
        for (int64_t b = 0; frame < total; ++b) {
            // Events between blocks: a burst of 70 notes (the last 6 steal) at the
            // start, then a changing mix of notes, releases and timbres.
            auto both = [&](auto&& f) { f(synth); f(direct); };
            if (b == 0) {
                for (int i = 0; i < 70; ++i) {
                    const int p = 24 + (i * 37) % 104, vel = 1 + (i * 53) % 127, ch = i % 16;
                    both([&](auto& s) { s.noteOn(p, vel, ch); });
                }
            } else if (frame < static_cast<int64_t>(2.0 * c.rate)) {
                const int what = pick(0, 99);
                const int p = pick(20, 127), ch = pick(0, 2);
                if (what < 20) {
                    const int vel = pick(1, 127);
                    both([&](auto& s) { s.noteOn(p, vel, ch); });
                } else if (what < 40) {
                    both([&](auto& s) { s.noteOff(p, ch); });
                } else if (what == 40) {
                    both([&](auto& s) { s.releaseAll(); });
                } else if (what == 41) {
                    sound = pick(0, 2);
                }
            } else if (frame < static_cast<int64_t>(2.0 * c.rate) + blockFrames) {
                // Held notes from here on live out their whole decay.
                for (int i = 0; i < 30; ++i) {
                    const int p = 30 + 3 * i, vel = 40 + 2 * i;
                    both([&](auto& s) { s.noteOn(p, vel, 0); });
                }
                sound = kSoundPiano;
            }
            if (b == 300) {
                both([&](auto& s) { s.silenceAll(); });
            }
            if (b == 310) {
                both([&](auto& s) { s.setSampleRate(c.rate); });
            }

            if (c.blocks) {
                std::fill(block.begin(), block.end(), 0.0f);
                synth.renderAdding(block.data(), blockFrames, sound);
            } else {
                for (float& x : block)
                    x = synth.renderGuideVoices(sound);
            }
            for (int j = 0; j < blockFrames; ++j, ++frame) {
                const double diff = std::fabs(static_cast<double>(block[j]) - direct.render(sound));
                worst = std::max(worst, diff);
                ASSERT_LE(diff, kTolerance) << "frame " << frame;
            }
            for (int i = 0; i < 64; ++i) {
                ASSERT_EQ(synth.voice(i).active, direct.voices[i].active) << "frame " << frame << " voice " << i;
                ASSERT_EQ(synth.voice(i).level, direct.voices[i].level) << "frame " << frame << " voice " << i;
            }
        }
        EXPECT_EQ(synth.activeVoiceCount(), 0);  // every note lived out its life
        EXPECT_EQ(synth.serialCounter(), direct.serialCounter);
        std::ostringstream worstText;
        worstText << worst;
        RecordProperty("worst_at_" + std::to_string(static_cast<int>(c.rate)), worstText.str());
    }
}
