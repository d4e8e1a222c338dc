// The cloud-device library's stand-in against simulated devices: what it reports through the
// callback for an upgrade that succeeds and for each way one fails, and what the device received.
#include "platform/cindral/cindral_sdk.h"
#include "support/devsim_fixture.h"
#include "support/loopback_listener.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using test_support::devsim_device;
using test_support::devsim_fixture;

// The first five integers of a callback; collect drops the other three and the text.
struct message {
    int handle, id, param1, param2, param3;
};

// What the library delivered to one registration, from its threads.
struct inbox {
    // Guards messages, which the library's threads fill while the test reads. Tests that touch the
    // list directly must take it too.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<message> messages;

    // Static because the library takes a plain function pointer. The inbox comes back through the
    // user pointer given at registration, so it must still exist whenever the library calls.
    static std::int32_t collect(std::int32_t handle, std::int32_t id, std::int32_t p1, std::int32_t p2, std::int32_t p3,
                                std::int32_t, std::int32_t, std::int32_t, const char*, void* user)
    {
        auto* self = static_cast<inbox*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->messages.push_back({handle, id, p1, p2, p3});
        self->arrived.notify_all();
        return 0;
    }

    // A result ends the upgrade whatever its value. An installing message ends it only with a
    // value above 100 other than 515: 100 is still a percentage, 512 is a failure, and 515 is
    // followed by further messages in a successful run.
    static bool ends_upgrade(const message& m)
    {
        return m.id == CINDRAL_MSG_UPGRADE_PROGRESS &&
            (m.param1 == CINDRAL_STAGE_RESULT ||
             (m.param1 == CINDRAL_STAGE_INSTALLING && m.param2 > 100 && m.param2 != 515));
    }

    // Every message up to the one that ends the upgrade; empty when none came within a minute.
    std::vector<message> until_end()
    {
        std::unique_lock<std::mutex> guard(lock);
        // The condition looks through the whole list under the lock and is tested before the first
        // wait, so an end that arrived before this call is not missed.
        const bool ended = arrived.wait_for(guard, std::chrono::seconds(60), [this] {
            for (const message& m : messages)
                if (ends_upgrade(m))
                    return true;
            return false;
        });
        // The copy is made while the lock is still held. On a timeout the result is empty even if
        // some messages came, so callers need only check for emptiness.
        return ended ? messages : std::vector<message>{};
    }
};

QByteArray firmware(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    // A fixed seed gives the same bytes on every run. The loop writes every byte, so nothing of
    // the uninitialized buffer remains.
    QRandomGenerator random(seed);
    for (char& c : data)
        c = static_cast<char>(random.generate() & 0xFF);
    return data;
}

// Gives each test one simulated device, the library set to that device's port, a registered inbox
// and an image file on disk. Tests start an upgrade through upgrade() and read its outcome from
// messages.
class cindral_sdk_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(devsim.start_random(1, [](QList<devsim_device>& d) {
            d[0].faults.insert(QStringLiteral("progress_interval_ms"), 5);
            d[0].faults.insert(QStringLiteral("upgrade_reboot"), false);
        })) << devsim.error().toStdString();
        device = devsim.device(0);
        // The upgrade call names only a host, so the port has to reach the library through its
        // settings, and it is known only once the device has started.
        const QByteArray settings = QStringLiteral("{\"LogLevel\":0,\"ServerPort\":%1}").arg(device.port).toUtf8();
        ASSERT_EQ(CindralSDK_Init(settings.constData()), 0);
        registration = CindralSDK_RegisterCallback(&inbox::collect, &messages);
        ASSERT_GE(registration, 0);
        ASSERT_TRUE(file.open());
        image = firmware(100000, 11);
        file.write(image);
        // The library opens the file by its path. Without the flush, bytes still in Qt's buffer
        // would be missing from what it reads.
        file.flush();
    }

    // Stores the login for the device's address first, then starts the upgrade. The return value
    // tells only whether it started: a positive handle, with the outcome following through the
    // inbox.
    int upgrade(const QString& password, int wait_ms = 15000)
    {
        const QByteArray host = device.address.toUtf8();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_EQ(CindralSDK_Device_SetLocalUserNameAndPwd(host.constData(), device.user.toUtf8().constData(),
                                                           password.toUtf8().constData()),
                  0);
        return CindralSDK_Device_UpgradeByFile(registration, host.constData(),
                                               file.fileName().toLocal8Bit().constData(), wait_ms, 0);
    }

    // The upload as the device recorded it, independent of what the library reports; an empty
    // object if there is no such record.
    QJsonObject upload() { return devsim.record(device.id).value(QStringLiteral("upload")).toObject(); }

    devsim_fixture devsim;
    devsim_device device;
    inbox messages;
    std::int32_t registration = -1;
    QTemporaryFile file;
    QByteArray image;
};

