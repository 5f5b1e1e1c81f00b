// The three rhythmic proposals: the melody's onsets pulled toward points made
// from the drum hits, lengths rescaled and gated, velocities shaped by accents.
// Pure functions: equal inputs give identical results, bit for bit.
#pragma once

#include "Records.hpp"

#include <cstdint>
#include <vector>

namespace beatloom {

// The loop length in beats: 4 without audio; bars 1..4 give 4, 8, 16, 32;
// bars 0 rounds the audio's duration at the tempo to whole 4-beat bars, at least one.
double loopLengthBeats(const ensemble::Audio* audio, int bars, double tempo);

// The detected hits (seconds) inside the first loop length of the audio,
// moved by the offset and wrapped into the loop (beats), sorted by time.
std::vector<DrumHit> foldHitsIntoLoop(const DrumLoop& loop, double tempo, int bars, double offset);

// How the targets are made from the drum hits: on the hits, in the middles
// between them, or a quarter beat either side of them.
enum class RhythmMode { follow, answer, syncopate };

// What one generation reads, in the units the generator computes in.
struct GenerationSettings {
    RhythmMode mode = RhythmMode::follow;
    int bars = 0;                // 0 follows the audio, 1..4 give 1, 2, 4, 8 bars
    double strength = 0.0;       // percent
    float accent = 0.0f;         // percent
    double humanize = 0.0;       // milliseconds
    double lengthPercent = 100.0;
    double preserve = 0.0;       // percent
    double maxShift = 0.125;     // beats
    bool gate = false;
    uint32_t seed = 0;
    double tempo = 100.0;        // BPM
    double offset = 0.0;         // beats
    LockSet locks;               // ids of the notes that keep their place
};

uint32_t lowbias32(uint32_t x);

// Hash of a position quantised to 1/960 beat, mixed with s.
uint32_t positionHash(double position, uint32_t s);

// Proposal 1, 2 or 3 of the source melody over the drum loop. Any other
// number, no audio or no detected hit gives the source unchanged (with the
// settings' tempo). Throws std::runtime_error when no hit falls inside the loop.
Phrase generateProposal(const Phrase& source, const GenerationSettings& settings, int proposal,
                        const DrumLoop& loop);

} // namespace beatloom
