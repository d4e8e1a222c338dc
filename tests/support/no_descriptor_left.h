// Test helper: while it lives (or until release), the process can open no further file: its
// soft limit of open files ends at the lowest descriptor number that is free. Any thread; the
// limit is the whole process's.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

namespace test_support {

class no_descriptor_left {
public:
    no_descriptor_left()
    {
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0)
            return;
        const int lowest_free = ::dup(0);
        if (lowest_free < 0)
            return;
        ::close(lowest_free);
        rlimit full = saved_;
        full.rlim_cur = rlim_t(lowest_free);
        held_ = ::setrlimit(RLIMIT_NOFILE, &full) == 0;
    }
    ~no_descriptor_left() { release(); }
    no_descriptor_left(const no_descriptor_left&) = delete;
    no_descriptor_left& operator=(const no_descriptor_left&) = delete;

    bool held() const { return held_; }
    // True once the limit found at the start is back.
    bool release()
    {
        if (held_)
            held_ = ::setrlimit(RLIMIT_NOFILE, &saved_) != 0;
        return !held_;
    }

private:
    rlimit saved_{};
    bool held_ = false;
};

}  // namespace test_support
