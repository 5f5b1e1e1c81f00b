#include "DrumHits.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace beatloom {

namespace {

constexpr double kTwoPiLowSplit = 1130.9733552923256;   // 2 pi x 180 Hz
constexpr double kTwoPiHighSplit = 16336.281798666923;  // 2 pi x 2600 Hz
constexpr double kHopSeconds = 0.005;
constexpr double kSilentPeak = 1e-6;
constexpr size_t kMedianReach = 20;
constexpr double kMergeWindowSeconds = 0.045;
constexpr size_t kMaxHits = 2048;
constexpr size_t kMinHops = 3;

const char* const kBadDuration = "Usa un loop de drums entre 0.25 y 60 segundos.";
const char* const kTooShort = "Loop demasiado corto.";
const char* const kSilent = "No se detectan golpes en el WAV. Usa drums sin melodias.";
const char* const kNoHits = "No hay golpes claros. Aumenta DETECCION o usa un loop mas seco.";
const char* const kTooManyHits = "Demasiados golpes. Acorta el loop o baja DETECCION.";

enum Band { Low, Mid, High, kBands };
using BandValues = std::array<double, kBands>;

// Through digital silence a filter state decays geometrically into the
// subnormal range, where some CPUs take a hundred cycles an operation. A state
// below 1e-30 (600 dB under full scale) is silence and is flushed to 0 once
// per hop; within one hop the faster split falls by exp(-2 pi 2600 x 0.005),
// about 3e-36, so the states and their squares stay far above that range.
constexpr double kSilentState = 1e-30;

inline void flushSilent(double& state)
{
    if (std::fabs(state) < kSilentState)
        state = 0.0;
}

// The sample widened, or 0 when it is not finite or subnormal; told by its
// exponent bits, so not even a comparison touches a subnormal value.
inline double normalOrZero(float sample)
{
    uint32_t bits;
    std::memcpy(&bits, &sample, sizeof bits);
    const uint32_t exponent = (bits >> 23) & 0xffu;
    return exponent != 0 && exponent != 0xffu ? static_cast<double>(sample) : 0.0;
}

// One channel's one-pole splits at 180 and 2600 Hz; their states run through
// the whole loop without reset.
struct ChannelSplit {
    double lp180 = 0.0;
    double lp2600 = 0.0;

    // Adds the sample's squared low, mid and high parts to the band sums; a
    // sample that is not finite, or subnormal, counts as 0.
    void add(float sample, double lowKeep, double highKeep, BandValues& sum)
    {
        const double x = normalOrZero(sample);
        lp2600 += (x - lp2600) * highKeep;
        const double high = x - lp2600;
        lp180 += (x - lp180) * lowKeep;
        const double mid = lp2600 - lp180;
        sum[Low] += lp180 * lp180;
        sum[Mid] += mid * mid;
        sum[High] += high * high;
    }

