// The service link against a host that records what it is asked to do to the flows: answers
// conclude only the task that asked, a download reaches only the lines waiting for it, and its
// way into the cache file holds up none of them.
#include "core/service_link.h"

#include "model/tasks/line.h"
#include "model/tasks/task_variables.h"

#include <QEventLoop>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

class recording_host : public service_host {
public:
    std::shared_ptr<tasks::line> line_of(const QString& ident) const override
    {
        const auto it = lines.find(ident);
        return it == lines.end() ? nullptr : it->second;
    }
    QString current_task_uuid(const QString& ident) const override
    {
        const auto l = line_of(ident);
        return l && l->has_current() ? l->current_task().uuid() : QString();
    }
    bool current_task_is(const QString& ident, const QString& uuid) const override
    {
        return !uuid.isEmpty() && current_task_uuid(ident) == uuid;
    }
    void finish_task(const QString& ident) override { finished.append(ident); }
    void confirmation_ended(const QString& ident, const QString& why) override
    {
        confirmations_ended.append(ident + QLatin1Char('|') + why);
    }
    void fail_current_task(const QString& ident, const QString& log_text, const QString& result_text) override
    {
        failed.append(ident + QLatin1Char('|') + log_text + QLatin1Char('|') + result_text);
    }
    void cancel_dependent_tasks(const QString& ident) override { cancelled.append(ident); }
    void flash_firmware(const QString& ident, const QByteArray& data) override
    {
        flashed.append(ident + QLatin1Char('|') + QString::fromLatin1(data));
        if (on_flash)
            on_flash();
    }
    void log_line(const QString&, const QString& text, const QStringList&) override { logged.append(text); }
    void set_client_disabled(bool, const QString&) override { }
    front_end* windows() const override { return nullptr; }

    // A line whose current task is a fresh one of type.
    std::shared_ptr<tasks::line> add_line(const QString& ident, const QString& type)
    {
        auto l = std::make_shared<tasks::line>(ident);
        l->add_task(tasks::task(type));
        l->add_task(tasks::task(QStringLiteral("reboot")));
        l->advance();
        lines[ident] = l;
        return l;
    }

    std::map<QString, std::shared_ptr<tasks::line>> lines;
    QStringList finished, failed, cancelled, flashed, logged, confirmations_ended;
    std::function<void()> on_flash;
};

// Holds a file's exclusive lock on a descriptor of its own, as another program adding to the
// same cache would, until release(). A thread lets go of it after a minute at the latest, so
// that code waiting for the lock on the test's thread fails the test instead of hanging it.
class foreign_lock {
public:
    explicit foreign_lock(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC)),
          held_(fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0)
    {
        guard_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            released_.wait_for(lock, std::chrono::minutes(1), [this] { return release_; });
            ::flock(fd_, LOCK_UN);
            held_ = false;
        });
    }
    ~foreign_lock()
    {
        release();
        guard_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool held()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
    }

private:
    int fd_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_;
    bool release_ = false;
    std::thread guard_;
};

QString md5_of(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// The line was offered the firmware version, as an update answer or a pack offers it.
void offer(tasks::line& l, const QString& version)
{
    client::update_resp::firmware offered;
    offered.firmware = version;
    l.state().offer = std::make_shared<const client::update_resp>(client::update_resp{QString(), {offered}});
}

const QByteArray firmware("the firmware");

struct update_answer_case {
    const char* name;
    bool task_moved_on;  // the line went on to its next task before the answer came
    const char* answer_serial;
    const char* status;
    bool concludes;
    const char* result;
    bool result_ok;
};

}  // namespace

TEST(service_link, an_update_answer_concludes_only_the_task_that_asked_for_it)
{
    const update_answer_case cases[] = {
        {"no update", false, "SER1", "updated", true, "Updates not found", true},
        {"denied", false, "SER1", "denied", true, "Denied in service", false},
        {"stale after the task moved on", true, "SER1", "updated", false, "", false},
        {"answer for another device", false, "SER2", "updated", false, "", false},
    };
    for (const update_answer_case& c : cases) {
        SCOPED_TRACE(c.name);
        recording_host host;
        service_link link(host, QByteArray(8, '\x01'));
        const auto l = host.add_line(QStringLiteral("L"), QStringLiteral("check_updates"));
        ASSERT_TRUE(link.request_update(QStringLiteral("L"), QStringLiteral("SER1"), client::device_info{}));
        if (c.task_moved_on)
            l->advance();
        link.on_update_found(QString::fromLatin1(c.answer_serial),
                             client::update_resp{QString::fromLatin1(c.status), {}});
        EXPECT_EQ(host.finished, c.concludes ? QStringList{QStringLiteral("L")} : QStringList{});
        EXPECT_EQ(tasks::vars::has_result(*l), c.concludes);
        if (c.concludes) {
            EXPECT_EQ(tasks::vars::result_of(*l).text, QString::fromLatin1(c.result));
            EXPECT_EQ(tasks::vars::result_of(*l).ok, c.result_ok);
        }
    }
}

