#include "model/log/blackbox.h"

#include "model/log/log_writer.h"
#include "model/log/outside_text.h"
#include "model/program/private_file.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char* level_name(int level)
{
    switch (level) {
    case log_level::debug:
        return "debug";
    case log_level::plain:
        return "plain";
    case log_level::information:
        return "information";
    case log_level::warning:
        return "warning";
    case log_level::error:
        return "error";
    default:
        return "---";
    }
}

// snprintf reports the length it wanted; the buffer holds at most its size less the zero byte.
std::size_t stored_length(int wanted, std::size_t space)
{
    if (wanted <= 0 || space == 0)
        return 0;
    return std::min(static_cast<std::size_t>(wanted), space - 1);
}

}  // namespace

blackbox::blackbox(std::string path) : path_(std::move(path)) { }

blackbox::~blackbox()
{
    if (writer_)
        writer_->drain();
    if (file_)
        std::fclose(file_);
}

void blackbox::set_quiet(int mode)
{
    quiet_ = mode;
}

void blackbox::set_writer(std::shared_ptr<log_writer> writer)
{
    writer_ = std::move(writer);
}

bool blackbox::open()
{
    if (file_)
        return true;
    // Device texts and the service's answers pass through the log: it is its owner's alone.
    const int fd = open_private_file(QString::fromStdString(path_), O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0)
        return false;
    file_ = ::fdopen(fd, "a");
    if (!file_) {
        ::close(fd);
        return false;
    }
    write("---", log_level::plain, "Новая сессия работы начата");
    return true;
}

void blackbox::write(const std::string& source, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    write_v(source, level, format, args);
    va_end(args);
}

void blackbox::write_v(const std::string& source, int level, const char* format, va_list args)
{
    std::lock_guard<std::mutex> guard(lock_);

    char time_text[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local))
        std::strftime(time_text, sizeof time_text, "%d.%m.%y, %H:%M:%S", &local);

    std::size_t length = stored_length(
        std::snprintf(buffer_, buffer_size, "%s, %s, %s, ", time_text, source.c_str(), level_name(level)), buffer_size);
    buffer_[length] = '\0';

    // The line feed is the first thing a too long message loses.
    const std::size_t space = buffer_size - length;
    length += stored_length(std::vsnprintf(buffer_ + length, space, format, args), space);
    // Sources and messages carry device texts: a line break or a terminal command in one must
    // neither forge a record nor reach a terminal.
    const std::string escaped = log_text::escape_controls(std::string_view(buffer_, length));
    if (escaped.size() != length) {
        length = std::min(escaped.size(), buffer_size - 1);
        escaped.copy(buffer_, length);
    }
    if (length + 1 < buffer_size)
        buffer_[length++] = '\n';
    buffer_[length] = '\0';

    // Handed over under the lock: records reach the writer in the order they were made.
    const std::string record(buffer_, length);
    const auto hand_over = [this, &record](std::FILE* to, bool session_log) {
        if (writer_)
            writer_->write(to, record, session_log);
        else
            log_writer::write_now(to, record, session_log);
    };
    if (quiet_ != 1)
        hand_over(stdout, false);
    if (file_)
        hand_over(file_, true);
}

std::shared_ptr<blackbox> make_blackbox(const std::string& path)
{
    return std::make_shared<blackbox>(path);
}

namespace {

std::shared_ptr<blackbox>& process_slot()
{
    static std::shared_ptr<blackbox> slot;
    return slot;
}

}  // namespace

void set_process_blackbox(std::shared_ptr<blackbox> box)
{
    process_slot() = std::move(box);
}

blackbox* process_blackbox()
{
    return process_slot().get();
}

void blackbox_log(const std::string& first, const std::string& second, int level, const char* format, ...)
{
    blackbox* box = process_blackbox();
    if (!box)
        return;
    va_list args;
    va_start(args, format);
    box->write_v(first + "/" + second, level, format, args);
    va_end(args);
}
