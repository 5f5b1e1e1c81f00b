// Finds the hits of a decoded drum loop: a three-band onset detector on 5 ms
// hops. Each band's energy (split at 180 and 2600 Hz) is averaged over enough
// hops to hold a period of its lowest note (20, 10, 5 ms), compressed as a
// log of its ratio to the loop's loudest level, and its rise is taken from
// the largest level of the last 30 ms to the highest of the next 15 ms, so a
// drum's decay does not rise again. The weighted rises make one onset
// function; a hit is its local peak above a sliding-median threshold set by
// the sensitivity, where a rising band also beats its own recent energy.
#pragma once

#include "Records.hpp"

#include <cstdint>
#include <vector>

namespace beatloom {

// Hits in ascending time (seconds from the start of the audio), at least one
// and at most 2048. Higher sensitivity (0..100) finds more hits.
// Throws std::runtime_error with the user's sentence.
std::vector<DrumHit> detectDrumHits(const ensemble::Audio& audio, float sensitivity);

// The stages of detection, each a small pure function.

// Positive rises of the three bands at one hop.
struct BandFlux {
    double low = 0.0;
    double mid = 0.0;
    double high = 0.0;
};

// Peak-picking threshold over the sliding median of the onset function.
double onsetThreshold(double median, float sensitivity);

// 0 low, 1 mid, 2 high: the band with the largest rise, the lower on ties.
uint32_t hitKind(const BandFlux& flux);

// Adds one candidate to the list: within 45 ms of the group's first hit
// (the anchor) it only replaces the last hit when strictly stronger.
void mergeHit(std::vector<DrumHit>& hits, double& anchor, const DrumHit& hit);

} // namespace beatloom