// An upload about to begin is refused only when it flashes the update service's firmware and the
// service is off: nothing could confirm it. A firmware pack's flash needs no service.
TEST(service_link, a_flash_of_the_service_s_firmware_is_refused_while_the_service_is_off)
{
    const struct {
        const char* task;
        bool off;
        const char* cause;
        const char* refusal;  // the line's failure, or null when the upload may begin
    } cases[] = {
        {"flash", true, "the service failed", "Execution interrupted: the service failed"},
        {"flash", true, "", "Execution interrupted: communication with the update service is off"},
        {"flash", false, "", nullptr},
        {"apply_pack_firmware", true, "the service failed", nullptr},
        {"reboot", true, "the service failed", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.task) + (c.off ? ", off" : ", on") + ", cause \"" + c.cause + "\"");
        recording_host host;
        service_link link(host, QByteArray(8, '\x01'));
        host.add_line(QStringLiteral("L"), QString::fromLatin1(c.task));
        if (c.off)
            link.service_client().set_disabled(true, QString::fromLatin1(c.cause));
        EXPECT_EQ(link.refuse_unconfirmable_flash(QStringLiteral("L")), c.refusal != nullptr);
        const QString text = QString::fromLatin1(c.refusal);
        EXPECT_EQ(host.failed, c.refusal ? QStringList{QStringLiteral("L|%1|%1").arg(text)} : QStringList{});
        // A line no one knows is never refused.
        EXPECT_FALSE(link.refuse_unconfirmable_flash(QStringLiteral("gone")));
    }
}

TEST(service_link, a_download_that_does_not_match_its_identifier_fails_its_waiters_and_is_not_flashed)
{
    recording_host host;
    service_link link(host, QByteArray(8, '\x01'));
    link.drop_cache();
    const QString version = md5_of(firmware);
    offer(*host.add_line(QStringLiteral("L"), QStringLiteral("update")), version);
    link.request_download(QStringLiteral("L"), QStringLiteral("SER1"), version);

    link.on_file_received(version, QByteArray("something else"));
    ASSERT_EQ(host.failed.size(), 1);
    EXPECT_TRUE(host.failed.first().endsWith(QStringLiteral("|Firmware data mismatch")));
    EXPECT_TRUE(host.flashed.isEmpty());
    // Nobody waits any more: the real file arriving later reaches no line.
    link.on_file_received(version, firmware);
    EXPECT_TRUE(host.flashed.isEmpty());
}

TEST(service_link, one_download_reaches_every_line_waiting_for_it_that_was_offered_it)
{
    recording_host host;
    service_link link(host, QByteArray(8, '\x01'));
    link.drop_cache();
    const QString version = md5_of(firmware);
    for (const char* ident : {"A", "B", "C"}) {
        const auto l = host.add_line(QString::fromLatin1(ident), QStringLiteral("update"));
        if (QLatin1String(ident) != QLatin1String("C"))
            offer(*l, version);
        link.request_download(QString::fromLatin1(ident), QStringLiteral("SER"), version);
    }
    link.on_file_received(version, firmware);
    EXPECT_EQ(host.flashed, (QStringList{QStringLiteral("A|the firmware"), QStringLiteral("B|the firmware")}));
    EXPECT_TRUE(host.failed.isEmpty());
}

// The stop gives up what lines wait for before their devices are flashed, and tells a check from a
// download (also one a line waits for behind another line's request); a confirmation stays, and
// its end is told before its task ends.
TEST(service_link, a_stop_gives_up_checks_and_downloads_apart_and_keeps_the_confirmations)
{
    recording_host host;
    service_link link(host, QByteArray(8, '\x01'));
    link.drop_cache();
    const QString version = md5_of(firmware);
    host.add_line(QStringLiteral("check"), QStringLiteral("check_updates"));
    ASSERT_TRUE(link.request_update(QStringLiteral("check"), QStringLiteral("SER1"), client::device_info{}));
    for (const char* ident : {"download", "behind"}) {
        offer(*host.add_line(QString::fromLatin1(ident), QStringLiteral("update")), version);
        link.request_download(QString::fromLatin1(ident), QStringLiteral("SER2"), version);
    }
    for (const char* ident : {"confirmed", "refused"}) {
        host.add_line(QString::fromLatin1(ident), QStringLiteral("confirm"));
        ASSERT_TRUE(link.request_confirm(QString::fromLatin1(ident), QString::fromLatin1(ident).toUpper()));
    }

    const service_requests::given_up given_up = link.give_up_checks_and_downloads();
    EXPECT_EQ(given_up.checks, QStringList{QStringLiteral("check")});
    EXPECT_EQ(given_up.downloads, (QStringList{QStringLiteral("download"), QStringLiteral("behind")}));
    // Nothing of the given-up requests reaches a line any more.
    link.on_update_found(QStringLiteral("SER1"), client::update_resp{QStringLiteral("updated"), {}});
    link.on_file_received(version, firmware);
    EXPECT_TRUE(host.finished.isEmpty());
    EXPECT_TRUE(host.flashed.isEmpty());

    link.on_confirmed(QStringLiteral("CONFIRMED"));
    client::queued_data refused;
    refused.kind = client::request_kind::confirm;
    refused.serial = QStringLiteral("REFUSED");
    link.on_failed(refused, client::confirm_failed, 0);
    EXPECT_EQ(host.confirmations_ended,
              (QStringList{QStringLiteral("confirmed|"),
                           QStringLiteral("refused|Can't confirm the device firmware upgrade to the service")}));
    EXPECT_EQ(host.finished, QStringList{QStringLiteral("confirmed")});
    ASSERT_EQ(host.failed.size(), 1);
    EXPECT_TRUE(host.failed.first().startsWith(QStringLiteral("refused|Flashed, but not confirmed: ")));
    const service_requests::request_bounds bounds = link.confirmation_bounds();
    EXPECT_EQ(bounds.idle_ms, 30000);
    EXPECT_EQ(bounds.total_ms, 120000);
}

