// The audio thread as the host runs it: one second of audio at 48 kHz in
// blocks of 64 frames through the processor's run(), CPU time as a share of
// real time.
#include "support/ProcessorHarness.hpp"

#include "CpuShare.hpp"

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 64;
// 750 blocks of 64 frames make 48000 frames, so each iteration is exactly one second at kRate.
constexpr int kBlocksPerSecond = 750;

// previewVoices long notes in the shown view, thruVoices held MIDI notes,
// and ten seconds of drum audio under them.
void runOneSecondBlocks(benchmark::State& state, int previewVoices, int thruVoices, double targetPct)
{
    beatloom::testkit::ProcessorHarness h(kRate, kBlock);
    DISTRHO::VelmoraPluginTestAccess p = h.plugin();
    beatloom::testkit::stopWorker(p);
    h.host().activate();

    beatloom::Phrase melody;
    for (int i = 0; i < previewVoices; ++i)
        melody.notes.push_back({0.0, 16.0, 30 + i, 100, 0, uint32_t(i), 0});
    beatloom::DrumLoop drums;
    auto audio = std::make_shared<ensemble::Audio>();
    audio->sampleRate = 48000;
    // The fixed seed gives every run the same noise as its drum audio.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    // 48000 × 10 × 2 = 960000 floats: ten seconds of interleaved stereo.
    audio->samples.resize(48000 * 10 * 2);
    for (float& s : audio->samples)
        s = noise(rng);
    drums.audio = audio;
    {
        // The melody and its proposal set are both replaced while p.stateMutex is held.
        std::lock_guard<std::mutex> lock(p.stateMutex);
        p.melody = melody;
        p.publishProposalSet(beatloom::buildProposalSet(melody, p.makeJobSettings(), drums));
    }
    p.setParameterValue(beatloom::kParamPlay, 1.0f);

    // Each event is a note-on (0x90, the first channel) at velocity 100. With thruVoices 0 the
    // vector is empty and the first block gets a count of 0.
    std::vector<DISTRHO::MidiEvent> notes(static_cast<size_t>(thruVoices));
    for (int i = 0; i < thruVoices; ++i) {
        notes[size_t(i)] = {};
        notes[size_t(i)].size = 3;
        notes[size_t(i)].data[0] = 0x90;
        notes[size_t(i)].data[1] = uint8_t(30 + i);
        notes[size_t(i)].data[2] = 100;
    }
    std::vector<float> left(kBlock), right(kBlock);
    double cpu = 0.0;
    for (auto _ : state) {
        // The thread CPU clock covers only the block loop, so setup and time spent off the CPU are
        // not counted.
        const double start = bench::threadCpuSeconds();
        // The note-ons go only into the first block; the other 749 blocks run with no events.
        h.runBlock(left.data(), right.data(), kBlock, notes.data(), uint32_t(notes.size()));
        for (int b = 1; b < kBlocksPerSecond; ++b)
            h.runBlock(left.data(), right.data(), kBlock);
        cpu += bench::threadCpuSeconds() - start;
        benchmark::DoNotOptimize(left.data());
    }
    // For example, 0.5 CPU seconds over 10 iterations gives rt_pct = 5, which is compared with
    // targetPct.
    bench::reportShare(state, cpu, targetPct);
    state.SetLabel("share of one core for one second of audio");
}

void BM_AudioThread_64plus64Voices_Drums_target10pct(benchmark::State& state)
{
    runOneSecondBlocks(state, 64, 64, 10.0);
}
BENCHMARK(BM_AudioThread_64plus64Voices_Drums_target10pct)->Unit(benchmark::kMillisecond);

void BM_AudioThread_16Voices_Drums_target1pct(benchmark::State& state)
{
    runOneSecondBlocks(state, 16, 0, 1.0);
}
BENCHMARK(BM_AudioThread_16Voices_Drums_target1pct)->Unit(benchmark::kMillisecond);

} // namespace
