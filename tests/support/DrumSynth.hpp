// Synthetic drum loops for detection tests: kicks (a low decaying sine),
// snares (band-passed noise bursts) and hats (short high-passed noise),
// struck at known times, the same signal in both channels.
#pragma once

#include "Records.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace beatloom::testkit {

enum Drum : uint32_t { Kick = 0, Snare = 1, Hat = 2 }; // the kind each should be detected as

struct Stroke {
    double time = 0.0; // seconds
    Drum drum = Kick;
    double gain = 1.0;
};

// Frames per detection hop at a rate, as the detector forms it.
inline size_t hopFrames(uint32_t rate)
{
    return std::max<size_t>(1, static_cast<size_t>(0.005 * rate));
}

// The start of hop j in seconds, formed as the detector forms hit times.
inline double hopTime(size_t j, uint32_t rate)
{
    return static_cast<double>(j * hopFrames(rate)) / rate;
}

// The hop whose start lies nearest to a time.
inline size_t nearestHop(double seconds, uint32_t rate)
{
    return static_cast<size_t>(std::llround(seconds * rate / static_cast<double>(hopFrames(rate))));
}

class Biquad {
public:
    static Biquad bandEdge(double freq, double rate, bool highPass)
    {
        const double pi = 3.14159265358979323846;
        const double w = 2.0 * pi * freq / rate, c = std::cos(w), alpha = std::sin(w) / (2.0 * 0.7071);
        const double a0 = 1.0 + alpha;
        Biquad q;
        q.b0 = (highPass ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
        q.b1 = (highPass ? -(1.0 + c) : (1.0 - c)) / a0;
        q.b2 = q.b0;
        q.a1 = -2.0 * c / a0;
        q.a2 = (1.0 - alpha) / a0;
        return q;
    }

    double process(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

private:
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

class Noise {
public:
    explicit Noise(uint32_t seed) : state(seed * 2654435761u + 1u) {}
    double next() // uniform in [-1, 1)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }

private:
    uint32_t state;
};

// One stroke's samples from its onset on.
inline std::vector<double> strokeSound(const Stroke& s, uint32_t rate, uint32_t seed)
{
    const double pi = 3.14159265358979323846;
    // Kick at 100 Hz: one period of its square per 5 ms hop keeps its hop energies smooth.
    constexpr double kKickHz = 100.0, kKickDecay = 0.06, kKickSeconds = 0.25;
    constexpr double kSnareDecay = 0.03, kSnareSeconds = 0.2;
    constexpr double kHatDecay = 0.012, kHatSeconds = 0.06;
    const double seconds = s.drum == Kick ? kKickSeconds : s.drum == Snare ? kSnareSeconds : kHatSeconds;
    std::vector<double> out(static_cast<size_t>(seconds * rate));
    Noise noise(seed);
    Biquad lowEdge = Biquad::bandEdge(s.drum == Snare ? 300.0 : 7000.0, rate, true);
    Biquad lowEdge2 = lowEdge;
    Biquad highEdge = Biquad::bandEdge(2000.0, rate, false);
    Biquad highEdge2 = highEdge;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        switch (s.drum) {
        case Kick:
            out[i] = 0.8 * s.gain * std::exp(-t / kKickDecay) * std::sin(2.0 * pi * kKickHz * t);
            break;
        case Snare: {
            const double band = highEdge2.process(highEdge.process(lowEdge2.process(lowEdge.process(noise.next()))));
            out[i] = 1.2 * s.gain * std::exp(-t / kSnareDecay) * band;
            break;
        }
        case Hat:
            out[i] = 0.7 * s.gain * std::exp(-t / kHatDecay) * lowEdge2.process(lowEdge.process(noise.next()));
            break;
        }
    }
    return out;
}

// A loop of `seconds` with the strokes mixed in at their times (rounded to frames).
inline ensemble::Audio synthLoop(uint32_t rate, double seconds, const std::vector<Stroke>& strokes)
{
    ensemble::Audio audio;
    audio.sampleRate = rate;
    const size_t frames = static_cast<size_t>(std::llround(seconds * rate));
    std::vector<double> mono(frames, 0.0);
    for (size_t k = 0; k < strokes.size(); ++k) {
        const size_t start = static_cast<size_t>(std::llround(strokes[k].time * rate));
        const std::vector<double> sound = strokeSound(strokes[k], rate, static_cast<uint32_t>(k + 1));
        for (size_t i = 0; i < sound.size() && start + i < frames; ++i)
            mono[start + i] += sound[i];
    }
    audio.samples.resize(2 * frames);
    for (size_t i = 0; i < frames; ++i)
        audio.samples[2 * i] = audio.samples[2 * i + 1] = static_cast<float>(mono[i]);
    return audio;
}

// A rock beat on eighth notes, "kick hat snare hat kick kick snare hat" per bar,
// each stroke moved to the start of its nearest hop; `accent` strokes (by index) play at full gain.
inline std::vector<Stroke> rockBeat(uint32_t rate, int bars, double bpm, double gain = 0.5,
                                    const std::vector<size_t>& accents = {})
{
    const std::string pattern = "KHSHKKSH";
    const double eighth = 30.0 / bpm;
    std::vector<Stroke> strokes;
    for (int bar = 0; bar < bars; ++bar)
        for (size_t i = 0; i < pattern.size(); ++i) {
            Stroke s;
            s.time = hopTime(nearestHop(eighth * static_cast<double>(bar * 8 + static_cast<int>(i)), rate), rate);
            s.drum = pattern[i] == 'K' ? Kick : pattern[i] == 'S' ? Snare : Hat;
            s.gain = gain;
            strokes.push_back(s);
        }
    for (size_t a : accents)
        strokes[a].gain = 1.0;
    return strokes;
}

} // namespace beatloom::testkit
