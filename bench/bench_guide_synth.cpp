// Speed of the guide synth: one second of audio at 48 kHz in blocks of 64 frames.
// The column "rt_pct" is the CPU time as a share of real time (percent of one
// core); "target_pct" is the most it may take.
#include "CpuShare.hpp"
#include "GuideSynth.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using beatloom::GuideSynth;

namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kBlockFrames = 64;
constexpr uint32_t kBlocksPerSecond = 750;  // 750 x 64 = 48000
constexpr double kLoadedTargetPct = 10.0;
constexpr double kLightTargetPct = 1.0;

// Starts `voices` held notes spread over the keyboard, every harmonic sounding.
void startNotes(GuideSynth& synth, int voices, int lowestPitch)
{
    synth.setSampleRate(kRate);
    for (int i = 0; i < voices; ++i)
        synth.noteOn(lowestPitch + i, 64 + i, i % 16);
}

// The drum loop's share of run(): a stereo interpolated copy from interleaved audio.
struct DrumCopy {
    std::vector<float> samples = std::vector<float>(2 * 96000, 0.1f);
    double position = 0.0;

    void add(float* left, float* right, uint32_t frames)
    {
        const double step = 44100.0 / kRate;
        const size_t last = samples.size() / 2 - 1;
        for (uint32_t j = 0; j < frames; ++j) {
            size_t i = static_cast<size_t>(position);
            if (i >= last) {
                position = 0.0;
                i = 0;
            }
            const float f = static_cast<float>(position - static_cast<double>(i));
            left[j] += f * samples[2 * (i + 1)] + (1.0f - f) * samples[2 * i];
            right[j] += f * samples[2 * (i + 1) + 1] + (1.0f - f) * samples[2 * i + 1];
            position += step;
        }
    }
};

// One second of audio, block by block; renderBlock fills left and right.
template <class RenderBlock>
void renderOneSecond(benchmark::State& state, int synthCount, int voicesEach, bool drums, double targetPct,
                     RenderBlock renderBlock)
{
    std::vector<GuideSynth> synths(synthCount);
    DrumCopy drumCopy;
    float left[kBlockFrames];
    float right[kBlockFrames];
    const double cpuStart = bench::threadCpuSeconds();
    for (auto _ : state) {
        for (int s = 0; s < synthCount; ++s)
            startNotes(synths[s], voicesEach, 30 + s);
        for (uint32_t b = 0; b < kBlocksPerSecond; ++b) {
            renderBlock(synths, left, right);
            if (drums)
                drumCopy.add(left, right, kBlockFrames);
            benchmark::DoNotOptimize(left);
            benchmark::DoNotOptimize(right);
            benchmark::ClobberMemory();
        }
        if (synths[0].activeVoiceCount() != voicesEach)
            state.SkipWithError("voices stopped before the second was over");
    }
    bench::reportShare(state, bench::threadCpuSeconds() - cpuStart, targetPct);
}

// Synths rendered block by block into the stereo output.
void renderSecondInBlocks(benchmark::State& state, int synthCount, int voicesEach, bool drums, double targetPct)
{
    renderOneSecond(state, synthCount, voicesEach, drums, targetPct,
                    [](std::vector<GuideSynth>& synths, float* left, float* right) {
                        for (uint32_t j = 0; j < kBlockFrames; ++j)
                            left[j] = right[j] = 0.0f;
                        for (GuideSynth& synth : synths)
                            synth.renderAdding(left, right, kBlockFrames, beatloom::kSoundPiano);
                    });
}

// Synths rendered one sample at a time, the way a frame loop calls them.
void renderSecondBySample(benchmark::State& state, int synthCount, int voicesEach, bool drums, double targetPct)
{
    renderOneSecond(state, synthCount, voicesEach, drums, targetPct,
                    [](std::vector<GuideSynth>& synths, float* left, float* right) {
                        for (uint32_t j = 0; j < kBlockFrames; ++j) {
                            float melody = 0.0f;
                            for (GuideSynth& synth : synths)
                                melody += synth.renderGuideVoices(beatloom::kSoundPiano);
                            left[j] = right[j] = melody;
                        }
                    });
}

void BM_TwoFullSynths_Blocks(benchmark::State& state) { renderSecondInBlocks(state, 2, 64, true, kLoadedTargetPct); }
void BM_TwoFullSynths_PerSample(benchmark::State& state) { renderSecondBySample(state, 2, 64, true, kLoadedTargetPct); }
void BM_SixteenVoices_Blocks(benchmark::State& state) { renderSecondInBlocks(state, 1, 16, false, kLightTargetPct); }
void BM_SixteenVoices_PerSample(benchmark::State& state) { renderSecondBySample(state, 1, 16, false, kLightTargetPct); }

} // namespace

BENCHMARK(BM_TwoFullSynths_Blocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoFullSynths_PerSample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixteenVoices_Blocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixteenVoices_PerSample)->Unit(benchmark::kMillisecond);