TEST_F(cindral_sdk_test, upgrade_logs_in_sends_the_whole_file_and_follows_the_install_to_its_end)
{
    const std::int32_t handle = upgrade(device.password);
    ASSERT_GT(handle, 0);
    const std::vector<message> got = messages.until_end();
    ASSERT_FALSE(got.empty());

    // The login first, then the percentages sent, rising to 100, the file's size beside each.
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0].id, CINDRAL_MSG_DEVICE_STATE);
    EXPECT_EQ(got[0].param1, CINDRAL_STATE_LOGGED_IN);
    // Starts below zero so that a first percentage of 0 passes the strict comparison, which also
    // rejects a repeated percentage.
    int last_percent = -1;
    std::vector<std::pair<int, int>> after_sending;
    for (std::size_t i = 1; i < got.size(); ++i) {
        EXPECT_EQ(got[i].handle, handle);
        EXPECT_EQ(got[i].id, CINDRAL_MSG_UPGRADE_PROGRESS);
        EXPECT_EQ(got[i].param3, image.size());
        if (got[i].param1 == CINDRAL_STAGE_SENDING) {
            EXPECT_GT(got[i].param2, last_percent);
            last_percent = got[i].param2;
        } else {
            after_sending.emplace_back(got[i].param1, got[i].param2);
        }
    }
    EXPECT_EQ(last_percent, 100);
    // Stage and value of every message after the sending stage. The lists are compared whole, so a
    // missing, repeated or reordered message fails the test.
    const std::vector<std::pair<int, int>> expected = {{3, 100}, {4, 20},  {4, 40},  {4, 60}, {4, 80},
                                                       {4, 100}, {4, 515}, {5, 100}, {6, 0}};
    EXPECT_EQ(after_sending, expected);

    const QJsonObject up = upload();
    // The digest covers the bytes the device received, so a lost or swapped chunk shows even when
    // the size is right.
    EXPECT_EQ(up.value(QStringLiteral("md5")).toString(),
              QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex()));
    EXPECT_TRUE(up.value(QStringLiteral("complete")).toBool());
    EXPECT_EQ(up.value(QStringLiteral("bytes")).toInt(), image.size());
}

