// Standard output taken while a library starts: the lines another thread writes meanwhile go
// back to standard output whole, and ahead of everything that thread writes after them; what the
// library printed is handed back instead.
#include "device/sdk/standard_output_capture.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The test's standard output points at a file in memory until this ends.
class standard_output_in_file {
public:
    standard_output_in_file()
    {
        std::fflush(stdout);
        file_ = ::memfd_create("standard_output_in_file", MFD_CLOEXEC);
        saved_ = ::dup(STDOUT_FILENO);
        ok_ = file_ >= 0 && saved_ >= 0 && ::dup2(file_, STDOUT_FILENO) >= 0;
    }
    ~standard_output_in_file() { restore(); }
    standard_output_in_file(const standard_output_in_file&) = delete;
    standard_output_in_file& operator=(const standard_output_in_file&) = delete;

    bool ok() const { return ok_; }

    // Points standard output back; what was written to it meanwhile.
    QByteArray restore()
    {
        if (saved_ < 0)
            return {};
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
        QByteArray written;
        char buffer[65536];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(file_, buffer, sizeof buffer, at);
            if (n <= 0)
                break;
            written.append(buffer, int(n));
            at += n;
        }
        ::close(file_);
        return written;
    }

private:
    int file_ = -1;
    int saved_ = -1;
    bool ok_ = false;
};

bool numbered_line(const QString& line)
{
    return line.startsWith(QLatin1String("line "));
}

}  // namespace

// A thread writes numbered lines through the C library without pause, as the tool's log writer
// does, while captures begin and end beside it; the lines it wrote into a capture come back
// before any it writes after the capture ends, so standard output holds each line once, whole,
// in the order written. What the capturing thread printed (the library's notes) never reaches
// standard output and comes back from its own capture.
TEST(standard_output_capture, lines_another_thread_writes_meanwhile_keep_their_order)
{
    constexpr int captures = 1000;
    QList<QStringList> kept;
    int written = 0;
    QByteArray output;
    {
        standard_output_in_file out;
        ASSERT_TRUE(out.ok());
        std::atomic<bool> done{false};
        std::thread writer([&done, &written] {
            while (!done.load()) {
                std::fprintf(stdout, "line %08d of the other thread\n", written++);
                std::fflush(stdout);
            }
        });
        for (int i = 0; i < captures; ++i) {
            sdk::standard_output_capture capture;
            std::fprintf(stdout, "note %d of the library\n", i);
            kept.append(capture.finish(numbered_line));
        }
        done = true;
        writer.join();
        output = out.restore();
    }

    // Only what this test wrote: a thread another test left behind may print too.
    QStringList lines;
    for (const QString& line : QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.startsWith(QLatin1String("line ")) || line.startsWith(QLatin1String("note ")))
            lines.append(line);
    ASSERT_EQ(lines.size(), written) << output.right(2000).toStdString();
    for (int i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines.at(i).toStdString(),
                  QStringLiteral("line %1 of the other thread").arg(i, 8, 10, QLatin1Char('0')).toStdString())
            << output.mid(qMax(0, output.indexOf(lines.at(i).toUtf8()) - 500), 1000).toStdString();
    for (int i = 0; i < captures; ++i)
        EXPECT_EQ(kept.at(i).filter(QRegularExpression(QStringLiteral("^note "))).join(QLatin1Char('|')).toStdString(),
                  QStringLiteral("note %1 of the library").arg(i).toStdString());
}
