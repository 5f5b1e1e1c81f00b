// Speed of the three proposals of one generation, per mode.
#include "Generator.hpp"
#include "PreviewEvents.hpp"
#include "support/PhraseFixtures.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace beatloom;
using namespace beatloom::testkit;

namespace {

void runThreeProposals(benchmark::State& state, size_t notes, double melodyBeats, size_t hits, double loopBeats,
                       float mode, double targetMs)
{
    // Inputs are built once, outside the timed loop, so each iteration times only generation.
    const Phrase melody = steadyMelody(notes, melodyBeats, 11);
    const DrumLoop drums = steadyDrums(hits, loopBeats, 12);
    JobSettings parameters = defaultJobSettings();
    // Captures pass mode 0, 1 or 2 for Seguir, Responder and Sincopar.
    parameters.values[kParamMode] = mode;
    const GenerationSettings settings = generationSettingsOf(parameters);
    for (auto _ : state) {
        // One iteration generates proposals 1 to 3, so BenchMain compares the time for all three
        // with target_ms.
        for (int proposal = 1; proposal <= 3; ++proposal) {
            Phrase p = generateProposal(melody, settings, proposal, drums);
            benchmark::DoNotOptimize(p.notes.data());
        }
    }
    state.counters["target_ms"] = targetMs;
    // With "%g", 50 prints as "50" and 0.2 as "0.2"; the label fits 64 bytes.
    char label[64];
    std::snprintf(label, sizeof label, "target %g ms for the three proposals", targetMs);
    state.SetLabel(label);
}

} // namespace

// 8192 notes over 256 beats, 2048 hits folded into a loop of 32 beats.
BENCHMARK_CAPTURE(runThreeProposals, Seguir_8192notes_2048hits_target50ms, 8192, 256.0, 2048, 32.0, 0.0f, 50.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runThreeProposals, Responder_8192notes_2048hits_target50ms, 8192, 256.0, 2048, 32.0, 1.0f, 50.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runThreeProposals, Sincopar_8192notes_2048hits_target50ms, 8192, 256.0, 2048, 32.0, 2.0f, 50.0)
    ->Unit(benchmark::kMillisecond);

// A typical melody: 64 notes over 16 beats, 32 hits in a loop of 8 beats.
BENCHMARK_CAPTURE(runThreeProposals, Seguir_64notes_32hits_target0_2ms, 64, 16.0, 32, 8.0, 0.0f, 0.2)
    ->Unit(benchmark::kMicrosecond);
// These cases report in microseconds. BenchMain divides by the unit multiplier, so target_ms is
// still compared in milliseconds: 150 µs × 1e3 / 1e6 = 0.15 ms.
BENCHMARK_CAPTURE(runThreeProposals, Responder_64notes_32hits_target0_2ms, 64, 16.0, 32, 8.0, 1.0f, 0.2)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(runThreeProposals, Sincopar_64notes_32hits_target0_2ms, 64, 16.0, 32, 8.0, 2.0f, 0.2)
    ->Unit(benchmark::kMicrosecond);
