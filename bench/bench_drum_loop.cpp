// Reading and detecting the largest drum loops the reader accepts: a minute of
// stereo at 96 kHz, as 24-bit PCM (about 35 MB) and as 32-bit float (about 46 MB).
#include "DrumHits.hpp"
#include "WavReader.hpp"

#include "support/DrumSynth.hpp"
#include "support/WavWriter.hpp"

#include <aubio/aubio.h>
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr uint32_t kRate = 96000;
constexpr double kSeconds = 60.0;
constexpr double kReadTargetMs = 60.0;
constexpr double kDetectTargetMs = 80.0;
constexpr float kSensitivity = 55.0f;
const char* const kReadOnlyVariable = "BEATLOOM_BENCH_READ_ONLY";

// Peak resident kilobytes of this process so far (VmHWM), -1 when unknown.
long peakResidentKilobytes()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    long kilobytes = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kilobytes) == 1)
            break;
    std::fclose(status);
    return kilobytes;
}

// A child started with the variable set reads the named file (or nothing, for
// the baseline), prints its peak resident size and exits before the benchmark
// runner starts, so the peak is the read's own and not the parent's.
const bool kIsReadChild = [] {
    const char* path = std::getenv(kReadOnlyVariable);
    if (path == nullptr)
        return false;
    if (*path != '\0') {
        try {
            benchmark::DoNotOptimize(beatloom::readWavFile(path).samples.data());
        } catch (...) {
            std::_Exit(2);
        }
    }
    std::printf("%ld\n", peakResidentKilobytes());
    std::fflush(stdout);
    std::_Exit(0);
}();

struct LoopFiles {
    std::string folder;
    std::string pcm24;
    std::string float32;
    size_t pcm24Bytes = 0;
    size_t float32Bytes = 0;

    LoopFiles()
    {
        char pattern[] = "/tmp/beatloom_bench_XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            std::abort();
        folder = pattern;
        pcm24 = folder + "/loop_pcm24.wav";
        float32 = folder + "/loop_float32.wav";
        const ensemble::Audio loop =
            beatloom::testkit::synthLoop(kRate, kSeconds, beatloom::testkit::rockBeat(kRate, 30, 120.0, 0.6, {0, 37, 101}));
        beatloom::testkit::Format pcm;
        pcm.channels = 2;
        pcm.bits = 24;
        beatloom::testkit::Format ieee;
        ieee.tag = beatloom::testkit::kFloat;
        ieee.channels = 2;
        ieee.bits = 32;
        const beatloom::testkit::Bytes pcmBytes = beatloom::testkit::audioToWav(loop, pcm);
        const beatloom::testkit::Bytes floatBytes = beatloom::testkit::audioToWav(loop, ieee);
        pcm24Bytes = pcmBytes.size();
        float32Bytes = floatBytes.size();
        if (!beatloom::testkit::writeFile(pcm24, pcmBytes) || !beatloom::testkit::writeFile(float32, floatBytes))
            std::abort();
    }

    ~LoopFiles()
    {
        std::remove(pcm24.c_str());
        std::remove(float32.c_str());
        ::rmdir(folder.c_str());
    }
};

const LoopFiles& loopFiles()
{
    static const LoopFiles files;
    return files;
}

double megabytes(double bytes)
{
    return bytes / 1e6;
}

void readLoop(benchmark::State& state, const std::string& path, size_t fileBytes)
{
    for (auto _ : state) {
        const ensemble::Audio audio = beatloom::readWavFile(path);
        benchmark::DoNotOptimize(audio.samples.data());
    }
    state.SetLabel("target <= " + std::to_string(static_cast<int>(kReadTargetMs)) + " ms");
    state.counters["target_ms"] = kReadTargetMs;
    state.counters["file_MB"] = megabytes(static_cast<double>(fileBytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileBytes));
}

