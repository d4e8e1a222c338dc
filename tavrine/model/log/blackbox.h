// The session log: one text file that every session appends its records to, written safely
// from any thread, with a copy of each record on standard output unless echo is off.
#pragma once

#include <QtGlobal>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

class log_writer;

// Record levels; any other value is written as "---".
namespace log_level {
enum : int { debug = 0, plain = 1, information = 2, warning = 3, error = 4 };
}

// open, set_quiet, set_writer: start-up only, before other threads write. write, write_v: any
// thread.
class blackbox {
public:
    // A whole record, prefix, message and line feed, fits this buffer with its terminating zero.
    static constexpr std::size_t buffer_size = 2048;

    explicit blackbox(std::string path);
    virtual ~blackbox();

    blackbox(const blackbox&) = delete;
    blackbox& operator=(const blackbox&) = delete;

    // 1: records go to the file only; any other value also echoes them to standard output.
    void set_quiet(int mode);

    // From now on records are handed to writer, which writes them on its own thread in the order
    // they were made; the destructor waits until they are written. Before open, so that the
    // session's first record goes the same way.
    void set_writer(std::shared_ptr<log_writer> writer);

    // Opens the file for appending once and marks the new session in it; true when it is open.
    bool open();

    void write(const std::string& source, int level, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void write_v(const std::string& source, int level, const char* format, va_list args)
        __attribute__((format(printf, 4, 0)));

private:
    int quiet_ = 0;
    std::string path_;
    std::FILE* file_ = nullptr;
    std::shared_ptr<log_writer> writer_;
    std::mutex lock_;
    char buffer_[buffer_size];
};

std::shared_ptr<blackbox> make_blackbox(const std::string& path);

// The process-wide session-log slot, which this tool leaves empty. Set and cleared at start-up
// only, before other threads log; a test may fill it to see the records.
void set_process_blackbox(std::shared_ptr<blackbox> box);
blackbox* process_blackbox();

// Writes a record with the source first + "/" + second through the process-wide slot; no
// effect while it is empty.
void blackbox_log(const std::string& first, const std::string& second, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Where TAVRINE_LOG writes outside a loggable object: the process-wide slot, with the writing
// function as the source. Inside a member of a loggable, its own members of these names are
// found first, so there the object's session log and name are used.
inline blackbox* tavrine_log_receiver()
{
    return process_blackbox();
}
inline std::string tavrine_log_source(const char* function)
{
    return std::string(function) + "/-";
}

// The one way to write a session-log record: the format's arguments are evaluated only when a
// receiver is attached, so a record nobody reads costs no conversion and no parse.
#define TAVRINE_LOG(level, ...)                                                                                        \
    do {                                                                                                               \
        if (blackbox* tavrine_log_box_ = tavrine_log_receiver())                                                       \
            tavrine_log_box_->write(tavrine_log_source(Q_FUNC_INFO), (level), __VA_ARGS__);                            \
    } while (false)