// The device or the link fails at each point an upgrade can fail: the library ends with one
// message that says how.
TEST_F(cindral_sdk_test, each_failure_ends_the_upgrade_with_its_code)
{
    // One way to fail: the faults given to the device, the login and wait used, and the stage and
    // value the last message must carry.
    struct failure_case {
        const char* name;
        QJsonObject faults;
        bool wrong_password;
        int wait_ms;
        int stage;
        int value;
    };
    // Where the failure happens decides its form. A 512 in answer to the start arrives as a result
    // of -512, while a 512 among the install progress arrives as an installing message with 512
    // itself. The silent device gets a wait of only 700 ms, since that case has to run the wait
    // out.
    const failure_case cases[] = {
        {"wrong password", {}, true, 15000, CINDRAL_STAGE_RESULT, -203},
        {"device drops mid-upload",
         {{"drop_after_chunks", 1}},
         false,
         15000,
         CINDRAL_STAGE_RESULT,
         CINDRAL_ERROR_CONNECTION_LOST},
        {"device refuses the upgrade", {{"ret", QJsonObject{{"1520", 512}}}}, false, 15000, CINDRAL_STAGE_RESULT, -512},
        {"device gives up installing",
         {{"progress", QJsonArray{10, 512}}},
         false,
         15000,
         CINDRAL_STAGE_INSTALLING,
         512},
        {"device silent after the upload",
         {{"silence", QJsonArray{1524}}},
         false,
         700,
         CINDRAL_STAGE_RESULT,
         CINDRAL_ERROR_NO_REPLY},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults of the previous case are cleared first, so that each case runs with its own only.
        ASSERT_TRUE(devsim.clear_faults(device.id));
        ASSERT_TRUE(devsim.set_faults(device.id, c.faults));
        {
            // An end left from the previous case would satisfy until_end at once. The inner block
            // releases the lock before until_end takes the same mutex, which cannot be locked
            // twice by one thread.
            std::lock_guard<std::mutex> guard(messages.lock);
            messages.messages.clear();
        }
        ASSERT_GT(upgrade(c.wrong_password ? QStringLiteral("wrong") : device.password, c.wait_ms), 0);
        const std::vector<message> got = messages.until_end();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().param1, c.stage);
        EXPECT_EQ(got.back().param2, c.value);
        int ends = 0;
        for (const message& m : got)
            ends += inbox::ends_upgrade(m) ? 1 : 0;
        // Exactly one message may count as an end, so a failure must not be reported both as an
        // installing value and as a result.
        EXPECT_EQ(ends, 1);
        if (c.wrong_password) {
            // A refused login is announced as a device state before the result, where a successful
            // one would say logged in.
            EXPECT_EQ(got.front().id, CINDRAL_MSG_DEVICE_STATE);
            EXPECT_EQ(got.front().param1, CINDRAL_STATE_OFFLINE);
        }
    }
}

TEST_F(cindral_sdk_test, unreachable_device_ends_with_connect_failure)
{
    // devsim serves the address on its own port only: a port no one listens on refuses.
    const QByteArray settings = QStringLiteral("{\"ServerPort\":%1}").arg(device.port + 1).toUtf8();
    // This second Init replaces the port that SetUp gave.
    ASSERT_EQ(CindralSDK_Init(settings.constData()), 0);
    // The start is still accepted: a failed connection is reported by message, not by the return
    // value.
    ASSERT_GT(upgrade(device.password), 0);
    const std::vector<message> got = messages.until_end();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().param1, CINDRAL_STAGE_RESULT);
    EXPECT_EQ(got.back().param2, CINDRAL_ERROR_CONNECT);
}

TEST_F(cindral_sdk_test, upgrade_that_cannot_start_is_refused_at_once)
{
    const QByteArray host = device.address.toUtf8();
    // With a login stored for this host, the calls below that use it can be refused only for their
    // one bad argument.
    ASSERT_EQ(CindralSDK_Device_SetLocalUserNameAndPwd(host.constData(), "admin", "x"), 0);
    const QByteArray path = file.fileName().toLocal8Bit();
    // Opened but never written to, so it exists with a length of zero.
    QTemporaryFile empty;
    ASSERT_TRUE(empty.open());
    const QByteArray empty_path = empty.fileName().toLocal8Bit();
    EXPECT_LE(CindralSDK_Device_UpgradeByFile(registration + 1000, host.constData(), path.constData(), 1000, 0), 0);
    // No login was stored for this address.
    EXPECT_LE(CindralSDK_Device_UpgradeByFile(registration, "127.0.0.254", path.constData(), 1000, 0), 0);
    EXPECT_LE(CindralSDK_Device_UpgradeByFile(registration, host.constData(), "/nonexistent/fw.bin", 1000, 0), 0);
    EXPECT_LE(CindralSDK_Device_UpgradeByFile(registration, host.constData(), empty_path.constData(), 1000, 0), 0);
    EXPECT_LE(CindralSDK_Device_UpgradeByFile(registration, nullptr, path.constData(), 1000, 0), 0);
    EXPECT_LT(CindralSDK_Device_SetLocalUserNameAndPwd(nullptr, "admin", "x"), 0);
    EXPECT_LT(CindralSDK_RegisterCallback(nullptr, nullptr), 0);
    EXPECT_LT(CindralSDK_Init("not json"), 0);
    EXPECT_LT(CindralSDK_Init(nullptr), 0);
    // A refusal is told by the return value alone: none of the calls above may have left a message
    // in the inbox.
    std::lock_guard<std::mutex> guard(messages.lock);
    EXPECT_TRUE(messages.messages.empty());
}

