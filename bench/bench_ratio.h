// Ratio lines for the Google Benchmark benches: the usual console table, then one line per
// comparison the bench makes, "ratio <label>: <ours> / <reference> = R" (the median of
// repetitions when a line repeats, else its one result; wall time per iteration unless the
// bench asks for processor time). A comparison whose lines did not run (filtered out,
// skipped with an error) says so instead of printing a number.
#ifndef VELORIN_BENCH_BENCH_RATIO_H
#define VELORIN_BENCH_BENCH_RATIO_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

// One comparison: the time of the 'ours' lines (summed) over that of the 'reference' lines
// (summed), by the names given to BENCHMARK (function names).
struct Ratio {
    std::string label;
    std::vector<std::string> ours;
    std::vector<std::string> reference;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(bool cpu_time) : cpu_time_(cpu_time) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred) {
                continue;
            }
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type == Run::RT_Aggregate && !median) {
                continue;
            }
            const std::string &name = r.run_name.function_name;
            // A median, once there, stands for the repetitions.
            if (!median && medians_.count(name) != 0) {
                continue;
            }
            if (median) {
                medians_[name] = true;
            }
            const double t = cpu_time_ ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
            seconds_[name] = t / benchmark::GetTimeUnitMultiplier(r.time_unit);
        }
    }

    // Sum of the lines' seconds per iteration; false when one of them has no result.
    bool sum(const std::vector<std::string> &names, double *out) const {
        double total = 0;
        for (const std::string &name : names) {
            auto it = seconds_.find(name);
            if (it == seconds_.end()) {
                return false;
            }
            total += it->second;
        }
        *out = total;
        return true;
    }

private:
    bool cpu_time_;
    std::map<std::string, double> seconds_;
    std::map<std::string, bool> medians_;
};

inline std::string joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) {
        text += (text.empty() ? "" : " + ") + name;
    }
    return text;
}

inline void print_ratios(const RatioReporter &reporter, const std::vector<Ratio> &ratios) {
    std::fflush(stdout);
    for (const Ratio &ratio : ratios) {
        double ours = 0;
        double reference = 0;
        if (reporter.sum(ratio.ours, &ours) && reporter.sum(ratio.reference, &reference) &&
            reference > 0) {
            std::printf("ratio %s: %s / %s = %.2f\n", ratio.label.c_str(), joined(ratio.ours).c_str(),
                        joined(ratio.reference).c_str(), ours / reference);
        } else {
            std::printf("ratio %s: not measured (a line did not run)\n", ratio.label.c_str());
        }
    }
    std::fflush(stdout);
}

// The bench's main: 'before' runs ahead of the table (set-up that prints, such as the
// engine's start), then the benchmarks, then the ratio lines.
inline int run_with_ratios(int argc, char **argv, const std::vector<Ratio> &ratios,
                           const std::function<void()> &before = {}, bool cpu_time = false) {
    benchmark::Initialize(&argc, argv);
    if (before) {
        before();
        std::printf("\n");  // what it printed may end without a line end
    }
    std::fflush(stdout);
    RatioReporter reporter(cpu_time);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratios(reporter, ratios);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench

#endif