    void flushSilence()
    {
        flushSilent(lp180);
        flushSilent(lp2600);
    }
};

// One pass over the frames: the mean square per sample of each band over each hop.
std::vector<BandValues> hopEnergies(const ensemble::Audio& audio, size_t hop)
{
    const double rate = audio.sampleRate;
    const double lowKeep = 1.0 - std::exp(-kTwoPiLowSplit / rate);
    const double highKeep = 1.0 - std::exp(-kTwoPiHighSplit / rate);
    const double norm = 2.0 * static_cast<double>(hop);

    const size_t hops = audio.samples.size() / 2 / hop;
    std::vector<BandValues> energies;
    energies.reserve(hops);

    const float* frame = audio.samples.data();
    ChannelSplit left, right;
    for (size_t h = 0; h < hops; ++h) {
        BandValues sum = {0.0, 0.0, 0.0};
        for (size_t i = 0; i < hop; ++i, frame += 2) {
            left.add(frame[0], lowKeep, highKeep, sum);
            right.add(frame[1], lowKeep, highKeep, sum);
        }
        left.flushSilence();
        right.flushSilence();
        energies.push_back({sum[Low] / norm, sum[Mid] / norm, sum[High] / norm});
    }
    return energies;
}

// Hops each band's energy is averaged over: 20 ms hold a period of a 50 Hz
// kick note, 10 ms one of the mid band's lowest notes; the high band needs none.
constexpr size_t kLevelHops[kBands] = {4, 2, 1};

// Each band's energy averaged over its last kLevelHops hops, stepped every hop.
std::vector<BandValues> bandLevels(const std::vector<BandValues>& hopEnergy)
{
    const size_t* span = kLevelHops;
    std::vector<BandValues> level(hopEnergy.size());
    BandValues sum = {0.0, 0.0, 0.0};
    for (size_t j = 0; j < hopEnergy.size(); ++j)
        for (int b = 0; b < kBands; ++b) {
            sum[b] += hopEnergy[j][b];
            if (j >= span[b])
                sum[b] -= hopEnergy[j - span[b]][b];
            level[j][b] = std::max(0.0, sum[b]) / static_cast<double>(span[b]);
        }
    return level;
}

// Levels compress as ln(1 + 1e5 x mean square / the loop's largest band level):
// rises are energy ratios down to about 50 dB below the loudest hop, whatever
// the loop's own level, and a recording's hiss far below that stays flat.
constexpr double kCompression = 1e5;
// A rise counts against the largest level of the last 30 ms, so the swings of
// a decaying drum stay below it ...
constexpr size_t kRiseReachHops = 6;
// ... and it takes the highest level of the next 15 ms, so a drum whose attack
// builds over a few hops (a hat, a brushed snare) rises by its whole step.
constexpr size_t kRiseAheadHops = 3;

struct BandRises {
    std::vector<BandFlux> flux; // of the compressed levels, for the onset function
    std::vector<BandFlux> gain; // of the levels themselves, for the kind
};

// Rise of each band's level over this hop and the next few above its largest
// value of the hops just before; the previous levels are 0 before the first hop.
BandRises bandRises(const std::vector<BandValues>& level)
{
    double loudest = 0.0;
    for (const BandValues& l : level)
        loudest = std::max({loudest, l[Low], l[Mid], l[High]});
    const double scale = loudest > 0.0 ? kCompression / loudest : 0.0;
    std::vector<BandValues> c(level.size());
    for (size_t j = 0; j < level.size(); ++j)
        for (int b = 0; b < kBands; ++b)
            c[j][b] = std::log1p(scale * level[j][b]);

    BandRises rises;
    rises.flux.resize(level.size());
    rises.gain.resize(level.size());
    for (size_t j = 0; j < level.size(); ++j) {
        // The level is monotonic in the compressed one, so the same hops hold both maxima.
        BandValues before = {0.0, 0.0, 0.0}, levelBefore = {0.0, 0.0, 0.0};
        for (size_t i = j > kRiseReachHops ? j - kRiseReachHops : 0; i < j; ++i)
            for (int b = 0; b < kBands; ++b) {
                before[b] = std::max(before[b], c[i][b]);
                levelBefore[b] = std::max(levelBefore[b], level[i][b]);
            }
        BandValues after = c[j], levelAfter = level[j];
        for (size_t i = j + 1; i <= j + kRiseAheadHops && i < level.size(); ++i)
            for (int b = 0; b < kBands; ++b) {
                after[b] = std::max(after[b], c[i][b]);
                levelAfter[b] = std::max(levelAfter[b], level[i][b]);
            }
        rises.flux[j] = {std::max(0.0, after[Low] - before[Low]), std::max(0.0, after[Mid] - before[Mid]),
                         std::max(0.0, after[High] - before[High])};
        rises.gain[j] = {std::max(0.0, levelAfter[Low] - levelBefore[Low]),
                         std::max(0.0, levelAfter[Mid] - levelBefore[Mid]),
                         std::max(0.0, levelAfter[High] - levelBefore[High])};
    }
    return rises;
}

// The low band swings most in a drum's decay and the high band least, so the
// rises weigh low 0.5, mid 1.0, high 1.5.
constexpr double kLowWeight = 0.5;
constexpr double kHighWeight = 1.5;

std::vector<double> onsetFunction(const std::vector<BandFlux>& flux)
{
    std::vector<double> odf;
    odf.reserve(flux.size());
    for (const BandFlux& f : flux)
        odf.push_back((kLowWeight * f.low + f.mid) + kHighWeight * f.high);
    return odf;
}

// The value at index n/2 of the ordered window of hops j-20 .. j+20.
double slidingMedian(const std::vector<double>& odf, size_t j, std::vector<double>& scratch)
{
    const size_t first = j > kMedianReach ? j - kMedianReach : 0;
    const size_t last = std::min(odf.size(), j + kMedianReach + 1);
    scratch.assign(odf.begin() + static_cast<std::ptrdiff_t>(first), odf.begin() + static_cast<std::ptrdiff_t>(last));
    const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
    std::nth_element(scratch.begin(), middle, scratch.end());
    return *middle;
}

constexpr size_t kEnergyHistoryHops = 8;
constexpr double kEnergyRise = 1.12;
constexpr double kEnergyFloor = 1e-9;
// A band passes when it rises at the hop and carries more energy than 1.12
// times its own mean over the 8 hops before (at least 1e-9). One band is
// enough, so a soft hat under a kick's decay passes on the high band alone.
bool passesEnergyGate(const std::vector<BandValues>& level, const BandFlux& flux, size_t j)
{
    const size_t k = j > kEnergyHistoryHops ? j - kEnergyHistoryHops : 0;
    BandValues sum = {0.0, 0.0, 0.0};
    for (size_t i = k; i < j; ++i)
        for (int b = 0; b < kBands; ++b)
            sum[b] += level[i][b];
    const double rises[kBands] = {flux.low, flux.mid, flux.high};
    const double count = static_cast<double>(std::max<size_t>(1, j - k));
    for (int b = 0; b < kBands; ++b)
        if (rises[b] > 0.0 && level[j][b] > std::max(kEnergyRise * sum[b] / count, kEnergyFloor))
            return true;
    return false;
}

// The threshold over the sliding median: the median's scale falls from 1.5 at
// sensitivity 0 to 0.5 at 100, the constant geometrically from 4.0 (a rise of
// about 17 dB in the mid band) to 0.5 (about 2 dB).
constexpr double kMedianScaleStrict = 1.5;
constexpr double kMedianScaleOpen = 0.5;
constexpr double kFloorStrict = 4.0;
constexpr double kFloorOpen = 0.5;

} // namespace

