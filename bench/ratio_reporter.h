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

    explicit ratio_reporter(clock kind = real_time) : kind_(kind) { }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                seconds_per_iteration[run.benchmark_name()] =
                    kind_ == cpu_time ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
                cpu_per_iteration[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Times in the benchmark's display unit, keyed by the benchmark's full name.
    std::map<std::string, double> seconds_per_iteration;
    // CPU time in the same unit whatever the clock kind (the process's, for benchmarks that measure
    // it), for ratios of work done per CPU second.
    std::map<std::string, double> cpu_per_iteration;

    // The time of one benchmark, 0 when it did not run.
    double time_of(const std::string& name) const { return find(seconds_per_iteration, name); }
    // Its CPU time (the process's, for benchmarks that measure it), 0 when it did not run.
    double cpu_time_of(const std::string& name) const { return find(cpu_per_iteration, name); }

private:
    static double find(const std::map<std::string, double>& times, const std::string& name)
    {
        const auto it = times.find(name);
        return it == times.end() ? 0 : it->second;
    }

    clock kind_;
};
