// Runs every benchmark, then prints each figure beside its target and
// whether the target is met. A benchmark states its target as one counter:
// "target_ms" (against its time per iteration), "target_pct" (against its
// "rt_pct") or "budget_MB" (against its "read_MB").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Figure {
    std::string name;
    double measured;
    double target;
    const char* unit;
};

class TargetReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto has = [&](const char* key) { return run.counters.find(key) != run.counters.end(); };
            const auto value = [&](const char* key) { return static_cast<double>(run.counters.at(key)); };
            if (run.error_occurred)
                continue;
            // Keyed by the benchmark's own name, without its "/real_time" and such.
            const std::string name = run.benchmark_name();
            times[name.substr(0, name.find('/'))] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (has("target_ms")) {
                const double ms = run.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
                figures.push_back({run.benchmark_name(), ms, value("target_ms"), "ms"});
            } else if (has("target_pct") && has("rt_pct")) {
                figures.push_back({run.benchmark_name(), value("rt_pct"), value("target_pct"), "% of a core"});
            } else if (has("budget_MB") && has("read_MB")) {
                figures.push_back({run.benchmark_name(), value("read_MB"), value("budget_MB"), "MB"});
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        int met = 0;
        std::printf("\n%-64s %12s %12s  %s\n", "benchmark", "measured", "target", "");
        for (const Figure& f : figures) {
            const bool ok = f.measured <= f.target;
            met += ok ? 1 : 0;
            std::printf("%-64s %12.4g %12.4g  %-12s %s\n", f.name.c_str(), f.measured, f.target, f.unit,
                        ok ? "met" : "MISSED");
        }
        std::printf("%d of %zu targets met\n", met, figures.size());
        printPeerRatios();
        printSilenceCost();
    }

private:
    // Ours beside a peer library on the same input in the same run.
    void printPeerRatios() const
    {
        struct Pair {
            const char* ours;
            const char* peer;
        };
        const Pair pairs[] = {
            {"BM_DetectDrumHits96k60s", "BM_PeerAubioOnset96k60s"},
            {"BM_ReadWavPcm24Stereo96k60s", "BM_PeerSndfileFreshPcm24Stereo96k60s"},
            {"BM_ReadWavPcm24Stereo96k60s", "BM_PeerSndfileReusedPcm24Stereo96k60s"},
            {"BM_ReadWavFloat32Stereo96k60s", "BM_PeerSndfileFreshFloat32Stereo96k60s"},
            {"BM_ReadWavFloat32Stereo96k60s", "BM_PeerSndfileReusedFloat32Stereo96k60s"},
        };
        std::printf("\n%-34s %-42s %10s %10s %14s\n", "ours", "peer", "ours ms", "peer ms", "peer / ours");
        for (const Pair& p : pairs) {
            const auto ours = times.find(p.ours), peer = times.find(p.peer);
            if (ours == times.end() || peer == times.end() || ours->second <= 0.0)
                continue;
            std::printf("%-34s %-42s %10.2f %10.2f %13.2fx\n", p.ours, p.peer, 1e3 * ours->second,
                        1e3 * peer->second, peer->second / ours->second);
        }
    }

    // Detection of a loop with digital silence between its strokes against
    // the same loop over a noise floor: computing on subnormal numbers would
    // make silence the slower of the two on some CPUs.
    void printSilenceCost() const
    {
        constexpr double kGoal = 1.2;
        const auto silent = times.find("BM_DetectDrumHits96k60s");
        const auto noisy = times.find("BM_DetectDrumHitsNoiseFloor96k60s");
        if (silent == times.end() || noisy == times.end() || noisy->second <= 0.0)
            return;
        const double ratio = silent->second / noisy->second;
        std::printf("\ndetection, digital silence / noise floor: %.2f ms / %.2f ms = %.2fx (goal <= %.1fx) %s\n",
                    1e3 * silent->second, 1e3 * noisy->second, ratio, kGoal, ratio <= kGoal ? "met" : "MISSED");
    }

    std::vector<Figure> figures;
    std::map<std::string, double> times; // seconds per iteration
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TargetReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
