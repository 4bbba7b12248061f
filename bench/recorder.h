#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace raylight::bench {

// The console's report, and each benchmark's real time per iteration in the unit it is
// reported in, by run name (with the library's suffixes such as "/real_time"): the best of its
// repetitions, and their median.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.str();
            const double time = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Iteration) {
                const auto [it, added] = best_.try_emplace(name, time);
                if (!added)
                    it->second = std::min(it->second, time);
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_[name] = time;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The fastest repetition, since other work on the machine only ever slows one down; 0 if
    // the benchmark did not run.
    double best(const std::string& name) const { return find(best_, name); }

    // The median over the repetitions, or the only time when there was one; 0 if the benchmark
    // did not run.
    double median(const std::string& name) const {
        const double median = find(medians_, name);
        return median != 0 ? median : best(name);
    }

private:
    static double find(const std::map<std::string, double>& times, const std::string& name) {
        const auto it = times.find(name);
        return it == times.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> best_;
    std::map<std::string, double> medians_;
};

} // namespace raylight::bench
