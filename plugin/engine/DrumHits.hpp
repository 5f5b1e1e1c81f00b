// Finds the hits of a decoded drum loop: a three-band spectral-flux onset
// detector on 5 ms hops with a sliding-median threshold and an energy gate.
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

// Positive increases of the log-compressed band energies of one hop.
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