void BM_ReadWavPcm24Stereo96k60s(benchmark::State& state)
{
    readLoop(state, loopFiles().pcm24, loopFiles().pcm24Bytes);
}
BENCHMARK(BM_ReadWavPcm24Stereo96k60s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadWavFloat32Stereo96k60s(benchmark::State& state)
{
    readLoop(state, loopFiles().float32, loopFiles().float32Bytes);
}
BENCHMARK(BM_ReadWavFloat32Stereo96k60s)->Unit(benchmark::kMillisecond)->UseRealTime();

void detectLoop(benchmark::State& state, const ensemble::Audio& audio)
{
    size_t hits = 0;
    for (auto _ : state)
        hits = beatloom::detectDrumHits(audio, kSensitivity).size();
    state.SetLabel("target <= " + std::to_string(static_cast<int>(kDetectTargetMs)) + " ms");
    state.counters["target_ms"] = kDetectTargetMs;
    state.counters["hits"] = static_cast<double>(hits);
}

// The loop holds digital silence between its strokes.
void BM_DetectDrumHits96k60s(benchmark::State& state)
{
    detectLoop(state, beatloom::readWavFile(loopFiles().float32));
}
BENCHMARK(BM_DetectDrumHits96k60s)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same minute over a noise floor at about -120 dBFS, as a recording has
// it, in place of the digital silence; the silent loop's time over this one
// shows what silence costs.
void BM_DetectDrumHitsNoiseFloor96k60s(benchmark::State& state)
{
    constexpr double kNoisePeak = 1.7e-6; // uniform noise: RMS 1e-6, -120 dBFS
    ensemble::Audio audio = beatloom::readWavFile(loopFiles().float32);
    beatloom::testkit::Noise noise(7);
    for (float& sample : audio.samples)
        sample = static_cast<float>(static_cast<double>(sample) + kNoisePeak * noise.next());
    detectLoop(state, audio);
}
BENCHMARK(BM_DetectDrumHitsNoiseFloor96k60s)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peers on the same audio, each printed beside its counterpart as a ratio.

// aubio's default onset detector as its command line runs it (512-sample
// windows, 256-sample hops) over the same minute, mixed to mono as it takes it.
void BM_PeerAubioOnset96k60s(benchmark::State& state)
{
    const ensemble::Audio audio = beatloom::readWavFile(loopFiles().float32);
    constexpr uint_t kWindow = 512, kHop = 256;
    size_t onsets = 0;
    for (auto _ : state) {
        aubio_onset_t* onset = new_aubio_onset("default", kWindow, kHop, kRate);
        fvec_t* in = new_fvec(kHop);
        fvec_t* out = new_fvec(2);
        onsets = 0;
        const size_t frames = audio.frameCount();
        for (size_t start = 0; start + kHop <= frames; start += kHop) {
            for (uint_t i = 0; i < kHop; ++i)
                in->data[i] = 0.5f * (audio.samples[2 * (start + i)] + audio.samples[2 * (start + i) + 1]);
            aubio_onset_do(onset, in, out);
            onsets += out->data[0] != 0.0f ? 1 : 0;
        }
        del_fvec(out);
        del_fvec(in);
        del_aubio_onset(onset);
    }
    state.counters["onsets"] = static_cast<double>(onsets);
}
BENCHMARK(BM_PeerAubioOnset96k60s)->Unit(benchmark::kMillisecond)->UseRealTime();

// libsndfile reading a whole file as interleaved floats, into a new buffer
// each time or into one buffer kept between reads.
void sndfileRead(benchmark::State& state, const std::string& path, bool reuse)
{
    std::vector<float> kept;
    for (auto _ : state) {
        SF_INFO info = {};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        if (file == nullptr) {
            state.SkipWithError("libsndfile cannot open the file");
            return;
        }
        std::vector<float> fresh;
        std::vector<float>& samples = reuse ? kept : fresh;
        samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
        benchmark::DoNotOptimize(sf_readf_float(file, samples.data(), info.frames));
        sf_close(file);
        benchmark::DoNotOptimize(samples.data());
    }
}

void BM_PeerSndfileFreshPcm24Stereo96k60s(benchmark::State& state)
{
    sndfileRead(state, loopFiles().pcm24, false);
}
BENCHMARK(BM_PeerSndfileFreshPcm24Stereo96k60s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerSndfileReusedPcm24Stereo96k60s(benchmark::State& state)
{
    sndfileRead(state, loopFiles().pcm24, true);
}
BENCHMARK(BM_PeerSndfileReusedPcm24Stereo96k60s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerSndfileFreshFloat32Stereo96k60s(benchmark::State& state)
{
    sndfileRead(state, loopFiles().float32, false);
}
BENCHMARK(BM_PeerSndfileFreshFloat32Stereo96k60s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerSndfileReusedFloat32Stereo96k60s(benchmark::State& state)
{
    sndfileRead(state, loopFiles().float32, true);
}
BENCHMARK(BM_PeerSndfileReusedFloat32Stereo96k60s)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak resident kilobytes of a fresh copy of this program that reads `path` and exits.
long childPeakKilobytes(const std::string& path)
{
    const std::string variable = std::string(kReadOnlyVariable) + "=" + path;
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.push_back(*e);
    env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char name[] = "beatloom_bench";
    char* argv[] = {name, nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    long kilobytes = -1;
    if (spawned == 0) {
        char text[64] = {};
        const ssize_t got = ::read(fds[0], text, sizeof text - 1);
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && got > 0)
            kilobytes = std::strtol(text, nullptr, 10);
    }
    ::close(fds[0]);
    return kilobytes;
}

void BM_ReadWavPeakResident(benchmark::State& state)
{
    const LoopFiles& files = loopFiles();
    long baseline = 0, peak = 0;
    for (auto _ : state) {
        baseline = childPeakKilobytes("");
        peak = childPeakKilobytes(files.float32);
    }
    if (baseline < 0 || peak < 0) {
        state.SkipWithError("the reading child failed");
        return;
    }
    // One buffer of the file's bytes and one output vector of two floats per frame.
    const double outputBytes = static_cast<double>(2 * static_cast<size_t>(kRate * kSeconds) * sizeof(float));
    const double budget = megabytes(static_cast<double>(files.float32Bytes) + outputBytes);
    const double used = megabytes(static_cast<double>(peak - baseline) * 1024.0);
    state.counters["peak_MB"] = megabytes(static_cast<double>(peak) * 1024.0);
    state.counters["read_MB"] = used;
    // Allow half a megabyte for the stdio buffer and page rounding.
    state.counters["budget_MB"] = budget + 0.5;
    char label[96];
    std::snprintf(label, sizeof label, "read %.2f MB, target <= file + output = %.2f MB", used, budget);
    state.SetLabel(label);
}
BENCHMARK(BM_ReadWavPeakResident)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
