// Whether this test runs inside a network namespace of its own (made by tools/netns-run), the
// only place where tests may broadcast.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>

#include <sys/types.h>
#include <unistd.h>

namespace test_support {

inline std::string link_target(const QString& path)
{
    char buffer[256] = {};
    const ssize_t n = ::readlink(path.toUtf8().constData(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// netns-run says so in the environment; the namespace must also differ from that of an ancestor,
// so that a stray variable on the host never lets a test broadcast there.
inline bool in_private_namespace()
{
    if (qgetenv("TAVRINE_NETNS") != "1")
        return false;
    const std::string own = link_target(QStringLiteral("/proc/self/ns/net"));
    if (own.empty())
        return false;
    for (pid_t pid = ::getppid(); pid > 1;) {
        const std::string theirs = link_target(QStringLiteral("/proc/%1/ns/net").arg(pid));
        if (!theirs.empty() && theirs != own)
            return true;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        pid_t parent = 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("PPid:"))
                parent = static_cast<pid_t>(line.mid(5).trimmed().toLong());
        pid = parent;
    }
    return false;
}

}  // namespace test_support
