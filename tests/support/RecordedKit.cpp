/*
 * Builds drum loops from recorded kit samples for detection tests, together with the onset times a
 * detector should find in them. Each sample file is read with libsndfile, resampled to the loop
 * rate, and cached by kit, file and rate. A groove's step patterns become strikes with timing and
 * gain jitter, swing and flams. The strikes are mixed with choke fades, scaled to a fixed peak,
 * and optionally given noise. Strikes that start within 10 ms of each other are merged into one
 * expected onset, and scoreHits pairs those onsets one to one with detected times.
 */
#include "RecordedKit.hpp"

#include "DrumSynth.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

namespace beatloom::testkit {

namespace {

const char* const kKitFolder = "/usr/share/hydrogen/data/drumkits/";
// This is a share of the peak amplitude. attackFrame puts the attack at the first frame that
// reaches this share.
constexpr double kAttackShare = 0.1; // 20 dB below the peak
// Strikes that start this close to the first strike of a group count as one onset. The window is
// measured from that first strike, so a chain of close strikes cannot stretch it.
constexpr double kOnsetGroupSeconds = 0.010;
constexpr double kFlamLeadSeconds = 0.007;
// Both jitters scale a Noise value in [-1, 1), so a strike moves by up to ±2 ms and its gain by up
// to ±10%.
constexpr double kJitterSeconds = 0.002;
constexpr double kGainJitter = 0.1;
constexpr double kLoopPeak = 0.9; // a mastered loop's peak, 1 dB below full scale
// The earliest strike lands at 0.05 − 0.007 − 0.002 s at worst, which stays after frame zero.
constexpr double kLeadInSeconds = 0.05;
constexpr double kTailSeconds = 1.0;
constexpr double kChokeSeconds = 0.005; // the fade of a choked strike

// Both channels always have the same length. A mono file fills both of them.
struct Recording {
    uint32_t rate = 0;
    std::vector<float> left;
    std::vector<float> right;
};

// Throws when the file cannot be opened. Only the frames actually read are kept. A channel beyond
// the second is dropped, and a mono file's single channel is copied into right.
Recording readRecording(const std::string& path)
{
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw std::runtime_error("cannot read the drum sample " + path + " (install hydrogen-drumkits)");
    std::vector<float> interleaved(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    Recording r;
    r.rate = static_cast<uint32_t>(info.samplerate);
    const size_t channels = static_cast<size_t>(info.channels);
    for (size_t f = 0; f < static_cast<size_t>(got); ++f) {
        r.left.push_back(interleaved[f * channels]);
        r.right.push_back(interleaved[f * channels + (channels > 1 ? 1 : 0)]);
    }
    return r;
}

// Catmull-Rom interpolation of one channel at `rate`.
std::vector<float> resample(const std::vector<float>& in, uint32_t from, uint32_t to)
{
    if (from == to || in.empty())
        return in;
    const double step = static_cast<double>(from) / to;
    const size_t frames = static_cast<size_t>(static_cast<double>(in.size()) / step);
    // Neighbours outside the input read as zero, so the first and last output frames are
    // interpolated against silence.
    const auto at = [&](long i) { return i < 0 || i >= static_cast<long>(in.size()) ? 0.0 : static_cast<double>(in[i]); };
    std::vector<float> out(frames);
    for (size_t k = 0; k < frames; ++k) {
        const double pos = static_cast<double>(k) * step;
        const long i = static_cast<long>(pos);
        const double t = pos - static_cast<double>(i);
        const double p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
        // A cubic through p1 at t = 0 and p2 at t = 1, with slopes taken from p0 and p3.
        out[k] = static_cast<float>(
            p1 + 0.5 * t * (p2 - p0 + t * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + t * (3.0 * (p1 - p2) + p3 - p0))));
    }
    return out;
}

// The peak covers both channels. The attack is the first frame where either channel reaches a
// tenth of it. A silent or empty sound gives frame 0.
size_t attackFrame(const Sound& s)
{
    float peak = 0.0f;
    for (size_t i = 0; i < s.left.size(); ++i)
        peak = std::max({peak, std::fabs(s.left[i]), std::fabs(s.right[i])});
    for (size_t i = 0; i < s.left.size(); ++i)
        if (std::max(std::fabs(s.left[i]), std::fabs(s.right[i])) >= kAttackShare * peak)
            return i;
    return 0;
}

// Strikes are sorted by start time. Each onset is a strike's time plus its sound's attack offset.
// A merged group keeps its earliest onset, and it stays a ghost only if every member is one. A
// flam's grace strike, 7 ms before its main strike, therefore merges with it and is never a ghost.
// The final sort is needed because different attack offsets can reorder onsets.
std::vector<Onset> groupOnsets(std::vector<Strike> strikes, uint32_t rate)
{
    std::sort(strikes.begin(), strikes.end(), [](const Strike& a, const Strike& b) { return a.time < b.time; });
    std::vector<Onset> onsets;
    double groupStart = -1.0;
    for (const Strike& s : strikes) {
        const double onset = s.time + static_cast<double>(s.sound->attack) / rate;
        if (!onsets.empty() && s.time - groupStart <= kOnsetGroupSeconds) {
            onsets.back().time = std::min(onsets.back().time, onset);
            onsets.back().ghost = onsets.back().ghost && s.ghost;
            continue;
        }
        onsets.push_back({onset, s.ghost});
        groupStart = s.time;
    }
    std::sort(onsets.begin(), onsets.end(), [](const Onset& a, const Onset& b) { return a.time < b.time; });
    return onsets;
}

// '.' and any unknown character give 0, which means no strike. 'f' is a flam at the same gain as
// 'x', and 'g' marks a ghost note.
double stepGain(char c)
{
    switch (c) {
    case 'X': return 1.0;
    case 'x': return 0.7;
    case 'o': return 0.45;
    case 'g': return 0.14;
    case 'f': return 0.7;
    default: return 0.0;
    }
}

} // namespace

// The cache is shared by all callers under one mutex. The returned reference stays valid, since
// later inserts into a std::map never move existing entries. A failed read throws, and nothing is
// cached for it.
const Sound& kitSound(const std::string& kit, const std::string& file, uint32_t rate)
{
    static std::mutex lock;
    static std::map<std::tuple<std::string, std::string, uint32_t>, Sound> cache;
    std::lock_guard<std::mutex> guard(lock);
    const auto key = std::make_tuple(kit, file, rate);
    const auto found = cache.find(key);
    if (found != cache.end())
        return found->second;
    const Recording r = readRecording(std::string(kKitFolder) + kit + "/" + file);
    Sound s;
    s.rate = rate;
    s.left = resample(r.left, r.rate, rate);
    s.right = resample(r.right, r.rate, rate);
    s.attack = attackFrame(s);
    return cache.emplace(key, std::move(s)).first->second;
}

// Each strike's sound is expected to be at `rate` already. Samples are added from the rounded
// start frame and clipped at the loop's end.
Loop mixLoop(const std::string& name, uint32_t rate, double seconds, const std::vector<Strike>& strikes, double noiseRms)
{
    Loop loop;
    loop.name = name;
    loop.strikes = strikes;
    loop.audio.sampleRate = rate;
    const size_t frames = static_cast<size_t>(std::llround(seconds * rate));
    std::vector<double> left(frames, 0.0), right(frames, 0.0);
    const size_t fade = static_cast<size_t>(kChokeSeconds * rate);
    for (const Strike& s : strikes) {
        const size_t start = static_cast<size_t>(std::llround(s.time * rate));
        size_t end = start + s.sound->left.size();
        // In a nonzero choke group, any later strike in the same group cuts this one 5 ms after
        // its own start. At 48 kHz, a next strike at 0.5 s sets the end to 24000 + 240 frames.
        for (const Strike& next : strikes)
            if (s.chokeGroup != 0 && next.chokeGroup == s.chokeGroup && next.time > s.time)
                end = std::min(end, static_cast<size_t>(std::llround(next.time * rate)) + fade);
        for (size_t f = start; f < end && f < frames; ++f) {
            // The linear fade also covers the last fade frames of a sample that was not choked.
            const double tail = end - f < fade ? static_cast<double>(end - f) / static_cast<double>(fade) : 1.0;
            left[f] += tail * s.gain * s.sound->left[f - start];
            right[f] += tail * s.gain * s.sound->right[f - start];
        }
    }
    double peak = 0.0;
    for (size_t i = 0; i < frames; ++i)
        peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    // The mix is scaled so its peak is 0.9, while an all-silent mix is left at scale 1. The noise
    // is added after scaling, so noiseRms is an absolute level. Its seed is fixed, so each loop
    // repeats exactly.
    const double scale = peak > 0.0 ? kLoopPeak / peak : 1.0;
    Noise noise(7);
    const double uniformToRms = std::sqrt(3.0); // a uniform value in [-1, 1) has an RMS of 1/sqrt(3)
    loop.audio.samples.resize(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const double nl = noiseRms > 0.0 ? noiseRms * uniformToRms * noise.next() : 0.0;
        const double nr = noiseRms > 0.0 ? noiseRms * uniformToRms * noise.next() : 0.0;
        loop.audio.samples[2 * i] = static_cast<float>(scale * left[i] + nl);
        loop.audio.samples[2 * i + 1] = static_cast<float>(scale * right[i] + nr);
    }
    // The expected onsets come from the strikes alone, not from the mixed audio.
    loop.onsets = groupOnsets(strikes, rate);
    return loop;
}

Loop grooveLoop(const Groove& g)
{
    // For example, 100 BPM at four steps a beat gives 0.15 s per step. A bar always holds four
    // beats, and each pattern repeats modulo its length, so a 16-step pattern repeats every bar.
    const double stepSeconds = 60.0 / g.bpm / g.stepsPerBeat;
    const size_t stepsPerBar = static_cast<size_t>(4 * g.stepsPerBeat);
    const size_t totalSteps = stepsPerBar * static_cast<size_t>(g.bars);
    // The seed comes from bpm and rate, so each groove is repeatable. All lines share one
    // generator, drawing jitter and then gain per strike, so reordering lines changes every value
    // that follows.
    Noise human(static_cast<uint32_t>(g.bpm * 10.0) + g.rate);
    std::vector<Strike> strikes;
    for (const Line& line : g.lines) {
        const Sound& sound = kitSound(g.kit, line.file, g.rate);
        const std::string steps = line.steps;
        for (size_t k = 0; k < totalSteps; ++k) {
            const char c = steps[k % steps.size()];
            if (stepGain(c) == 0.0)
                continue;
            // Swing delays odd steps by a share of a step. At 92 BPM and 0.3 swing, that is 0.3 ×
            // 0.163 s, about 49 ms.
            const double swing = (k % 2 == 1) ? g.swing * stepSeconds : 0.0;
            const double time = kLeadInSeconds + static_cast<double>(k) * stepSeconds + swing + kJitterSeconds * human.next();
            const double gain = stepGain(c) * (1.0 + kGainJitter * human.next());
            if (c == 'f')
                strikes.push_back({time - kFlamLeadSeconds, &sound, 0.35 * gain, false, line.chokeGroup});
            strikes.push_back({time, &sound, gain, c == 'g', line.chokeGroup});
        }
    }
    // The tail leaves room for the last sounds to ring out past the final step.
    const double seconds = kLeadInSeconds + static_cast<double>(totalSteps) * stepSeconds + kTailSeconds;
    return mixLoop(g.name, g.rate, seconds, strikes, g.noiseRms);
}

const std::vector<Groove>& fixtureGrooves()
{
    // Built once, on first use.
    static const std::vector<Groove> grooves = {
        {"rock 48k 100 BPM with a tom fill", "Millo-Drums_v.1", 48000, 100.0, 4, 4, 0.0, 0.0,
         {{"bd1.flac", "X.......X.x....."},
          {"snare3.flac", "....X.......X..."},
          {"closehihat3.flac", std::string("x.o.x.o.x.o.x.o.x.o.x.o.x.o.x.o.x.o.x.o.x.o.x.o.") + "x.o.x.o.x.o.....", 1},
          {"tom1_a.flac", std::string(48, '.') + "............x.x."},
          {"tom2_1.flac", std::string(48, '.') + ".............x.x"}}},
        {"funk 96k 96 BPM with ghost notes and flams", "Millo-Drums_v.1", 96000, 96.0, 4, 4, 0.0, 0.0,
         {{"bd1.flac", "X.....x...X..x.."},
          {"snare3.flac", ".g.gX..g.g.gf.g.X..g.g.gX.g..g.f"},
          {"closehihat3.flac", "x.o.x.o.x.o.x.o.", 1}}},
        {"swung sixteenths 48k 92 BPM", "Millo-Drums_v.1", 48000, 92.0, 4, 4, 0.3, 0.0,
         {{"bd1.flac", "X......x..X....."}, {"snare3.flac", "....X.......X..g"}, {"closehihat3.flac", "xoxoxoxoxoxoxoxo", 1}}},
        {"shuffle 96k 80 BPM on the ride", "Millo-Drums_v.1", 96000, 80.0, 4, 3, 0.0, 0.0,
         {{"bd1.flac", "X.....X..x.."}, {"snare1.flac", "...X.g...X.g"}, {"ride2.flac", "x.ox.ox.ox.o"}}},
        {"busy sixteenth hats 48k 140 BPM", "Millo-Drums_v.1", 48000, 140.0, 4, 4, 0.0, 0.0,
         {{"bd1.flac", "X..X..X...X....."},
          {"snare3.flac", "....X.......X..."},
          {"closehihat3.flac", "XxoxXxoxXxoxXxo.", 1},
          {"openhat2.flac", "...............x", 1}}},
        {"crash ringing over the groove 96k 120 BPM", "Millo-Drums_v.1", 96000, 120.0, 4, 4, 0.0, 0.0,
         {{"crash.flac", "X..............................."},
          {"bd1.flac", "X.......X.X....."},
          {"snare3.flac", "....X.......X..."},
          {"closehihat3.flac", "..o...o...o...o.", 1}}},
        {"drum and bass 48k 170 BPM in light noise", "Millo-Drums_v.1", 48000, 170.0, 4, 4, 0.0, 0.002,
         {{"bd1.flac", "X.........X....."}, {"snare3.flac", "....X..g.....X.."}, {"closehihat3.flac", "x.x.x.x.x.x.x.x.", 1}}},
        {"breakbeat 96k 125 BPM", "VariBreaks", 96000, 125.0, 4, 4, 0.0, 0.0,
         {{"VP Kick 1.flac", "X.X.......X....."},
          {"VP Snare 1.flac", "....X..o.o..X..o"},
          {"VP Hat 1 Cl.flac", "x.x.x.x.x.x.x...", 1},
          {"VP Hat 1 Op.flac", ".............x..", 1}}},
    };
    return grooves;
}

// Sums every count, so the scores of several loops pool into one.
Score& Score::operator+=(const Score& o)
{
    onsets += o.onsets;
    hits += o.hits;
    matched += o.matched;
    ghosts += o.ghosts;
    ghostsFound += o.ghostsFound;
    errorSum += o.errorSum;
    return *this;
}

// Every onset–hit pair within the tolerance is a candidate, and candidates are taken nearest
// first, with each onset and each hit used at most once. For example, onsets 1.00 and 1.02 with
// hits 1.01 and 1.015 match 1.02 to 1.015 (0.005) and then 1.00 to 1.01 (0.01), giving 2 matches
// and an errorSum of 0.015.
Score scoreHits(const std::vector<Onset>& onsets, const std::vector<double>& hits, double tolerance)
{
    struct Pair {
        double distance;
        size_t onset;
        size_t hit;
    };
    std::vector<Pair> pairs;
    for (size_t i = 0; i < onsets.size(); ++i)
        for (size_t j = 0; j < hits.size(); ++j) {
            const double d = std::fabs(hits[j] - onsets[i].time);
            if (d <= tolerance)
                pairs.push_back({d, i, j});
        }
    // std::sort is not stable, so pairs at equal distances can be taken in either order.
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.distance < b.distance; });
    std::vector<bool> onsetTaken(onsets.size(), false), hitTaken(hits.size(), false);
    Score s;
    s.onsets = onsets.size();
    s.hits = hits.size();
    for (const Onset& o : onsets)
        s.ghosts += o.ghost ? 1 : 0;
    for (const Pair& p : pairs) {
        if (onsetTaken[p.onset] || hitTaken[p.hit])
            continue;
        onsetTaken[p.onset] = hitTaken[p.hit] = true;
        ++s.matched;
        s.errorSum += p.distance;
        s.ghostsFound += onsets[p.onset].ghost ? 1 : 0;
    }
    return s;
}

// Keeps the hits' order and drops every field but the time.
std::vector<double> hitTimes(const std::vector<beatloom::DrumHit>& hits)
{
    std::vector<double> times;
    for (const beatloom::DrumHit& h : hits)
        times.push_back(h.time);
    return times;
}

} // namespace beatloom::testkit
