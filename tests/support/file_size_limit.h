// Lowers the process's file-size limit for as long as the object lives, to test what a full disk
// does to a writer. A write past the limit then fails (EFBIG); with ends_process, the system's
// own answer stays instead (the process is ended by SIGXFSZ), for a writer that must never write
// past the limit.
#pragma once

#include <csignal>
#include <sys/resource.h>

class file_size_limit {
public:
    enum class past_limit { fails, ends_process };
    explicit file_size_limit(rlim_t bytes, past_limit write = past_limit::fails)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        if (write == past_limit::fails)
            previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~file_size_limit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        if (previous_handler_ != SIG_ERR)
            std::signal(SIGXFSZ, previous_handler_);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = SIG_ERR;
};
