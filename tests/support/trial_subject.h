// Test helper: drives the library that stands in for a damaged device SDK as it is loaded on
// trial (trial_subject.c) and watches the trial it hangs in.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/types.h>

namespace test_support {

// Sets what the library does as it is loaded ("hang:FILE", "exit:FILE", "flip:LINK=TARGET"), for
// its scope; the programs the test starts take the test's environment.
class trial_subject_doing {
public:
    explicit trial_subject_doing(const QString& what) { qputenv("TAVRINE_TRIAL_SUBJECT", QFile::encodeName(what)); }
    ~trial_subject_doing() { qunsetenv("TAVRINE_TRIAL_SUBJECT"); }
    trial_subject_doing(const trial_subject_doing&) = delete;
    trial_subject_doing& operator=(const trial_subject_doing&) = delete;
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

}  // namespace test_support