// A device's message as it writes it: the 20-byte header, then a JSON body and its NUL.
QByteArray device_message(quint16 id, const QByteArray& body)
{
    // Bytes not set below stay zero.
    QByteArray m(20, '\0');
    m[0] = char(0xFF);
    m[1] = 1;
    m[4] = 0x2A;  // session 42
    // Low byte first: 1001 is 0x03E9 and is written as E9 03.
    m[14] = char(id & 0xFF);
    m[15] = char(id >> 8);
    // The length counts the closing NUL: {"Ret":100} has 11 characters, so 12 is written, as 0C 00
    // 00 00.
    const quint32 length = quint32(body.size() + 1);
    for (int i = 0; i < 4; ++i)
        m[16 + i] = char((length >> (8 * i)) & 0xFF);
    return m + body + '\0';
}

// A device that takes the login and the upgrade's start, then talks about anything but the
// upgrade, without end: the library waits for its answer no longer than it was told to.
TEST(cindral_sdk, device_that_never_answers_the_upload_but_keeps_talking_is_given_up_on_in_time)
{
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port);
    ASSERT_GE(listener, 0);
    std::atomic<bool> stop{false};
    std::thread device([&] {
        // The wait for a connection is bounded, so the join below returns even if the library
        // never connects.
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1)
            return;
        const int fd = ::accept(listener, nullptr, nullptr);
        // Takes whatever one recv returns as the request, without looking at it, and answers with
        // the given id. False when the connection has closed or failed.
        const auto answer_next = [fd](quint16 id) {
            char buffer[65536];
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
                return false;
            const QByteArray a = device_message(id, "{\"Ret\":100,\"SessionID\":\"0x0000002A\"}");
            // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE
            // could end the whole test program.
            return ::send(fd, a.constData(), size_t(a.size()), MSG_NOSIGNAL) == a.size();
        };
        if (answer_next(1001) && answer_next(1521)) {
            const QByteArray chatter = device_message(1505, "{\"Ret\":100}");
            // Sends a message about every 50 ms, some ten within the 500 ms the library is given.
            // A wait that began anew with each message would never run out.
            while (!stop && ::send(fd, chatter.constData(), size_t(chatter.size()), MSG_NOSIGNAL) == chatter.size()) {
                // With no events asked for, this poll is a pause of 50 ms that ends early if the
                // connection breaks.
                pollfd wait{fd, 0, 0};
                ::poll(&wait, 1, 50);
            }
        }
        ::close(fd);
    });
    const QByteArray settings = QStringLiteral("{\"ServerPort\":%1}").arg(port).toUtf8();
    ASSERT_EQ(CindralSDK_Init(settings.constData()), 0);
    inbox messages;
    const std::int32_t registration = CindralSDK_RegisterCallback(&inbox::collect, &messages);
    ASSERT_GE(registration, 0);
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(QByteArray(1000, 'x'));
    file.flush();
    ASSERT_EQ(CindralSDK_Device_SetLocalUserNameAndPwd("127.0.0.1", "admin", ""), 0);
    ASSERT_GT(
        CindralSDK_Device_UpgradeByFile(registration, "127.0.0.1", file.fileName().toLocal8Bit().constData(), 500, 0),
        0);
    const std::vector<message> got = messages.until_end();
    // Must come before the join: the device's loop otherwise ends only when a send fails.
    stop = true;
    device.join();
    ::close(listener);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().param1, CINDRAL_STAGE_RESULT);
    // The same code as for a device that falls silent: unrelated messages do not count as a reply.
    EXPECT_EQ(got.back().param2, CINDRAL_ERROR_NO_REPLY);
}

}  // namespace
