#include "Generator.hpp"

#include "../processor/ParameterSpecs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace beatloom {

namespace {

constexpr double kBeatsPerBar = 4.0;
constexpr double kTicksPerBeat = 960.0;
constexpr double kTwoTo32 = 4294967296.0;
// The latest start that still leaves room for the shortest note.
constexpr double kLatestStart = kMaxPhraseBeats - kMinNoteBeats;

enum class Mode { Follow, Answer, Syncopate };

struct RhythmTarget {
    double time = 0.0;
    float strength = 0.0f;
};

// A target with its place in the target list, kept in a copy sorted by time
// so the candidates in reach of an onset are found by binary search.
struct IndexedTarget {
    double time;
    float strength;
    uint32_t index;
};

// Truncation toward zero, clamped so out-of-range values cannot overflow.
int64_t truncateValue(float value)
{
    if (!std::isfinite(value))
        return 0;
    const double limit = 9.0e18;
    return static_cast<int64_t>(std::trunc(std::max(-limit, std::min(limit, static_cast<double>(value)))));
}

int truncateToInt(float value)
{
    const int64_t v = truncateValue(value);
    return static_cast<int>(std::max<int64_t>(std::numeric_limits<int>::min(),
                                              std::min<int64_t>(std::numeric_limits<int>::max(), v)));
}

Mode modeOf(float value)
{
    if (value < 0.5f)
        return Mode::Follow;
    if (value < 1.5f)
        return Mode::Answer;
    return Mode::Syncopate;
}

double circularDistance(double a, double b, double loopBeats)
{
    const double d = std::fabs(a - b);
    return std::min(d, loopBeats - d);
}

// Smallest circular distance from e to any of the sorted hit times. The
// nearest hit on either side and the two ends of the list (for the distance
// the other way round the loop) always hold the minimum.
double nearestHitDistance(const std::vector<double>& times, double e, double loopBeats)
{
    double o = loopBeats;
    const size_t n = times.size();
    const size_t after = static_cast<size_t>(std::lower_bound(times.begin(), times.end(), e) - times.begin());
    if (after < n)
        o = std::min(o, circularDistance(e, times[after], loopBeats));
    if (after > 0)
        o = std::min(o, circularDistance(e, times[after - 1], loopBeats));
    o = std::min(o, circularDistance(e, times.front(), loopBeats));
    o = std::min(o, circularDistance(e, times.back(), loopBeats));
    return o;
}

std::vector<RhythmTarget> buildTargets(Mode mode, const std::vector<DrumHit>& folded, double loopBeats)
{
    constexpr double kSyncopationOffset = 0.25; // beats before and after a hit
    constexpr double kSyncopationClearance = 0.08;
    constexpr double kMinAnswerGap = 0.2;
    constexpr double kAnswerStrengthScale = 0.6;
    constexpr double kAnswerStrengthFloor = 0.4;

    std::vector<RhythmTarget> targets;
    if (mode == Mode::Follow) {
        for (const DrumHit& hit : folded)
            targets.push_back({hit.time, hit.strength});
    } else if (mode == Mode::Syncopate) {
        std::vector<double> times(folded.size());
        for (size_t i = 0; i < folded.size(); ++i)
            times[i] = folded[i].time;
        for (const DrumHit& hit : folded) {
            for (const double d : {-kSyncopationOffset, kSyncopationOffset}) {
                const double e = std::fmod((d + hit.time) + loopBeats, loopBeats);
                if (nearestHitDistance(times, e, loopBeats) > kSyncopationClearance)
                    targets.push_back({e, hit.strength});
            }
        }
    } else {
        for (size_t i = 0; i < folded.size(); ++i) {
            const double t = folded[i].time;
            const double next = i + 1 < folded.size() ? folded[i + 1].time : folded.front().time + loopBeats;
            const double gap = next - t;
            if (gap >= kMinAnswerGap)
                targets.push_back({std::fmod(t + gap * 0.5, loopBeats),
                                   static_cast<float>(folded[i].strength * kAnswerStrengthScale +
                                                      kAnswerStrengthFloor)});
        }
    }
    if (targets.empty())
        for (const DrumHit& hit : folded)
            targets.push_back({hit.time, hit.strength});
    return targets;
}

struct Settings {
    Mode mode = Mode::Follow;
    int bars = 0;
    double strength = 0.0;
    float accent = 0.0f;
    double humanize = 0.0;
    double lengthPercent = 100.0;
    double preserve = 0.0;
    double maxShift = 0.0; // M
    bool gate = false;
    uint32_t seed = 0;
    double tempo = 100.0;
    double offset = 0.0;
};

Settings readSettings(const JobSettings& job)
{
    const auto& v = job.values;
    Settings s;
    s.mode = modeOf(v[kParamMode]);
    s.bars = truncateToInt(v[kParamBars]);
    s.strength = v[kParamStrength];
    s.accent = v[kParamAccent];
    s.humanize = v[kParamHumanize];
    s.lengthPercent = v[kParamLength];
    s.preserve = v[kParamPreserve];
    s.maxShift = std::ldexp(0.125, truncateToInt(v[kParamMaxShift]));
    s.gate = v[kParamGate] > 0.5f;
    s.seed = static_cast<uint32_t>(static_cast<uint64_t>(truncateValue(v[kParamSeed])));
    s.tempo = v[kParamTempo];
    s.offset = v[kParamOffset];
    return s;
}

struct Choice {
    double time;
    float strength;
};

} // namespace