double onsetThreshold(double median, float sensitivity)
{
    const double open = static_cast<double>(sensitivity) / 100.0;
    return median * (kMedianScaleStrict + (kMedianScaleOpen - kMedianScaleStrict) * open) +
           kFloorStrict * std::pow(kFloorOpen / kFloorStrict, open);
}

uint32_t hitKind(const BandFlux& flux)
{
    if (flux.high > std::max(flux.low, flux.mid))
        return 2;
    if (flux.mid > flux.low)
        return 1;
    return 0;
}

void mergeHit(std::vector<DrumHit>& hits, double& anchor, const DrumHit& hit)
{
    if (hit.time - anchor < kMergeWindowSeconds) {
        if (!hits.empty() && hit.strength > hits.back().strength)
            hits.back() = hit;
        return;
    }
    hits.push_back(hit);
    anchor = hit.time;
}

std::vector<DrumHit> detectDrumHits(const ensemble::Audio& audio, float sensitivity)
{
    const double rate = audio.sampleRate;
    const size_t frames = audio.samples.size() / 2;
    if (static_cast<double>(frames) > rate * kMaxDrumLoopSeconds || kMinDrumLoopSeconds * rate > static_cast<double>(frames))
        throw std::runtime_error(kBadDuration);

    const size_t hop = std::max<size_t>(1, static_cast<size_t>(kHopSeconds * rate));
    const std::vector<BandValues> level = bandLevels(hopEnergies(audio, hop));
    const size_t hops = level.size();
    if (hops < kMinHops)
        throw std::runtime_error(kTooShort);

    const BandRises rises = bandRises(level);
    const std::vector<BandFlux>& flux = rises.flux;
    const std::vector<double> odf = onsetFunction(flux);
    const double peak = std::max(0.0, *std::max_element(odf.begin(), odf.end()));
    if (peak < kSilentPeak)
        throw std::runtime_error(kSilent);

    std::vector<DrumHit> hits;
    std::vector<double> scratch;
    scratch.reserve(2 * kMedianReach + 1);
    double anchor = -1.0;
    for (size_t j = 0; j + 1 < hops; ++j) {
        // A local peak (on a plateau of equal values its last hop) above the
        // threshold whose rising band passes the gate; cheapest test first.
        const bool peakHere = (j == 0 || odf[j] >= odf[j - 1]) && odf[j] > odf[j + 1];
        if (!peakHere || odf[j] < onsetThreshold(slidingMedian(odf, j, scratch), sensitivity) ||
            !passesEnergyGate(level, flux[j], j))
            continue;
        DrumHit hit;
        hit.time = static_cast<double>(j * hop) / rate;
        hit.strength = static_cast<float>(std::min(odf[j] / peak, 1.0));
        hit.kind = hitKind(rises.gain[j]);
        mergeHit(hits, anchor, hit);
    }

    if (hits.empty())
        throw std::runtime_error(kNoHits);
    if (hits.size() > kMaxHits)
        throw std::runtime_error(kTooManyHits);
    return hits;
}

} // namespace beatloom
