// Drum loops assembled at test time from the recorded drum samples of the
// Hydrogen kits Debian ships (hydrogen-drumkits, hydrogen-data), with their
// true onsets, and the scoring of detected hits against them. Reads the
// samples with libsndfile, so only the Linux test and benchmark builds use it.
#pragma once

#include "Records.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace beatloom::testkit {

// One recorded sample, resampled to the loop's rate.
struct Sound {
    uint32_t rate = 0;
    std::vector<float> left;
    std::vector<float> right;
    size_t attack = 0; // its first frame within 20 dB of its peak
};

// A kit's sample file (e.g. "Millo-Drums_v.1", "bd1.flac") at `rate`, cached
// per file and rate. Throws std::runtime_error when the file cannot be read.
const Sound& kitSound(const std::string& kit, const std::string& file, uint32_t rate);

struct Strike {
    double time = 0.0; // where the sample starts, seconds
    const Sound* sound = nullptr;
    double gain = 1.0;
    bool ghost = false;
    int chokeGroup = 0; // a strike cuts the ringing of the one before in its group (0: none)
};

// A true onset: a sample's start plus its attack delay. Strikes placed within
// 10 ms of each other form one onset at the earliest of their attacks, a ghost
// one only when all of them are ghosts.
struct Onset {
    double time = 0.0;
    bool ghost = false;
};

struct Loop {
    std::string name;
    ensemble::Audio audio;
    std::vector<Onset> onsets;
    std::vector<Strike> strikes;
};

// Mixes the strikes into a stereo loop of `seconds`, brings its peak to 0.9
// and adds white noise of `noiseRms` (0 for none) from a fixed seed.
Loop mixLoop(const std::string& name, uint32_t rate, double seconds, const std::vector<Strike>& strikes,
             double noiseRms = 0.0);

// A groove on a step grid: one line per sample file, one character per step
// ('.' rest, 'X' accent, 'x' normal, 'o' soft, 'g' ghost, 'f' flam: a soft
// grace stroke 7 ms before a normal one), repeated over the bars. Every strike
// moves by up to 2 ms and its gain by up to 10 %, from a fixed seed.
struct Line {
    std::string file;
    std::string steps;
    int chokeGroup = 0; // the hats share one, as a hi-hat's own strokes stop its ringing
};

struct Groove {
    const char* name;
    const char* kit;
    uint32_t rate;
    double bpm;
    int bars;
    int stepsPerBeat; // 4 for sixteenths, 3 for triplets
    double swing;     // share of a step the off-beat steps are delayed by
    double noiseRms;
    std::vector<Line> lines;
};

Loop grooveLoop(const Groove& groove);

// The fixture grooves of the detection tests: several rates, tempi and styles.
const std::vector<Groove>& fixtureGrooves();

struct Score {
    size_t onsets = 0;
    size_t hits = 0;
    size_t matched = 0;
    size_t ghosts = 0;
    size_t ghostsFound = 0;
    double errorSum = 0.0; // seconds, over the matched hits

    double precision() const { return hits == 0 ? 0.0 : static_cast<double>(matched) / static_cast<double>(hits); }
    double recall() const { return onsets == 0 ? 0.0 : static_cast<double>(matched) / static_cast<double>(onsets); }
    double f() const
    {
        const double p = precision(), r = recall();
        return p + r == 0.0 ? 0.0 : 2.0 * p * r / (p + r);
    }
    double meanErrorMs() const { return matched == 0 ? 0.0 : 1000.0 * errorSum / static_cast<double>(matched); }
    Score& operator+=(const Score& o);
};

// One-to-one matching within `tolerance` seconds, closest pairs first.
Score scoreHits(const std::vector<Onset>& onsets, const std::vector<double>& hitTimes, double tolerance = 0.05);

std::vector<double> hitTimes(const std::vector<beatloom::DrumHit>& hits);

} // namespace beatloom::testkit