double loopLengthBeats(const ensemble::Audio* audio, int bars, double tempo)
{
    // An audio record without a sample rate has no duration; the reader never makes one.
    if (audio == nullptr || audio->sampleRate == 0)
        return kBeatsPerBar;
    if (bars != 0)
        return std::ldexp(kBeatsPerBar, bars - 1);
    const double frames = static_cast<double>(audio->samples.size() / 2);
    const double barCount = std::round(frames / audio->sampleRate * tempo / 60.0 * 0.25);
    return std::max(kBeatsPerBar * barCount, kBeatsPerBar);
}

std::vector<DrumHit> foldHitsIntoLoop(const DrumLoop& loop, double tempo, int bars, double offset)
{
    const double loopBeats = loopLengthBeats(loop.audio.get(), bars, tempo);
    std::vector<DrumHit> folded;
    folded.reserve(loop.hits.size());
    for (const DrumHit& hit : loop.hits) {
        const double beat = hit.time * tempo / 60.0;
        if (!(beat < loopBeats))
            continue;
        double p = std::fmod(beat + offset, loopBeats);
        if (p < 0.0) {
            p += loopBeats;
            // A tiny negative remainder can round up to the loop length itself.
            if (p >= loopBeats)
                p = 0.0;
        }
        folded.push_back({p, hit.strength, hit.kind});
    }
    std::stable_sort(folded.begin(), folded.end(),
                     [](const DrumHit& a, const DrumHit& b) { return a.time < b.time; });
    return folded;
}

