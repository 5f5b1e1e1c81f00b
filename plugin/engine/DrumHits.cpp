#include "DrumHits.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace beatloom {

namespace {

constexpr double kTwoPiLowSplit = 1130.9733552923256;   // 2 pi x 180 Hz
constexpr double kTwoPiHighSplit = 16336.281798666923;  // 2 pi x 2600 Hz
constexpr double kHopSeconds = 0.005;
constexpr double kCompression = 10000.0;
constexpr double kLowWeight = 1.15;
constexpr double kHighWeight = 0.7;
constexpr double kSilentPeak = 1e-6;
constexpr size_t kMedianReach = 20;
constexpr size_t kEnergyHistoryHops = 8;
constexpr double kEnergyRise = 1.12;
constexpr double kEnergyFloor = 1e-9;
constexpr double kMergeWindowSeconds = 0.045;
constexpr size_t kMaxHits = 2048;
constexpr double kMinSeconds = 0.25;
constexpr double kMaxSeconds = 60.0;
constexpr size_t kMinHops = 3;

const char* const kBadDuration = "Usa un loop de drums entre 0.25 y 60 segundos.";
const char* const kTooShort = "Loop demasiado corto.";
const char* const kSilent = "No se detectan golpes en el WAV. Usa drums sin melodias.";
const char* const kNoHits = "No hay golpes claros. Aumenta DETECCION o usa un loop mas seco.";
const char* const kTooManyHits = "Demasiados golpes. Acorta el loop o baja DETECCION.";

struct HopBands {
    std::vector<BandFlux> flux;
    std::vector<double> energy; // uncompressed sum of the three band energies
};

// One pass over the frames: one-pole splits at 180 and 2600 Hz per channel,
// band energies per hop, their log-compressed positive increases.
HopBands splitIntoHops(const ensemble::Audio& audio, size_t hop)
{
    const double rate = audio.sampleRate;
    const double lowKeep = 1.0 - std::exp(-kTwoPiLowSplit / rate);
    const double highKeep = 1.0 - std::exp(-kTwoPiHighSplit / rate);
    const double norm = 2.0 * static_cast<double>(hop);

    const size_t frames = audio.samples.size() / 2;
    const size_t hops = frames / hop;
    HopBands bands;
    bands.flux.reserve(hops);
    bands.energy.reserve(hops);

    const float* x = audio.samples.data();
    double lp180L = 0.0, lp2600L = 0.0, lp180R = 0.0, lp2600R = 0.0;
    double prevLow = 0.0, prevMid = 0.0, prevHigh = 0.0;
    for (size_t h = 0; h < hops; ++h) {
        double sumLow = 0.0, sumMid = 0.0, sumHigh = 0.0;
        const float* frame = x + 2 * h * hop;
        for (size_t i = 0; i < hop; ++i, frame += 2) {
            const double left = std::isfinite(frame[0]) ? static_cast<double>(frame[0]) : 0.0;
            lp2600L += (left - lp2600L) * highKeep;
            const double highL = left - lp2600L;
            lp180L += (left - lp180L) * lowKeep;
            const double midL = lp2600L - lp180L;
            sumLow += lp180L * lp180L;
            sumMid += midL * midL;
            sumHigh += highL * highL;

            const double right = std::isfinite(frame[1]) ? static_cast<double>(frame[1]) : 0.0;
            lp2600R += (right - lp2600R) * highKeep;
            const double highR = right - lp2600R;
            lp180R += (right - lp180R) * lowKeep;
            const double midR = lp2600R - lp180R;
            sumLow += lp180R * lp180R;
            sumMid += midR * midR;
            sumHigh += highR * highR;
        }
        const double eLow = sumLow / norm, eMid = sumMid / norm, eHigh = sumHigh / norm;
        const double cLow = std::log1p(kCompression * eLow);
        const double cMid = std::log1p(kCompression * eMid);
        const double cHigh = std::log1p(kCompression * eHigh);
        bands.flux.push_back({std::max(0.0, cLow - prevLow), std::max(0.0, cMid - prevMid),
                              std::max(0.0, cHigh - prevHigh)});
        bands.energy.push_back(eLow + eMid + eHigh);
        prevLow = cLow;
        prevMid = cMid;
        prevHigh = cHigh;
    }
    return bands;
}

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

// The hop's energy must rise above the mean of the hops just before it.
bool passesEnergyGate(const std::vector<double>& energy, size_t j)
{
    const size_t k = j > kEnergyHistoryHops ? j - kEnergyHistoryHops : 0;
    double sum = 0.0;
    for (size_t i = k; i < j; ++i)
        sum += energy[i];
    const double mean = sum / static_cast<double>(std::max<size_t>(1, j - k));
    return energy[j] > std::max(kEnergyRise * mean, kEnergyFloor);
}

} // namespace

double onsetThreshold(double median, float sensitivity)
{
    const float headroom = 100.0f - sensitivity;
    return median * (1.8 - 0.012 * sensitivity) + (headroom * 0.0015 + 0.025);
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
    if (static_cast<double>(frames) > rate * kMaxSeconds || kMinSeconds * rate > static_cast<double>(frames))
        throw std::runtime_error(kBadDuration);

    const size_t hop = std::max<size_t>(1, static_cast<size_t>(kHopSeconds * rate));
    const HopBands bands = splitIntoHops(audio, hop);
    const size_t hops = bands.flux.size();
    if (hops < kMinHops)
        throw std::runtime_error(kTooShort);

    const std::vector<double> odf = onsetFunction(bands.flux);
    const double peak = std::max(0.0, *std::max_element(odf.begin(), odf.end()));
    if (peak < kSilentPeak)
        throw std::runtime_error(kSilent);

    std::vector<DrumHit> hits;
    std::vector<double> scratch;
    scratch.reserve(2 * kMedianReach + 1);
    double anchor = -1.0;
    for (size_t j = 0; j + 1 < hops; ++j) {
        const double threshold = onsetThreshold(slidingMedian(odf, j, scratch), sensitivity);
        // On a plateau of equal values its last hop is the candidate.
        const bool candidate = odf[j] >= threshold && (j == 0 || odf[j] >= odf[j - 1]) && odf[j] > odf[j + 1];
        if (!candidate || !passesEnergyGate(bands.energy, j))
            continue;
        DrumHit hit;
        hit.time = static_cast<double>(j * hop) / rate;
        hit.strength = static_cast<float>(std::min(odf[j] / peak, 1.0));
        hit.kind = hitKind(bands.flux[j]);
        mergeHit(hits, anchor, hit);
    }

    if (hits.empty())
        throw std::runtime_error(kNoHits);
    if (hits.size() > kMaxHits)
        throw std::runtime_error(kTooManyHits);
    return hits;
}

} // namespace beatloom
