#include "model/log/log_writer.h"

#include <cerrno>
#include <system_error>
#include <utility>

log_writer::log_writer()
{
    try {
        thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
        // Without a thread of its own every write is made by its caller, as it comes.
    }
}

log_writer::~log_writer()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        ending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void log_writer::write(std::FILE* stream, std::string bytes, bool session_log)
{
    if (!thread_.joinable()) {
        write_now(stream, bytes, session_log);
        if (stream == stdout)
            std::fflush(stdout);
        return;
    }
    bool was_idle = false;
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return queued_bytes_ <= queue_limit; });
        was_idle = queue_.empty();
        queued_bytes_ += bytes.size();
        queue_.push_back({stream, std::move(bytes), session_log});
        ++handed_;
    }
    // The writer sleeps only on an empty queue; while it writes, more comes without a wake-up.
    if (was_idle)
        changed_.notify_all();
}

void log_writer::drain()
{
    std::unique_lock<std::mutex> guard(lock_);
    const unsigned long long target = handed_;
    changed_.wait(guard, [this, target] { return written_ >= target || !thread_.joinable(); });
}

void log_writer::write_now(std::FILE* stream, const std::string& bytes, bool session_log)
{
    if (!session_log) {
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
        return;
    }
    // A full disk often shows only when the stream is flushed, so both steps count as the write.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    const int write_error = errno;
    const bool flushed = std::fflush(stream) == 0;
    if (!written || !flushed) {
        std::printf("Ошибка записи в файл журнала: %i\n", written ? errno : write_error);
        std::clearerr(stream);
    }
}

void log_writer::loop()
{
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return !queue_.empty() || ending_; });
        if (queue_.empty())
            return;
        std::deque<chunk> batch;
        batch.swap(queue_);
        guard.unlock();
        // What came while the last batch was written goes out in one piece: standard output is
        // flushed once per batch, still before anyone is told it was written.
        std::size_t bytes = 0;
        for (const chunk& c : batch) {
            write_now(c.stream, c.bytes, c.session_log);
            bytes += c.bytes.size();
        }
        std::fflush(stdout);
        const std::size_t count = batch.size();
        // Freed before the lock is taken again: a batch can hold thousands of records, and every
        // thread that logs, the GUI thread among them, waits for this lock to hand over its own.
        std::deque<chunk>().swap(batch);
        guard.lock();
        written_ += count;
        queued_bytes_ -= bytes;
        changed_.notify_all();
    }
}