uint32_t lowbias32(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

uint32_t positionHash(double position, uint32_t s)
{
    double ticks = std::round(position * kTicksPerBeat); // halves away from zero
    uint32_t q = 0;
    if (std::isfinite(ticks)) {
        ticks = std::fmod(ticks, kTwoTo32);
        if (ticks < 0.0)
            ticks += kTwoTo32;
        q = static_cast<uint32_t>(ticks);
    }
    return lowbias32((q * 0x9E3779B9u + 0x85EBCA6Bu) ^ s);
}

Phrase generateProposal(const Phrase& source, const JobSettings& settings, int proposal,
                        const DrumLoop& loop)
{
    const Settings s = readSettings(settings);

    Phrase result = source;
    result.tempo = s.tempo;
    if (proposal < 1 || proposal > 3 || !loop.audio || loop.hits.empty())
        return result;

    const double L = loopLengthBeats(loop.audio.get(), s.bars, s.tempo);
    const double M = s.maxShift;
    const double X = proposal - 1;
    const double keep = 1.0 - s.preserve * 0.01;
    const double pull = (0.275 * X + 0.45) * (s.strength * 0.01) * keep;
    const double gateFactor = (1.0 - pull) * 0.35 + 0.65;
    const double accentFactor = X * 0.25 + 0.5;
    const uint32_t seedTerm = s.seed + 7919u * static_cast<uint32_t>(proposal);

    const std::vector<DrumHit> folded = foldHitsIntoLoop(loop, s.tempo, s.bars, s.offset);
    if (folded.empty())
        throw std::runtime_error("No hay golpes dentro del loop elegido. Revisa COMPASES y DESFASE.");

    std::vector<double> hitTimes(folded.size());
    for (size_t i = 0; i < folded.size(); ++i)
        hitTimes[i] = folded[i].time;

    const std::vector<RhythmTarget> targets = buildTargets(s.mode, folded, L);
    std::vector<IndexedTarget> byTime(targets.size());
    for (size_t i = 0; i < targets.size(); ++i)
        byTime[i] = {targets[i].time, targets[i].strength, static_cast<uint32_t>(i)};
    std::sort(byTime.begin(), byTime.end(), [](const IndexedTarget& a, const IndexedTarget& b) {
        return a.time < b.time || (a.time == b.time && a.index < b.index);
    });

    constexpr double kReachSlack = 1e-8;
    constexpr double kStrengthBonus = 0.12;
    constexpr double kExploreJitter = 0.08;
    const double reach = M + kReachSlack;
    const bool explore = proposal == 3;

    // The best target within reach of onset u: the lowest score, among equal
    // scores the lower loop copy and then the earlier target of the list.
    auto chooseTarget = [&](double u, uint32_t h) {
        Choice best{u, 0.5f};
        double bestScore = 1e30;
        const double c0 = std::floor(u / L);
        for (int k = -1; k <= 1; ++k) {
            const double copyStart = (c0 + k) * L;
            const auto first = std::partition_point(byTime.begin(), byTime.end(), [&](const IndexedTarget& t) {
                const double g = t.time + copyStart;
                return g < 0.0 || (g < u && std::fabs(g - u) > reach);
            });
            const auto last = std::partition_point(first, byTime.end(), [&](const IndexedTarget& t) {
                const double g = t.time + copyStart;
                return !(g > u && std::fabs(g - u) > reach);
            });
            double copyScore = 0.0;
            const IndexedTarget* copyBest = nullptr;
            for (auto it = first; it != last; ++it) {
                const double g = it->time + copyStart;
                const double K = std::fabs(g - u);
                double J = 0.0;
                if (explore)
                    J = (positionHash(g, h) & 0xFFFFu) / 65535.0 * M * kExploreJitter;
                const double score = (K - it->strength * M * kStrengthBonus) + J;
                if (copyBest == nullptr || score < copyScore ||
                    (score == copyScore && it->index < copyBest->index)) {
                    copyScore = score;
                    copyBest = &*it;
                }
            }
            if (copyBest != nullptr && copyScore < bestScore) {
                bestScore = copyScore;
                best = {copyBest->time + copyStart, copyBest->strength};
            }
        }
        return best;
    };

    // The first hit (in any of the three loop copies around it) that lies
    // more than the clearance after a new start.
    constexpr double kGateClearance = 0.08;
    auto nextHitAfter = [&](double newStart) {
        double P = 1e30;
        const double c1 = std::floor(newStart / L);
        const double threshold = newStart + kGateClearance;
        for (int k = -1; k <= 1; ++k) {
            const double copyStart = (c1 + k) * L;
            const auto it = std::partition_point(hitTimes.begin(), hitTimes.end(),
                                                 [&](double t) { return !(t + copyStart > threshold); });
            if (it != hitTimes.end())
                P = std::min(P, *it + copyStart);
        }
        return P;
    };

    const size_t n = source.notes.size();
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return source.notes[a].start < source.notes[b].start; });
    std::vector<double> starts(n);
    for (size_t k = 0; k < n; ++k)
        starts[k] = source.notes[order[k]].start;

    auto isLocked = [&](uint32_t id) { return settings.locks.count(id) != 0; };

    for (size_t begin = 0; begin < n;) {
        const double u = starts[begin];
        size_t end = begin + 1;
        while (end < n && std::fabs(starts[end] - u) < kMinNoteBeats)
            ++end;

        bool groupLocked = false;
        for (size_t k = begin; k < end && !groupLocked; ++k)
            groupLocked = isLocked(source.notes[order[k]].id);

        const uint32_t h = positionHash(u, seedTerm);
        const Choice target = chooseTarget(u, h);

        double shift = 0.0;
        if (!groupLocked) {
            const double r = ((h >> 8) & 0xFFFFu) / 65535.0 * 2.0 - 1.0;
            const double jitter = s.humanize * r * 0.001 * s.tempo / 60.0 * keep; // ms to beats
            shift = (target.time - u) * pull + jitter;
            shift = std::max(std::min(shift, M), -M);
        }

        const double lo = begin == 0 ? 0.0 : (starts[begin - 1] + u) * 0.5 + kMinNoteBeats;
        const double hi = end == n ? kLatestStart : (starts[end] + u) * 0.5 - kMinNoteBeats;

        for (size_t k = begin; k < end; ++k) {
            const Note& from = source.notes[order[k]];
            if (isLocked(from.id) || keep <= 0.0)
                continue;
            Note& to = result.notes[order[k]];

            // Between the neighbours' midpoints; the lower bound wins when they
            // cross, and no start may pass the latest start of the phrase.
            double start = std::min(from.start + shift, hi);
            start = std::max(start, lo);
            start = std::min(start, kLatestStart);

            double length = ((from.length * s.lengthPercent) * 0.01 - from.length) * keep + from.length;
            if (s.gate) {
                const double P = nextHitAfter(start);
                if (P < 1e20)
                    length = std::min(length, std::max(P - start, kGateClearance) * gateFactor);
            }
            constexpr double kMaxNoteBeats = 16.0;
            length = std::min(length, std::min(kMaxNoteBeats, kMaxPhraseBeats - start));
            length = std::max(length, kMinNoteBeats);

            const float accentTarget = target.strength * 50.0f + 65.0f;
            const float a = (accentTarget - static_cast<float>(from.velocity)) * s.accent;
            double velocity = from.velocity + a * 0.01 * keep * accentFactor;
            velocity = std::max(std::min(velocity, 127.0), 1.0);

            to.start = start;
            to.length = length;
            to.velocity = static_cast<int32_t>(std::round(velocity));
        }
        begin = end;
    }

    std::stable_sort(result.notes.begin(), result.notes.end(), [](const Note& a, const Note& b) {
        return a.start < b.start || (a.start == b.start && a.id < b.id);
    });

    if (keep > 0.0) {
        // A note is cut where the next note of its pitch and channel begins
        // inside it. Only those notes can cut it, so they are visited through
        // an index grouped by pitch and channel, in the new order.
        std::vector<Note>& notes = result.notes;
        std::vector<size_t> byVoice(n);
        std::iota(byVoice.begin(), byVoice.end(), size_t{0});
        std::stable_sort(byVoice.begin(), byVoice.end(), [&](size_t a, size_t b) {
            if (notes[a].pitch != notes[b].pitch)
                return notes[a].pitch < notes[b].pitch;
            return notes[a].channel < notes[b].channel;
        });
        for (size_t k = 0; k < n; ++k) {
            Note& w = notes[byVoice[k]];
            if (isLocked(w.id))
                continue;
            const double wEnd = w.start + w.length;
            for (size_t j = k + 1; j < n; ++j) {
                const Note& x = notes[byVoice[j]];
                if (x.pitch != w.pitch || x.channel != w.channel || x.start >= wEnd)
                    break;
                if (x.start - w.start > kMinNoteBeats) {
                    w.length = x.start - w.start;
                    break;
                }
            }
        }
    }
    return result;
}

} // namespace beatloom
