// Writes log output on a thread of its own, in the order it was handed over, so that a thread
// that logs (the GUI thread above all) never waits for a terminal, a pipe or a disk.
// Any thread; the destructor writes what is still queued before it returns.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class log_writer {
public:
    log_writer();
    ~log_writer();

    log_writer(const log_writer&) = delete;
    log_writer& operator=(const log_writer&) = delete;

    // Appends bytes to the stream after everything handed over before. A session-log write is
    // flushed at once, and a failed write or flush is reported on standard output. Blocks while
    // more than queue_limit bytes wait: a stalled reader of standard output slows the logging
    // threads as it did before instead of letting the queue grow without end.
    void write(std::FILE* stream, std::string bytes, bool session_log);

    static constexpr std::size_t queue_limit = 8 * 1024 * 1024;
    // Returns once everything handed over before it is written.
    void drain();

    // The same write, made at once by the calling thread.
    static void write_now(std::FILE* stream, const std::string& bytes, bool session_log);

private:
    struct chunk {
        std::FILE* stream;
        std::string bytes;
        bool session_log;
    };

    void loop();

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<chunk> queue_;
    unsigned long long handed_ = 0;  // chunks handed over so far
    unsigned long long written_ = 0;  // of those, written
    std::size_t queued_bytes_ = 0;  // handed over, not yet written
    bool ending_ = false;
    std::thread thread_;
};
