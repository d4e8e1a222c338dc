#include "device/sdk/standard_output_capture.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace sdk {

namespace {

int retry_dup2(int from, int to)
{
    int result;
    do
        result = ::dup2(from, to);
    while (result < 0 && errno == EINTR);
    return result;
}

// Holds the C library's standard output stream: another thread's write through it waits, so
// that its bytes land on one side of a switch of the descriptor, whole.
class stream_held {
public:
    stream_held() { ::flockfile(stdout); }
    ~stream_held() { ::funlockfile(stdout); }
    stream_held(const stream_held&) = delete;
    stream_held& operator=(const stream_held&) = delete;
};

}  // namespace

standard_output_capture::standard_output_capture()
{
    const stream_held held;
    // Whatever the C library still holds was written before: it goes where it was meant to.
    std::fflush(stdout);
    file_ = ::memfd_create("standard_output_capture", MFD_CLOEXEC);
    if (file_ < 0)
        return;
    saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ < 0 || retry_dup2(file_, STDOUT_FILENO) < 0) {
        if (saved_ >= 0)
            ::close(saved_);
        ::close(file_);
        saved_ = file_ = -1;
    }
}

standard_output_capture::~standard_output_capture()
{
    finish([](const QString&) { return false; });
}

QStringList standard_output_capture::finish(const std::function<bool(const QString&)>& own_line)
{
    if (file_ < 0)
        return {};
    // Held until the lines of others are back: a thread that writes once the descriptor points
    // where it was would otherwise get its line out ahead of the ones it wrote before.
    const stream_held held;
    // Printed through the C library's buffer, which a file's stream holds until it is full.
    std::fflush(stdout);
    retry_dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    QByteArray printed;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(file_, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        printed.append(buffer, int(n));
        at += n;
    }
    ::close(file_);
    saved_ = file_ = -1;
    QStringList lines = QString::fromUtf8(printed).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QStringList others;
    QByteArray back;
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (own_line(line))
            back += line.toUtf8() + '\n';
        else
            others.append(line);
    }
    std::fwrite(back.constData(), 1, std::size_t(back.size()), stdout);
    std::fflush(stdout);
    return others;
}

}  // namespace sdk
