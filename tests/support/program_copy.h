// Test helper: a private copy of the program (TAVRINE_PROGRAM_PATH) in a folder of its own,
// where it keeps its settings, cache and session log, run to its end with a chosen environment.
// The libraries of ours that the program links (TAVRINE_PROGRAM_LIBRARIES, separated by ":") go
// with it, and the copy finds them beside itself as an installed program does: it runs also for a
// user who cannot enter the build tree.
#pragma once

#include "support/devsim_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>

#include <cerrno>
#include <cstddef>

#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace test_support {

// A process that starts under a limit of open files of its own and of the size of the files it
// writes (a write past that size fails, EFBIG, as on a full disk, instead of ending it), and with
// access_override false without root's right to read and write any file (it keeps to the files'
// modes as another user).
class limited_process : public QProcess {
public:
    // soft == 0: the limits of open files of this process; file_size == 0: no limit of its own.
    limited_process(rlim_t soft = 0, rlim_t hard = 0, rlim_t file_size = 0, bool access_override = true,
                    bool pidfd_open = true)
        : soft_(soft), hard_(hard), file_size_(file_size), access_override_(access_override), pidfd_open_(pidfd_open)
    {
    }

protected:
    void setupChildProcess() override
    {
        // Dropped from the bounding set, the rights are not among root's after the exec.
        if (!access_override_)
            for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
                if (::geteuid() == 0 && ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
                    ::_exit(126);
        if (soft_ != 0) {
            const rlimit limit{soft_, hard_};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                ::_exit(126);
        }
        if (file_size_ != 0) {
            const rlimit limit{file_size_, file_size_};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
                ::_exit(126);
        }
        if (!pidfd_open_ && !refuse_pidfd_open())
            ::_exit(126);
    }

private:
    // pidfd_open fails with ENOSYS from here on, in this process and what it starts, as on older
    // kernels and under some container profiles.
    static bool refuse_pidfd_open()
    {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog program{sizeof filter / sizeof filter[0], filter};
        return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
    }

    rlim_t soft_;
    rlim_t hard_;
    rlim_t file_size_;
    bool access_override_;
    bool pidfd_open_;
};

// A process that cannot read past a file's permissions: it loses the capabilities with which
// the superuser (who runs these tests) would read any file.
class permission_bound_process : public limited_process {
public:
    permission_bound_process() : limited_process(0, 0, 0, false) { }
};

// Reads the program's current read channel as it comes until it holds `part` `times` times;
// what was read. Empty when the program ended, or stayed silent for a minute, first.
inline QString read_until(QProcess& p, const QString& part, int times = 1)
{
    QString seen;
    while (seen.count(part) < times) {
        if (!p.waitForReadyRead(60000))
            return {};
        seen += QString::fromUtf8(p.readAll());
    }
    return seen;
}

// Reads the program's standard output as it comes, adding it to said, until said holds part
// `times` times; false when the program ended, or stayed silent for a minute, first.
inline bool read_more(QProcess& p, QString& said, const QString& part, int times = 1)
{
    while (said.count(part) < times) {
        if (!p.waitForReadyRead(60000))
            return false;
        said += QString::fromUtf8(p.readAllStandardOutput());
    }
    return true;
}

class program_copy {
public:
    program_copy()
    {
        program_ = dir_.filePath(QStringLiteral("tavrine"));
        ok_ = QFile::copy(QStringLiteral(TAVRINE_PROGRAM_PATH), program_) &&
            QFile::setPermissions(program_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        for (const QString& library : QStringLiteral(TAVRINE_PROGRAM_LIBRARIES).split(QLatin1Char(':')))
            ok_ = ok_ && QFile::copy(library, dir_.filePath(QFileInfo(library).fileName()));
    }

    bool ok() const { return ok_; }
    QString path(const QString& name) const { return dir_.filePath(name); }

    void write(const QString& name, const QByteArray& content) const
    {
        QFile file(path(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
    }

    // One line per device: name, address, port, user, password.
    QString task_file(const QList<devsim_device>& devices, const QMap<int, QString>& passwords = {}) const
    {
        QByteArray csv;
        for (int i = 0; i < devices.size(); ++i) {
            const devsim_device& d = devices.at(i);
            csv += QStringLiteral("%1,%2,%3,%4,%5\n")
                       .arg(d.id, d.address)
                       .arg(d.port)
                       .arg(d.user, passwords.value(i, d.password))
                       .toUtf8();
        }
        write(QStringLiteral("devices.csv"), csv);
        return path(QStringLiteral("devices.csv"));
    }

    // Runs the program to its end; the exit code, or -1 when it did not end in time. output
    // holds standard output followed by standard error, errors standard error alone.
    int run(const QStringList& arguments, const QProcessEnvironment& env, int timeout_ms = 120000)
    {
        limited_process p(open_files_soft_, open_files_hard_, file_size_, access_override_, pidfd_open_);
        start(p, arguments, env);
        return finish(p, timeout_ms);
    }

    void start(QProcess& p, const QStringList& arguments, const QProcessEnvironment& env)
    {
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir_.path());
        p.start(program_, arguments);
    }

    int finish(QProcess& p, int timeout_ms = 120000)
    {
        const bool ended = p.waitForFinished(timeout_ms);
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        errors = QString::fromUtf8(p.readAllStandardError());
        output = QString::fromUtf8(p.readAllStandardOutput()) + errors;
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // The runs from now on start with these limits of open files.
    void limit_open_files(rlim_t soft, rlim_t hard)
    {
        open_files_soft_ = soft;
        open_files_hard_ = hard;
    }

    // The runs from now on write no file past this size (0: no limit).
    void limit_file_size(rlim_t bytes) { file_size_ = bytes; }
    // The runs from now on keep to the files' modes even when the tests run as root.
    void without_access_override() { access_override_ = false; }
    // The runs from now on find pidfd_open missing (ENOSYS).
    void without_pidfd_open() { pidfd_open_ = false; }

    int count(const QString& part) const { return output.count(part); }

    QString output;
    QString errors;

private:
    QTemporaryDir dir_;
    QString program_;
    bool ok_ = false;
    rlim_t open_files_soft_ = 0;
    rlim_t open_files_hard_ = 0;
    rlim_t file_size_ = 0;
    bool access_override_ = true;
    bool pidfd_open_ = true;
};

}  // namespace test_support
