// CPU time of the whole process and its descriptor limit, for benchmarks that hold a thousand
// sockets and measure what they cost while idle. Call from the benchmark's main thread.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <thread>

// CPU seconds the process (all its threads) has used so far.
inline double process_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Lifts the soft limit of open descriptors to the hard limit.
inline void raise_descriptor_limit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Share of one core the process used over `seconds` of wall time in which nothing should happen,
// measured after half a second in which what was just set up settles.
inline double idle_cpu_share(double seconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double start = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return (process_cpu_seconds() - start) / seconds;
}
