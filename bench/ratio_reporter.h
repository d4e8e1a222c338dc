// A console reporter that also keeps each benchmark's time per iteration, so that a benchmark's
// main can print ratios against a baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    enum clock { real_time, cpu_time };

    explicit ratio_reporter(clock kind = real_time) : kind_(kind) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                seconds_per_iteration[run.benchmark_name()] =
                    kind_ == cpu_time ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Times in the benchmark's display unit, keyed by the benchmark's full name.
    std::map<std::string, double> seconds_per_iteration;

    // The time of one benchmark, 0 when it did not run.
    double time_of(const std::string& name) const
    {
        const auto it = seconds_per_iteration.find(name);
        return it == seconds_per_iteration.end() ? 0 : it->second;
    }

private:
    clock kind_;
};
