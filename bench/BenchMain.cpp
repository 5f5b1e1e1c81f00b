// Runs every benchmark, then prints each figure beside its target and
// whether the target is met. A benchmark states its target as one counter:
// "target_ms" (against its time per iteration), "target_pct" (against its
// "rt_pct") or "budget_MB" (against its "read_MB").
#include <benchmark/benchmark.h>

#include <cstdio>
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
    }

private:
    std::vector<Figure> figures;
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
