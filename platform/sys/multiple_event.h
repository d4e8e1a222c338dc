// A group of auto-reset events waited on together: for any one of them (lowest index first) or for
// all of them at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace sys {

// Any thread may set and wait.
class multiple_event {
public:
    static constexpr int timed_out = 258;
    static constexpr int failed = -1;

    // Replaces the group by n events, all non-signalled. n <= 0 leaves none.
    void create(int n);
    int size() const;
    // False when i names no event.
    bool set(int i);
    void set_all();
    // wait_all false: the index of a signalled event, which is reset. wait_all true: 0 once every
    // event is signalled, all of them reset together. timed_out after ms milliseconds
    // (0xFFFFFFFF: no limit); failed when the group is empty.
    int wait(bool wait_all, std::uint32_t ms);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> signalled_;
};

}  // namespace sys
