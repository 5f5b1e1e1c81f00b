#include "support/ProcessorHarness.hpp"
#include "support/SubnormalWatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <thread>

using namespace beatloom::testkit;
using DISTRHO::MidiEvent;
using DISTRHO::VelmoraPlugin;
using DISTRHO::VelmoraPluginTestAccess;

// Counts heap allocations and blocking lock calls made by a thread that has
// marked itself as the audio thread; everything else passes straight through.
namespace {
thread_local bool gCounting = false;
std::atomic<int> gAllocations{0};
std::atomic<int> gLocks{0};
} // namespace

// The sanitizers bring their own allocator and lock interceptors; the hooks
// stay out of those builds.
#ifndef BEATLOOM_SANITIZED
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size)
{
    if (gCounting)
        gAllocations.fetch_add(1);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using LockFunction = int (*)(pthread_mutex_t*);
    static LockFunction real = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (gCounting)
        gLocks.fetch_add(1);
    return real(mutex);
}
#endif

namespace {

constexpr double kRate = 48000.0;

MidiEvent midi(uint32_t frame, uint8_t status, uint8_t a, uint8_t b)
{
    MidiEvent e{};
    e.frame = frame;
    e.size = 3;
    e.data[0] = status;
    e.data[1] = a;
    e.data[2] = b;
    return e;
}

struct AudioTest : ::testing::Test {
    ProcessorHarness h{kRate, 4096};
    VelmoraPluginTestAccess p = h.plugin();
    std::vector<float> left = std::vector<float>(4096), right = std::vector<float>(4096);

    // Activation switches play and record off, so it comes first.
    void SetUp() override { h.host().activate(); }

    void render(uint32_t frames, const std::vector<MidiEvent>& events = {})
    {
        h.runBlock(left.data(), right.data(), frames, events.data(), uint32_t(events.size()));
    }
    float peakOf(uint32_t frames) const
    {
        float peak = 0.0f;
        for (uint32_t i = 0; i < frames; ++i)
            peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
        return peak;
    }
    void loadMelody(const std::string& text)
    {
        h.markJobs();
        h.setState("notes", text);
        ASSERT_TRUE(h.waitForJobs());
        p.restoreWindowEndMs.store(0); // as if restored long ago: later knobs only mark it dirty
    }
    void loadDrums()
    {
        const std::string wav = scratchFolder("AudioTest") + "/kicks.wav";
        writeBytes(wav, oneBarKicksWav());
        h.markJobs();
        h.setState("drums", wav);
        ASSERT_TRUE(h.waitForJobs());
    }
    void generate()
    {
        h.markJobs();
        h.setState("generate", "1");
        ASSERT_TRUE(h.waitForJobs());
        ASSERT_EQ(h.status(), 3);
    }
    bool reported(uint32_t index, float value) const
    {
        for (const ParameterRequest& r : h.requests)
            if (r.index == index && r.value == value)
                return true;
        return false;
    }
    float param(uint32_t index) { return p.getParameterValue(index); }
    // Renders most of a second: released voices fall silent, held ones do not.
    bool diesAway()
    {
        for (int i = 0; i < 10; ++i)
            render(4096);
        return peakOf(4096) < 1e-4f;
    }
};

// Zero crossings per second of the left channel, a plain pitch estimate.
double crossingFrequency(const std::vector<float>& x, uint32_t frames)
{
    int crossings = 0;
    for (uint32_t i = 1; i < frames; ++i)
        if ((x[i - 1] < 0.0f) != (x[i] < 0.0f))
            ++crossings;
    return crossings / 2.0 / (frames / kRate);
}

} // namespace

