// Test helper: another program that holds a file's exclusive lock (flock(2), as every writer of
// a firmware cache takes it) until release() or until the helper goes: flock(1) from
// util-linux, holding the lock while its command waits for the end of its input. Test thread
// only.
#pragma once

#include <QProcess>
#include <QString>

namespace test_support {

class lock_holder {
public:
    // Returns once the lock is held (held() true) or the holder could not take it within a minute.
    explicit lock_holder(const QString& path)
    {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("flock"),
                       {QStringLiteral("--exclusive"), path, QStringLiteral("--command"),
                        QStringLiteral("echo held && exec cat")});
        held_ = process_.waitForReadyRead(60000) && process_.readAll().startsWith("held");
    }
    ~lock_holder() { release(); }
    lock_holder(const lock_holder&) = delete;
    lock_holder& operator=(const lock_holder&) = delete;

    bool held() const { return held_; }

    // Ends the holder, which lets go of the lock as it ends.
    void release()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished();
        }
        held_ = false;
    }

private:
    QProcess process_;
    bool held_ = false;
};

}  // namespace test_support
