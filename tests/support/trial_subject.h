// Test helper: drives the library that stands in for a damaged device SDK as it is loaded on
// trial (trial_subject.c), and the stand-in SDK whose start or stop misbehaves (sdk_stand_in.c),
// and watches the processes they hang in.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <csignal>
#include <utility>

#include <sys/types.h>

namespace test_support {

// Sets an environment variable for its scope, in this process and the programs it starts.
class scoped_variable {
public:
    scoped_variable(const char* name, const QString& value) : name_(name) { qputenv(name, QFile::encodeName(value)); }
    ~scoped_variable() { qunsetenv(name_); }
    scoped_variable(const scoped_variable&) = delete;
    scoped_variable& operator=(const scoped_variable&) = delete;

private:
    const char* name_;
};

// Sets what the library does as it is loaded ("hang:FILE", "exit:FILE", "flip:LINK=TARGET",
// "spawn:FILE", "print:TEXT", "quit", in order, separated by ';').
struct trial_subject_doing : scoped_variable {
    explicit trial_subject_doing(const QString& what) : scoped_variable("TAVRINE_TRIAL_SUBJECT", what) { }
};

// Sets what the stand-in SDK's start and stop do ("init-hang:FILE", "init-abort", "init-fail",
// "stop-hang:FILE", "stop-abort"; before them "init-ignore-term", "init-catch-term",
// "init-block-signals", "init-spawn:FILE", "init-own-log:FILE").
struct sdk_stand_in_doing : scoped_variable {
    explicit sdk_stand_in_doing(const QString& what) : scoped_variable("TAVRINE_SDK_STAND_IN", what) { }
};

// The process number a hanging trial wrote to mark once it began, or 0 while it has not.
inline pid_t hanging_trial(const QString& mark)
{
    QFile file(mark);
    return file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toInt()) : 0;
}

// Whether process pid has ended: gone, ended and not yet reaped (Z), or being reaped (X).
inline bool process_ended(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const int after_name = line.lastIndexOf(')');
    if (after_name < 0)
        return line.isEmpty();
    const QByteArray state = line.mid(after_name + 2, 1);
    return state == "Z" || state == "X";
}

// The process that started process pid, or 0 when it cannot be told.
inline pid_t parent_of(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> after_name = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return after_name.size() > 1 ? pid_t(after_name.at(1).toInt()) : 0;
}

// Ends, as it goes, each process whose number one of the marks holds and that has not ended: a
// test that fails leaves no hanging trial behind.
class ends_left_behind {
public:
    explicit ends_left_behind(QStringList marks) : marks_(std::move(marks)) { }
    ~ends_left_behind()
    {
        for (const QString& mark : marks_)
            if (const pid_t pid = hanging_trial(mark); pid > 0 && !process_ended(pid))
                ::kill(pid, SIGKILL);
    }
    ends_left_behind(const ends_left_behind&) = delete;
    ends_left_behind& operator=(const ends_left_behind&) = delete;

private:
    QStringList marks_;
};

}  // namespace test_support
