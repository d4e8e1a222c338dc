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

}  // namespace

standard_output_capture::standard_output_capture()
{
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
    finish();
}

QStringList standard_output_capture::finish()
{
    if (file_ < 0)
        return {};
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
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return lines;
}

}  // namespace sdk
