#include "Generator.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace beatloom {

namespace {

constexpr double kBeatsPerBar = 4.0;
constexpr double kTicksPerBeat = 960.0;
constexpr double kTwoTo32 = 4294967296.0;
// The latest start that still leaves room for the shortest note.
constexpr double kLatestStart = kMaxPhraseBeats - kMinNoteBeats;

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

double circularDistance(double a, double b, double loopBeats)
{
    const double d = std::fabs(a - b);
    return std::min(d, loopBeats - d);
}

// Smallest circular distance from point to any of the sorted hit times. The
// nearest hit on either side and the two ends of the list (for the distance
// the other way round the loop) always hold the minimum.
double nearestHitDistance(const std::vector<double>& times, double point, double loopBeats)
{
    double nearest = loopBeats;
    const size_t count = times.size();
    const size_t after = static_cast<size_t>(std::lower_bound(times.begin(), times.end(), point) - times.begin());
    if (after < count)
        nearest = std::min(nearest, circularDistance(point, times[after], loopBeats));
    if (after > 0)
        nearest = std::min(nearest, circularDistance(point, times[after - 1], loopBeats));
    nearest = std::min(nearest, circularDistance(point, times.front(), loopBeats));
    nearest = std::min(nearest, circularDistance(point, times.back(), loopBeats));
    return nearest;
}

std::vector<RhythmTarget> buildTargets(RhythmMode mode, const std::vector<DrumHit>& folded, double loopBeats)
{
    constexpr double kSyncopationOffset = 0.25; // beats before and after a hit
    constexpr double kSyncopationClearance = 0.08;
    constexpr double kMinAnswerGap = 0.2;
    constexpr double kAnswerStrengthScale = 0.6;
    constexpr double kAnswerStrengthFloor = 0.4;

    std::vector<RhythmTarget> targets;
    if (mode == RhythmMode::follow) {
        for (const DrumHit& hit : folded)
            targets.push_back({hit.time, hit.strength});
    } else if (mode == RhythmMode::syncopate) {
        std::vector<double> times(folded.size());
        for (size_t i = 0; i < folded.size(); ++i)
            times[i] = folded[i].time;
        for (const DrumHit& hit : folded) {
            for (const double side : {-kSyncopationOffset, kSyncopationOffset}) {
                const double point = std::fmod((side + hit.time) + loopBeats, loopBeats);
                if (nearestHitDistance(times, point, loopBeats) > kSyncopationClearance)
                    targets.push_back({point, hit.strength});
            }
        }
    } else {
        for (size_t i = 0; i < folded.size(); ++i) {
            const double time = folded[i].time;
            const double next = i + 1 < folded.size() ? folded[i + 1].time : folded.front().time + loopBeats;
            const double gap = next - time;
            if (gap >= kMinAnswerGap)
                targets.push_back({std::fmod(time + gap * 0.5, loopBeats),
                                   static_cast<float>(folded[i].strength * kAnswerStrengthScale +
                                                      kAnswerStrengthFloor)});
        }
    }
    if (targets.empty())
        for (const DrumHit& hit : folded)
            targets.push_back({hit.time, hit.strength});
    return targets;
}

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

namespace {

// The quantities one proposal derives from the settings before it moves a note.
struct ProposalTerms {
    double loopBeats = 4.0;
    double maxShift = 0.0;     // beats a group may move either way
    double keep = 1.0;         // the share of each change that is applied
    double pull = 0.0;         // the share of the way to the target a group moves
    double gateFactor = 1.0;   // scales the room up to the next hit when gating
    double accentFactor = 0.0; // scales the velocity change toward the target's accent
    uint32_t seedTerm = 0;     // mixed into every onset's hash
    bool explore = false;      // proposal 3 jitters the target scores
};

ProposalTerms proposalTerms(const GenerationSettings& s, int proposal, const DrumLoop& loop)
{
    // 0, 1, 2 for proposals 1, 2, 3: each one pulls harder than the one before.
    const double step = proposal - 1;
    ProposalTerms t;
    t.loopBeats = loopLengthBeats(loop.audio.get(), s.bars, s.tempo);
    t.maxShift = s.maxShift;
    t.keep = 1.0 - s.preserve * 0.01;
    t.pull = (0.275 * step + 0.45) * (s.strength * 0.01) * t.keep;
    t.gateFactor = (1.0 - t.pull) * 0.35 + 0.65;
    t.accentFactor = step * 0.25 + 0.5;
    t.seedTerm = s.seed + 7919u * static_cast<uint32_t>(proposal);
    t.explore = proposal == 3;
    return t;
}

// The targets sorted by time, equal times in list order.
std::vector<IndexedTarget> targetsByTime(const std::vector<RhythmTarget>& targets)
{
    std::vector<IndexedTarget> byTime(targets.size());
    for (size_t i = 0; i < targets.size(); ++i)
        byTime[i] = {targets[i].time, targets[i].strength, static_cast<uint32_t>(i)};
    std::sort(byTime.begin(), byTime.end(), [](const IndexedTarget& a, const IndexedTarget& b) {
        return a.time < b.time || (a.time == b.time && a.index < b.index);
    });
    return byTime;
}

struct Choice {
    double time;
    float strength;
};

// The best target within reach of an onset, looked for in the loop copy the
// onset falls in and the copies either side: the lowest score (distance less
// a bonus for strength, plus the explore jitter), among equal scores the lower
// copy and then the earlier target of the list. Without one in reach the onset
// stays where it is, with a middle accent.
Choice chooseTarget(const std::vector<IndexedTarget>& byTime, const ProposalTerms& t, double onset, uint32_t onsetHash)
{
    constexpr double kReachSlack = 1e-8;
    constexpr double kStrengthBonus = 0.12;
    constexpr double kExploreJitter = 0.08;
    const double reach = t.maxShift + kReachSlack;

    Choice best{onset, 0.5f};
    double bestScore = 1e30;
    const double onsetCopy = std::floor(onset / t.loopBeats);
    for (int k = -1; k <= 1; ++k) {
        const double copyStart = (onsetCopy + k) * t.loopBeats;
        const auto first = std::partition_point(byTime.begin(), byTime.end(), [&](const IndexedTarget& target) {
            const double placed = target.time + copyStart;
            return placed < 0.0 || (placed < onset && std::fabs(placed - onset) > reach);
        });
        const auto last = std::partition_point(first, byTime.end(), [&](const IndexedTarget& target) {
            const double placed = target.time + copyStart;
            return !(placed > onset && std::fabs(placed - onset) > reach);
        });
        double copyScore = 0.0;
        const IndexedTarget* copyBest = nullptr;
        for (auto it = first; it != last; ++it) {
            const double placed = it->time + copyStart;
            const double distance = std::fabs(placed - onset);
            double jitter = 0.0;
            if (t.explore)
                jitter = (positionHash(placed, onsetHash) & 0xFFFFu) / 65535.0 * t.maxShift * kExploreJitter;
            const double score = (distance - it->strength * t.maxShift * kStrengthBonus) + jitter;
            if (copyBest == nullptr || score < copyScore || (score == copyScore && it->index < copyBest->index)) {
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
}

constexpr double kGateClearance = 0.08;

// The first hit (in any of the three loop copies around it) that lies more
// than the clearance after a new start; 1e30 when there is none.
double nextHitAfter(const std::vector<double>& hitTimes, double loopBeats, double newStart)
{
    double nextHit = 1e30;
    const double startCopy = std::floor(newStart / loopBeats);
    const double threshold = newStart + kGateClearance;
    for (int k = -1; k <= 1; ++k) {
        const double copyStart = (startCopy + k) * loopBeats;
        const auto it = std::partition_point(hitTimes.begin(), hitTimes.end(),
                                             [&](double time) { return !(time + copyStart > threshold); });
        if (it != hitTimes.end())
            nextHit = std::min(nextHit, *it + copyStart);
    }
    return nextHit;
}

// What a proposal reads while it moves the groups of notes.
struct ProposalContext {
    const Phrase& source;
    const GenerationSettings& settings;
    const ProposalTerms& terms;
    const std::vector<IndexedTarget>& targets; // sorted by time
    const std::vector<double>& hitTimes;       // folded, sorted
    const std::vector<size_t>& order;          // note indices by start
    const std::vector<double>& starts;         // the starts in that order

    bool isLocked(uint32_t id) const { return settings.locks.count(id) != 0; }
};

// How far a group at this onset moves toward its target: the pull of the way
// there plus the humanize jitter, at most the max shift either way. A group
// holding a locked note stays.
double groupShift(const ProposalContext& c, double onset, const Choice& target, uint32_t onsetHash, bool groupLocked)
{
    if (groupLocked)
        return 0.0;
    const GenerationSettings& s = c.settings;
    const double direction = ((onsetHash >> 8) & 0xFFFFu) / 65535.0 * 2.0 - 1.0;
    const double jitter = s.humanize * direction * 0.001 * s.tempo / 60.0 * c.terms.keep; // ms to beats
    const double shift = (target.time - onset) * c.terms.pull + jitter;
    return std::max(std::min(shift, c.terms.maxShift), -c.terms.maxShift);
}

// One note of a moved group: its start between the neighbours' midpoints,
// its length rescaled and gated, its velocity drawn toward the target's accent.
void moveNote(const ProposalContext& c, const Note& from, Note& to, double shift, double earliest, double latest,
              const Choice& target)
{
    const GenerationSettings& s = c.settings;
    const ProposalTerms& t = c.terms;

    // The earliest bound wins when the bounds cross, and no start may pass
    // the latest start of the phrase.
    double start = std::min(from.start + shift, latest);
    start = std::max(start, earliest);
    start = std::min(start, kLatestStart);

    double length = ((from.length * s.lengthPercent) * 0.01 - from.length) * t.keep + from.length;
    if (s.gate) {
        const double nextHit = nextHitAfter(c.hitTimes, t.loopBeats, start);
        if (nextHit < 1e20)
            length = std::min(length, std::max(nextHit - start, kGateClearance) * t.gateFactor);
    }
    constexpr double kMaxNoteBeats = 16.0;
    length = std::min(length, std::min(kMaxNoteBeats, kMaxPhraseBeats - start));
    length = std::max(length, kMinNoteBeats);

    const float accentTarget = target.strength * 50.0f + 65.0f;
    const float accentPull = (accentTarget - static_cast<float>(from.velocity)) * s.accent;
    double velocity = from.velocity + accentPull * 0.01 * t.keep * t.accentFactor;
    velocity = std::max(std::min(velocity, 127.0), 1.0);

    to.start = start;
    to.length = length;
    to.velocity = static_cast<int32_t>(std::round(velocity));
}

// Moves the group of notes at positions begin..end of the start order (their
// starts within a tick of the first), all by one shift toward one target.
void moveGroup(const ProposalContext& c, size_t begin, size_t end, Phrase& result)
{
    const size_t n = c.starts.size();
    const double onset = c.starts[begin];

    bool groupLocked = false;
    for (size_t k = begin; k < end && !groupLocked; ++k)
        groupLocked = c.isLocked(c.source.notes[c.order[k]].id);

    const uint32_t onsetHash = positionHash(onset, c.terms.seedTerm);
    const Choice target = chooseTarget(c.targets, c.terms, onset, onsetHash);
    const double shift = groupShift(c, onset, target, onsetHash, groupLocked);

    // Between the midpoints to the neighbouring groups, a tick inside them.
    const double earliest = begin == 0 ? 0.0 : (c.starts[begin - 1] + onset) * 0.5 + kMinNoteBeats;
    const double latest = end == n ? kLatestStart : (c.starts[end] + onset) * 0.5 - kMinNoteBeats;

    for (size_t k = begin; k < end; ++k) {
        const Note& from = c.source.notes[c.order[k]];
        if (c.isLocked(from.id) || c.terms.keep <= 0.0)
            continue;
        moveNote(c, from, result.notes[c.order[k]], shift, earliest, latest, target);
    }
}

// A note is cut where the next note of its pitch and channel begins inside
// it. Only those notes can cut it, so they are visited through an index
// grouped by pitch and channel, in the new order.
void trimOverlaps(std::vector<Note>& notes, const LockSet& locks)
{
    const size_t n = notes.size();
    std::vector<size_t> byVoice(n);
    std::iota(byVoice.begin(), byVoice.end(), size_t{0});
    std::stable_sort(byVoice.begin(), byVoice.end(), [&](size_t a, size_t b) {
        if (notes[a].pitch != notes[b].pitch)
            return notes[a].pitch < notes[b].pitch;
        return notes[a].channel < notes[b].channel;
    });
    for (size_t k = 0; k < n; ++k) {
        Note& cut = notes[byVoice[k]];
        if (locks.count(cut.id) != 0)
            continue;
        const double cutEnd = cut.start + cut.length;
        for (size_t j = k + 1; j < n; ++j) {
            const Note& later = notes[byVoice[j]];
            if (later.pitch != cut.pitch || later.channel != cut.channel || later.start >= cutEnd)
                break;
            if (later.start - cut.start > kMinNoteBeats) {
                cut.length = later.start - cut.start;
                break;
            }
        }
    }
}

} // namespace

Phrase generateProposal(const Phrase& source, const GenerationSettings& settings, int proposal,
                        const DrumLoop& loop)
{
    Phrase result = source;
    result.tempo = settings.tempo;
    if (proposal < 1 || proposal > 3 || !loop.audio || loop.hits.empty())
        return result;

    const ProposalTerms terms = proposalTerms(settings, proposal, loop);
    const std::vector<DrumHit> folded = foldHitsIntoLoop(loop, settings.tempo, settings.bars, settings.offset);
    if (folded.empty())
        throw std::runtime_error("No hay golpes dentro del loop elegido. Revisa COMPASES y DESFASE.");

    std::vector<double> hitTimes(folded.size());
    for (size_t i = 0; i < folded.size(); ++i)
        hitTimes[i] = folded[i].time;
    const std::vector<IndexedTarget> targets = targetsByTime(buildTargets(settings.mode, folded, terms.loopBeats));

    // The notes by start; notes within a tick of a group's first start move together.
    const size_t n = source.notes.size();
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return source.notes[a].start < source.notes[b].start; });
    std::vector<double> starts(n);
    for (size_t k = 0; k < n; ++k)
        starts[k] = source.notes[order[k]].start;

    const ProposalContext context{source, settings, terms, targets, hitTimes, order, starts};
    for (size_t begin = 0; begin < n;) {
        size_t end = begin + 1;
        while (end < n && std::fabs(starts[end] - starts[begin]) < kMinNoteBeats)
            ++end;
        moveGroup(context, begin, end, result);
        begin = end;
    }

    std::stable_sort(result.notes.begin(), result.notes.end(), [](const Note& a, const Note& b) {
        return a.start < b.start || (a.start == b.start && a.id < b.id);
    });
    if (terms.keep > 0.0)
        trimOverlaps(result.notes, settings.locks);
    return result;
}

} // namespace beatloom
