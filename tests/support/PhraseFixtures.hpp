// Builders for melodies, drum loops and settings used by the engine tests and benchmarks.
#pragma once

#include "../../plugin/engine/Records.hpp"
#include "../../plugin/processor/JobSettings.hpp"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

namespace beatloom::testkit {

// Every parameter at its default, no lock.
inline JobSettings defaultJobSettings()
{
    JobSettings s;
    for (uint32_t i = 0; i < kParameterTotal; ++i)
        s.values[i] = kParameterSpecs[i].defaultValue;
    return s;
}

// Silent stereo audio of the given duration.
inline std::shared_ptr<const ensemble::Audio> silentAudio(double seconds, uint32_t sampleRate = 1000)
{
    auto audio = std::make_shared<ensemble::Audio>();
    audio->sampleRate = sampleRate;
    audio->samples.assign(static_cast<size_t>(seconds * sampleRate + 0.5) * 2, 0.0f);
    return audio;
}

struct HitAt {
    double seconds;
    float strength;
};

inline DrumLoop drumLoop(double seconds, std::initializer_list<HitAt> hits, uint32_t sampleRate = 1000)
{
    DrumLoop loop;
    loop.audio = silentAudio(seconds, sampleRate);
    for (const HitAt& h : hits)
        loop.hits.push_back({h.seconds, h.strength, 0});
    loop.fileName = "loop.wav";
    return loop;
}

inline Note note(double start, double length, int32_t pitch, int32_t velocity, uint32_t id,
                 int32_t channel = 0, uint32_t flag = 0)
{
    return Note{start, length, pitch, velocity, channel, id, flag};
}

inline Phrase phraseOf(std::initializer_list<Note> notes)
{
    Phrase p;
    p.notes = notes;
    return p;
}

// A melody of n notes spread over the given beats, ids 0..n-1, sorted by start.
inline Phrase steadyMelody(size_t n, double beats, uint32_t seed)
{
    std::mt19937 rng(seed);
    Phrase p;
    const double step = beats / static_cast<double>(n);
    for (size_t i = 0; i < n; ++i) {
        const double start = step * static_cast<double>(i) + step * 0.25 * (rng() % 4);
        const double length = std::min(step * (1 + rng() % 3), 256.0 - start);
        p.notes.push_back(note(start, length, 48 + static_cast<int32_t>(rng() % 24),
                               40 + static_cast<int32_t>(rng() % 80), static_cast<uint32_t>(i)));
    }
    return p;
}

// A drum loop of the given beats at 100 BPM (bars 0 keeps that length) with n hits.
inline DrumLoop steadyDrums(size_t n, double beats, uint32_t seed)
{
    std::mt19937 rng(seed);
    const double secondsPerBeat = 60.0 / 100.0;
    DrumLoop loop;
    loop.audio = silentAudio(beats * secondsPerBeat, 8000);
    for (size_t i = 0; i < n; ++i) {
        const double beat = beats * static_cast<double>(i) / static_cast<double>(n);
        loop.hits.push_back({beat * secondsPerBeat, static_cast<float>(rng() % 1000) / 999.0f,
                             static_cast<uint32_t>(rng() % 3)});
    }
    return loop;
}

} // namespace beatloom::testkit
