// Logs the entry and exit of a scope with its duration, and has the log client write a time-out
// record when the scope lasts longer than 15 seconds. One thread: the one that owns the scope.
#pragma once

#include <cstdint>
#include <string>

namespace XBASIC {

class CFunTracer {
public:
    // Logs "[name--Enter]" at level 3 and schedules the time-out record (a null name is empty).
    explicit CFunTracer(const char* name);
    // As above with "[name--Enter][text]", text formatted from format and cut to 254 characters.
    CFunTracer(const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));
    ~CFunTracer();
    CFunTracer(const CFunTracer&) = delete;
    CFunTracer& operator=(const CFunTracer&) = delete;

    // The first call cancels the time-out record and logs the exit with the elapsed milliseconds;
    // later calls do nothing.
    void Leave();

    static constexpr int kTimeoutMs = 15000;

private:
    void Enter(const char* name, const char* text);

    std::string m_name;
    bool m_inside = false;
    std::uint64_t m_start = 0;
    int m_timeoutMsg = 0;
};

}  // namespace XBASIC