TEST_F(AudioTest, RunAllocatesNothingAndTakesNoLock)
{
#ifdef BEATLOOM_SANITIZED
    GTEST_SKIP() << "the allocation and lock hooks are left out of sanitizer builds";
#endif
    loadMelody(fourNotesText());
    loadDrums();
    generate();
    p.setParameterValue(beatloom::kParamPlay, 1.0f);
    p.setParameterValue(beatloom::kParamLoop, 1.0f);

    std::atomic<bool> stop{false};
    std::thread editor([&] {
        for (int i = 0; !stop.load(); ++i) {
            h.setState("locks", std::to_string(i % 4)); // republishes snapshots
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    int blocks = 0;
    for (int round = 0; round < 2000; ++round) {
        std::vector<MidiEvent> events;
        events.push_back(midi(3, 0x90, uint8_t(60 + round % 12), 100));
        events.push_back(midi(40, 0x80, uint8_t(60 + (round + 5) % 12), 0));
        if (round % 50 == 0)
            events.push_back(midi(10, 0xB0, 123, 0));
        if (round % 300 == 0)
            p.setParameterValue(beatloom::kParamRecord, round % 600 == 0 ? 1.0f : 0.0f);
        if (round % 97 == 0)
            p.setParameterValue(beatloom::kParamVariation, float(round % 4));
        p.setParameterValue(beatloom::kParamPlay, 1.0f);
        gCounting = true;
        render(64, events);
        gCounting = false;
        ++blocks;
    }
    stop.store(true);
    editor.join();
    EXPECT_EQ(blocks, 2000);
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_EQ(gLocks.load(), 0);
}

TEST_F(AudioTest, ThruPlaysThePitchAndReleasesOnNoteOffAndController123)
{
    p.setParameterValue(beatloom::kParamSound, 2.0f); // a pure sine
    render(4096, {midi(0, 0x90, 69, 127)});
    EXPECT_NEAR(crossingFrequency(left, 4096), 440.0, 440.0 * 0.02);
    EXPECT_GT(peakOf(4096), 0.01f);
    render(4096, {midi(0, 0x80, 69, 0)});
    EXPECT_TRUE(diesAway()); // a held voice would still sound at a fifth of its level

    render(64, {midi(0, 0x90, 60, 100), midi(0, 0x91, 64, 100)});
    render(64, {midi(0, 0xB5, 123, 0)}); // any channel releases every voice
    EXPECT_TRUE(diesAway());
    render(64, {midi(0, 0x90, 60, 100)});
    render(64, {midi(0, 0xB0, 121, 0)}); // other controllers do nothing
    EXPECT_FALSE(diesAway());
}

TEST_F(AudioTest, EventsAtOrPastTheBlockEndStillCount)
{
    p.setParameterValue(beatloom::kParamSound, 2.0f);
    render(64, {midi(0, 0x90, 69, 127)});
    render(0, {midi(0, 0x80, 69, 0)}); // a block of no frames carries the note-off
    EXPECT_TRUE(diesAway());

    render(64, {midi(0, 0x90, 69, 127)});
    render(64, {midi(500, 0x80, 69, 0)}); // offset beyond the block
    EXPECT_TRUE(diesAway());
}

TEST_F(AudioTest, SilenceReadsMinus90AndBypassMutes)
{
    render(0);
    EXPECT_EQ(param(beatloom::kParamOutPeak), -90.0f);
    render(512);
    EXPECT_EQ(param(beatloom::kParamOutPeak), -90.0f);
    p.setParameterValue(beatloom::kParamBypass, 1.0f);
    render(512, {midi(0, 0x90, 60, 127)});
    EXPECT_EQ(peakOf(512), 0.0f);
}

TEST_F(AudioTest, PreviewPlaysTheMelodyAtItsBeatsAndStopsAtTheEnd)
{
    // One note on beat 1 at 120 BPM: it sounds from 0.5 s on.
    loadMelody("120 4 4 1\n1 1 69 127 0 0 0\n");
    p.setParameterValue(beatloom::kParamTempo, 120.0f); // preview follows the parameter
    p.setParameterValue(beatloom::kParamLoop, 0.0f);
    p.setParameterValue(beatloom::kParamPlay, 1.0f);
    render(4096); // 0 .. 85 ms: nothing yet
    EXPECT_EQ(peakOf(4096), 0.0f);
    EXPECT_GT(param(beatloom::kParamPosition), 0.0f);
    for (int i = 0; i < 5; ++i)
        render(4096); // up to 0.51 s
    EXPECT_GT(peakOf(4096), 0.01f);
    // The view is 4 beats (2 s) plus the margin; play then switches off.
    for (int i = 0; i < 20 && param(beatloom::kParamPlay) > 0.5f; ++i)
        render(4096);
    EXPECT_EQ(param(beatloom::kParamPlay), 0.0f);
    EXPECT_TRUE(reported(beatloom::kParamPlay, 0.0f));
    EXPECT_EQ(param(beatloom::kParamPosition), 100.0f);
    // Pressing play again starts from the beginning.
    p.setParameterValue(beatloom::kParamPlay, 1.0f);
    render(64);
    EXPECT_LT(param(beatloom::kParamPosition), 1.0f);
}

TEST_F(AudioTest, ADirtyProposalDoesNotPlayButTheMelodyDoes)
{
    loadMelody("100 4 4 1\n0 4 69 127 0 0 0\n");
    loadDrums(); // proposals exist, but dirty
    ASSERT_TRUE(p.dirtyFlag.load());
    p.setParameterValue(beatloom::kParamVariation, 2.0f);
    p.setParameterValue(beatloom::kParamPlay, 1.0f);
    render(4096);
    EXPECT_EQ(peakOf(4096), 0.0f);
    p.setParameterValue(beatloom::kParamVariation, 0.0f);
    p.setParameterValue(beatloom::kParamPlay, 1.0f);
    render(4096);
    EXPECT_GT(peakOf(4096), 0.01f);
}

TEST_F(AudioTest, DrumsPlayUnderThePreviewOnlyInsideTheAudio)
{
    loadDrums(); // 2.4 s of kicks: one 4-beat loop at 100 BPM, no melody
    p.setParameterValue(beatloom::kParamPlay, 1.0f);
    render(2048);
    EXPECT_GT(peakOf(2048), 0.01f); // the kick on beat 0
    p.setParameterValue(beatloom::kParamDrumsMute, 1.0f);
    render(2048);
    EXPECT_EQ(peakOf(2048), 0.0f);
    p.setParameterValue(beatloom::kParamDrumsMute, 0.0f);

    // At 50 BPM the 4-beat loop lasts 4.8 s, longer than the audio: past
    // its last frame the drums are silent, with no wrap inside the audio.
    p.setParameterValue(beatloom::kParamTempo, 50.0f);
    p.setParameterValue(beatloom::kParamPlay, 1.0f);
    while (param(beatloom::kParamPosition) < 56.0f)
        render(4096);
    render(4096);
    EXPECT_EQ(peakOf(4096), 0.0f);
}

TEST_F(AudioTest, NeverComputesOnSubnormalNumbers)
{
    // A float drum loop whose gaps hold subnormal values and the quietest
    // ones the reader keeps, played at the lowest drum level through the
    // preview's fades, and notes of both synths that die away.
    constexpr double kLoopRate = 44100.0;
    const double quietest = 1.01e-15;
    const double subnormal = static_cast<double>(std::numeric_limits<float>::denorm_min()) * 9.0;
    std::vector<double> samples(static_cast<size_t>(2.4 * kLoopRate) * 2, 0.0);
    for (double t : {0.0, 0.6, 1.2, 1.8})
        for (size_t i = 0; i < static_cast<size_t>(kLoopRate / 8); ++i)
            samples[2 * (static_cast<size_t>(t * kLoopRate) + i)] = 0.9 * std::exp(-18.0 * i / kLoopRate);
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] == 0.0)
            samples[i] = i % 3 == 0 ? subnormal : (i % 3 == 1 ? quietest : -quietest);
    Format format;
    format.tag = kFloat;
    format.rate = static_cast<uint32_t>(kLoopRate);
    format.bits = 32;
    const std::string wav = scratchFolder("AudioTest") + "/quiet_float.wav";
    writeBytes(wav, simpleWav(format, samples));
    h.markJobs();
    h.setState("drums", wav);
    ASSERT_TRUE(h.waitForJobs());
    ASSERT_EQ(h.status(), 1) << h.message();
    ASSERT_NO_FATAL_FAILURE(loadMelody(fourNotesText()));
    p.setParameterValue(beatloom::kParamDrumsLevel, -36.0f);
    p.setParameterValue(beatloom::kParamLevel, -36.0f);

    SubnormalWatch watch;
    for (int round = 0; round < 2; ++round) {
        p.setParameterValue(beatloom::kParamPlay, 1.0f);
        for (int i = 0; i < 30; ++i)
            render(4096);
        p.setParameterValue(beatloom::kParamPlay, 0.0f);
        render(4096, {midi(0, 0x90, 48, 100), midi(2000, 0x80, 48, 0)});
        EXPECT_TRUE(diesAway());
    }
    EXPECT_FALSE(watch.underflowed());
    EXPECT_FALSE(watch.tookDenormal());
}

TEST_F(AudioTest, ATakeIsRecordedAcrossBlocks)
{
    DISTRHO::TimePosition position;
    position.bbt.valid = true;
    position.bbt.beatsPerMinute = 300.0; // limited to 240
    h.host().setTimePosition(position);
    p.setParameterValue(beatloom::kParamRecord, 1.0f);
    render(480, {midi(0, 0x90, 60, 100)});                       // take starts, event at 0 s
    render(480, {midi(240, 0x80, 60, 0), midi(241, 0x90, 62, 0)}); // off, and a note-on of velocity 0
    render(480);
    EXPECT_EQ(param(beatloom::kParamTempo), 240.0f);
    EXPECT_TRUE(reported(beatloom::kParamTempo, 240.0f));
    EXPECT_TRUE(p.captureBuffer.pending.load());
    EXPECT_FALSE(p.captureBuffer.complete.load());

    // The worker must not consume the take yet: hold it back by stopping it.
    stopWorker(p);
    p.setParameterValue(beatloom::kParamRecord, 0.0f);
    render(64);
    ASSERT_TRUE(p.captureBuffer.complete.load());
    EXPECT_EQ(p.captureBuffer.count.load(), 3);
    EXPECT_EQ(p.captureBuffer.events[0].time, 0.0);
    EXPECT_TRUE(p.captureBuffer.events[0].on);
    EXPECT_NEAR(p.captureBuffer.events[1].time, 720.0 / kRate, 1e-9);
    EXPECT_FALSE(p.captureBuffer.events[2].on);
    EXPECT_EQ(p.captureBuffer.events[2].velocity, 0);
    EXPECT_NEAR(p.captureBuffer.endTime, 1440.0 / kRate, 1e-9);
    EXPECT_EQ(p.captureBuffer.tempo, 240.0);

    // A new take while the last one is pending: record flips back off.
    h.requests.clear();
    p.setParameterValue(beatloom::kParamRecord, 1.0f);
    render(64);
    EXPECT_EQ(param(beatloom::kParamRecord), 0.0f);
    EXPECT_TRUE(reported(beatloom::kParamRecord, 0.0f));
}

TEST_F(AudioTest, ActivationEndsARunningTake)
{
    p.setParameterValue(beatloom::kParamRecord, 1.0f);
    render(480, {midi(0, 0x90, 60, 100), midi(100, 0x80, 60, 0)});
    ASSERT_TRUE(p.captureBuffer.pending.load());
    h.host().deactivate();
    h.host().activate();
    // The worker consumes the ended take and a later take can start. The job
    // frees the buffer before it installs the melody, so wait for both.
    ASSERT_TRUE(ProcessorHarness::waitFor([&] { return !p.captureBuffer.pending.load() && h.status() == 1; }));
    EXPECT_EQ(h.message(), "Melodia lista. Carga drums y pulsa GENERAR. ");
    p.setParameterValue(beatloom::kParamRecord, 1.0f);
    render(64);
    EXPECT_TRUE(p.captureBuffer.pending.load());
    EXPECT_EQ(param(beatloom::kParamRecord), 1.0f);
}

TEST_F(AudioTest, ANewSnapshotRewindsEvenAtTheSameAddress)
{
    loadMelody("100 4 4 1\n0 8 69 127 0 0 0\n");
    p.setParameterValue(beatloom::kParamPlay, 1.0f);
    for (int i = 0; i < 10; ++i)
        render(4096);
    ASSERT_GT(param(beatloom::kParamPosition), 10.0f);
    // Two publications between blocks: the allocator may hand the newest
    // set the address of the one last played.
    stopWorker(p);
    for (int i = 0; i < 2; ++i) {
        std::lock_guard<std::mutex> lock(p.stateMutex);
        p.publishProposalSet(beatloom::buildProposalSet(p.melody, p.makeJobSettings(), p.drumLoop));
    }
    render(64);
    EXPECT_LT(param(beatloom::kParamPosition), 1.0f);
}