TEST(service_link, without_a_usable_cache_no_firmware_comes_from_it)
{
    recording_host host;
    service_link link(host, QByteArray(8, '\x01'));
    link.drop_cache();
    EXPECT_TRUE(link.cached_firmware(md5_of("x")).isEmpty());
    EXPECT_TRUE(host.logged.isEmpty());
}

// A link with a cache file of its own, in a folder of the test's.
class service_link_cache : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(firmware_pack::create_cache(path, 3));
        ASSERT_TRUE(link.open_cache(path));
    }

    // Runs this thread's event loop until the additions to the cache have ended.
    void wait_until_cached()
    {
        bool written = false;
        QEventLoop loop;
        link.when_cache_written([&] {
            written = true;
            loop.quit();
        });
        if (!written)
            loop.exec();
    }

    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cache.tqpack"));
    const QString version = md5_of(firmware);
    recording_host host;
    service_link link{host, QByteArray(8, '\x01')};
};

TEST_F(service_link_cache, firmware_reaches_its_lines_while_another_writer_holds_the_cache_file)
{
    offer(*host.add_line(QStringLiteral("L"), QStringLiteral("update")), version);
    link.request_download(QStringLiteral("L"), QStringLiteral("SER1"), version);

    foreign_lock other_writer(path);
    ASSERT_TRUE(other_writer.held());
    bool held_at_flash = false;
    host.on_flash = [&] { held_at_flash = other_writer.held(); };
    link.on_file_received(version, firmware);
    EXPECT_EQ(host.flashed, QStringList{QStringLiteral("L|the firmware")});
    EXPECT_TRUE(held_at_flash);
    // A line that needs the firmware before it is in the file takes it as received.
    EXPECT_EQ(link.cached_firmware(version), firmware);

    other_writer.release();
    wait_until_cached();
    EXPECT_TRUE(host.logged.contains(QStringLiteral("Firmware cached"))) << host.logged.join('\n').toStdString();
    // In the file, for this link and for one that opens it afresh.
    EXPECT_EQ(link.cached_firmware(version), firmware);
    recording_host later_host;
    service_link later(later_host, QByteArray(8, '\x01'));
    ASSERT_TRUE(later.open_cache(path));
    EXPECT_EQ(later.cached_firmware(version), firmware);
}

TEST_F(service_link_cache, a_cache_file_spoilt_before_it_is_read_again_after_an_addition_is_said_and_used_no_more)
{
    link.on_file_received(version, firmware);
    // The addition ends on its own thread; its outcome waits for this thread's event loop, which
    // does not run until the file is spoilt.
    const auto in_file = [&] {
        recording_host other_host;
        service_link other(other_host, QByteArray(8, '\x01'));
        return other.open_cache(path) && other.cached_firmware(version) == firmware;
    };
    QElapsedTimer waited;
    waited.start();
    while (!in_file() && waited.elapsed() < 30000)
        QThread::msleep(5);
    ASSERT_TRUE(in_file());
    QFile spoilt(path);
    ASSERT_TRUE(spoilt.resize(3));

    wait_until_cached();
    EXPECT_TRUE(host.logged.contains(QStringLiteral("Firmware cached"))) << host.logged.join('\n').toStdString();
    const QString said = QStringLiteral("Failed to read the cache file again after the addition");
    EXPECT_EQ(host.logged.filter(said).size(), 1) << host.logged.join('\n').toStdString();
    EXPECT_TRUE(link.cached_firmware(version).isEmpty());
}
