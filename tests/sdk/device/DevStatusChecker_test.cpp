// The device status checker against real listeners on loopback: the masks of serial numbers and
// addresses, answers from the LAN search cache, TCP probes (given port or 34567), the 4-second
// rule, time-outs of late probes and of serials the LAN never finds, 13013 and 13014, cancels,
// the bound of five probe threads, the data centre's updates, and registrations, probes, cancels
// and cache updates from many threads at once (the two locks in one order).
#include "SessionHarness.h"
#include "../base/ConsoleLogCapture.h"
#include "../base/HeldTickClock.h"
#include "../net/LoopbackPeers.h"
#include "DevsimPeer.h"
#include "StatusTestPeers.h"
#include "support/private_namespace.h"

#include "device/DataCenter.h"
#include "device/DevStatusChecker.h"
#include "device/HitTestIP.h"
#include "device/NetXTS.h"
#include "base/TaskDriver.h"
#include "base/TickClock.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace sdktest;
using namespace ULVR_LIB;

constexpr const char* kSerial = "abcdef0123456789";

// A login of connection type 100 by serial number, as the exports post it.
int LoginByStatus(XHandle device, SessionCaller* caller, const char* serial)
{
    // Zeroing the whole structure first leaves the fields not set below at zero. snprintf cuts a
    // text that is too long to the size of its array and still ends it with a null byte.
    ULVR_LoginParam login{};
    std::snprintf(login.szHost, sizeof login.szHost, "%s", serial);
    std::snprintf(login.szUser, sizeof login.szUser, "%s", "admin");
    std::snprintf(login.szPassword, sizeof login.szPassword, "%s", "secret");
    login.nConnectType = DEV_CONNECT_AUTO;
    // The message is given the record and the record's own data pointer, not the address of login:
    // login is a local and is gone once this function returns, while the session may handle the
    // message later.
    auto* record = new XData(reinterpret_cast<const char*>(&login), sizeof login, 1);
    return XBASIC::SendMsg(device,
                           XMSG::NewMsgFrom(caller->GetHandle(), DEV_MSG_LOGIN, sizeof login,
                                            caller->GetHandle().Value(), kAnswerMs, record->Data(), nullptr, record));
}

// Taken by value because UpdateSearchResults is given a pointer to records that are not const. An
// empty list is a valid call with a count of 0: a test uses it to have the cache drop what has
// become too old, without adding anything.
void UpdateLan(std::vector<ULVR_DevSearchInfo> records)
{
    // The guard has to exist before Instance can be called with it, and it stays held until the
    // update has returned.
    XBASIC::CAutoLock guard;
    CDataCenter::Instance(guard)->UpdateSearchResults(records.data(), static_cast<int>(records.size()));
}

std::string Address(std::uint16_t port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// A listener on port 34567 of an address of 127.0.0.0/8 of its own (so that nothing else here
// holds the port), which accepts and counts.
class DefaultPortListener {
public:
    // BindOwnLoopback writes the address it picked into m_ip while m_fd is being initialised, so
    // m_ip must already be constructed by then. The order of the two members below ensures that.
    DefaultPortListener() : m_fd(BindOwnLoopback(SOCK_STREAM | SOCK_NONBLOCK, CHitTestIP::kDefaultPort, m_ip))
    {
        EXPECT_GE(m_fd, 0);
        // The kernel completes connections into this queue without any accept, so a probe succeeds
        // before the test calls TakeWaiting. The backlog of 8 leaves room to see more connections
        // than the single one the tests expect.
        EXPECT_EQ(listen(m_fd, 8), 0);
    }
    ~DefaultPortListener() { close(m_fd); }
    const std::string& Ip() const { return m_ip; }
    // Takes every waiting connection; how many there were.
    int TakeWaiting()
    {
        int n = 0;
        for (;;) {
            // The listener is non-blocking, so an empty queue makes accept4 return -1 instead of
            // waiting, and that ends the loop. Each connection is closed at once, since just the
            // number matters; a second call therefore counts only what came after the first.
            const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return n;
            close(fd);
            ++n;
        }
    }

private:
    // Must stay declared before m_fd: members are constructed in the order of declaration, and the
    // initialiser of m_fd writes to this string.
    std::string m_ip;
    int m_fd;
};

// The answers of the probes a test queues itself, in the order they came.
class ProbeAnswers {
public:
    // One object for the whole process, because AddHosts takes a plain function as its report and
    // the report's arguments, host and status, have no place for a test's own object. Answers
    // therefore survive from one test to the next until somebody takes them.
    static ProbeAnswers& Instance()
    {
        static ProbeAnswers answers;
        return answers;
    }
    // Runs on the probe threads, several of which may report at once, hence the lock. The host is
    // copied into a string here, so its pointer need not stay valid after the call.
    static void Record(const char* host, int status)
    {
        ProbeAnswers& self = Instance();
        std::lock_guard<std::mutex> hold(self.m_lock);
        self.m_answers.emplace_back(host, status);
    }
    // Hands over the answers so far and leaves the list empty in one step under the lock, so an
    // answer arriving meanwhile is either in this result or in the next. Tests call it once before
    // they queue probes, to throw away what an earlier test left behind.
    std::vector<std::pair<std::string, int>> Take()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return std::exchange(m_answers, {});
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<std::string, int>> m_answers;
};

// Each test gets a fresh checker. The helpers that work on the instance itself take the library's
// guard and hold it for just one call, so a test can poll them from Eventually while probe threads
// deliver their results in between.
class DevStatusCheckerTest : public SessionTest {
protected:
    void SetUp() override { CDevStatusChecker::CreateInstance(); }
    // The order matters. Probe threads outlive the body of a test, so their end is awaited first;
    // otherwise a late result of this test could land in the checker of the next one. After that
    // the checker goes, then the data centre, then what the base class made.
    void TearDown() override
    {
        EXPECT_TRUE(Eventually([] { return CHitTestIP::Instance().RunningThreads() == 0; }));
        CDevStatusChecker::DestroyInstance();
        CDataCenter::ReleaseInstance();
        SessionTest::TearDown();
    }
    // Both the listener and the sequence number matter to the tests: answers are posted to the
    // caller's handle and bring the sequence back in param4, which tells several registrations of
    // one caller apart.
    static int Register(const std::string& ids, SessionCaller* caller, int timeoutS, int sequence)
    {
        return CDevStatusChecker::GetDevServerStatus(ids.c_str(), caller->GetHandle(), timeoutS, sequence, -1);
    }
    // The status of one slot: 1 online, 2 asleep, -1 offline; other values are kept as they were
    // reported. The kind must be 0 to 12, since GetStatusItem gives null for 13 and the result is
    // used here without a check.
    static int SlotStatus(const char* id, int kind)
    {
        XBASIC::CAutoLock guard;
        return CDevStatusChecker::LockInstance(guard)->GetStatusItem(id, kind)->GetStatus();
    }
    // Tells three cases apart: -1 when the checker has no record of the id, 0 when it has one but
    // no query of this kind is open, 1 while a query is open. The kind indexes the array directly
    // and must be in range.
    static int InFlight(const char* id, int kind)
    {
        XBASIC::CAutoLock guard;
        SDevServerStatus* record = CDevStatusChecker::LockInstance(guard)->FindDevice(id);
        return record != nullptr ? record->inFlight[kind] : -1;
    }
    static std::uint64_t LastQueryS(const char* id, int kind)
    {
        XBASIC::CAutoLock guard;
        return CDevStatusChecker::LockInstance(guard)->GetLastQueryTime(id, kind);
    }
    // Moves the tick clock to the start of the second, unless real time has taken it there already.
    static void AdvanceToSecond(std::uint64_t second)
    {
        // The clock is read once and the same value is used for the comparison and the difference.
        // The numbers are unsigned, so without the comparison a second already past would wrap to
        // a huge step. For second 12 and a clock at 10400 ms it moves 1600 ms; at 12300 ms it does
        // nothing.
        const std::uint64_t now = sys::tick_ms();
        if (second * 1000u > now)
            sys::advance_tick_for_test(second * 1000u - now);
    }
    // One timer pass on the test's own thread. Moving the clock alone answers nobody: the
    // time-outs are acted on in this pass, so the tests call it right after Advance.
    static void TimerPass()
    {
        XBASIC::CAutoLock guard;
        CDevStatusChecker::LockInstance(guard)->OnTimer();
    }
    // Makes the caller the receiver of MSG_MASK_CHANGED. This is separate from registering:
    // answers to a query go to the handle given with that query.
    static void Listen(SessionCaller* caller)
    {
        XBASIC::CAutoLock guard;
        CDevStatusChecker::LockInstance(guard)->SetNotifyHandle(caller->GetHandle());
    }
    static bool ProbesDone()
    {
        return Eventually([] { return CHitTestIP::Instance().RunningThreads() == 0; });
    }
};

TEST_F(DevStatusCheckerTest, calls_without_a_checker_answer_minus_99990)
{
    // SetUp has made a checker, so the test removes it first, and TearDown destroys it a second
    // time, which must do no harm. Registering, cancelling and updating then report kNoChecker,
    // while the mask, reset and sleep answer a plain 0, as they do when nothing is known of a
    // device.
    CDevStatusChecker::DestroyInstance();
    SessionCaller* caller = NewCaller();
    EXPECT_EQ(Register(kSerial, caller, 1, 1), CDevStatusChecker::kNoChecker);
    EXPECT_EQ(CDevStatusChecker::CancelDevServerStatusListen(kSerial), CDevStatusChecker::kNoChecker);
    EXPECT_EQ(CDevStatusChecker::UpdateInstanceStatus(kSerial, 6, 1, nullptr, 0), CDevStatusChecker::kNoChecker);
    EXPECT_EQ(CDevStatusChecker::GetOnlineMask(kSerial), 0);
    EXPECT_EQ(CDevStatusChecker::ResetStatus(kSerial), 0);
    EXPECT_EQ(CDevStatusChecker::SetSleepStatus(kSerial), 0);
}

TEST_F(DevStatusCheckerTest, serial_in_the_lan_cache_is_answered_online_at_once)
{
    LoopbackServer device(LoopbackServer::Mode::hold);
    // The record is in the cache before the question is asked, so the registration finds the
    // serial there and has no need to wait for a search.
    UpdateLan({LanRecord("00:11:22:33:44:55", kSerial, device.Port())});
    SessionCaller* caller = NewCaller();
    EXPECT_EQ(Register(kSerial, caller, 10, 77), 0);
    ASSERT_TRUE(caller->WaitFor(CDevStatusChecker::MSG_QUERY_ANSWER));
    const auto answers = caller->EventsWithId(CDevStatusChecker::MSG_QUERY_ANSWER);
    ASSERT_EQ(answers.size(), 1u);
    // The mask has one bit for each kind, and the IP kind is number 6: 1 << 6 is 64.
    EXPECT_EQ(answers[0].param1, 64);
    EXPECT_EQ(answers[0].str, kSerial);
    EXPECT_EQ(answers[0].param4, 77);
    XBASIC::CAutoLock guard;
    std::string address;
    // A value no port can have, so that the comparison below proves the call wrote the port and
    // did not just leave it alone.
    int port = -5;
    CDevStatusChecker::LockInstance(guard)->GetServerAddress(address, kSerial, port, CDevStatusChecker::KIND_IP);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, device.Port());
}

TEST_F(DevStatusCheckerTest, serial_off_the_lan_is_answered_once_the_nat_kinds_have_answered)
{
    // Only the test moves the clock: a time-out of the query passes when it says, however long a
    // busy machine takes between the steps.
    HeldTickClock held;
    SessionCaller* caller = NewCaller();
    EXPECT_EQ(Register(kSerial, caller, 10, 5), 0);
    // The NAT library is empty: kinds 0, 11 and 12 answer within the registration pass.
    ASSERT_TRUE(caller->WaitFor(CDevStatusChecker::MSG_QUERY_ANSWER));
    // Mask 0 means that no kind is online or asleep.
    EXPECT_EQ(caller->EventsWithId(CDevStatusChecker::MSG_QUERY_ANSWER)[0].param1, 0);
    // The answer went out although the LAN search is still open: the waiter is not held up by the
    // IP kind of a serial, whose query stays in flight until the search finds the device or the
    // time-out passes.
    EXPECT_EQ(InFlight(kSerial, CDevStatusChecker::KIND_IP), 1);
}

TEST_F(DevStatusCheckerTest, list_of_a_serial_and_an_address_probes_the_address_on_its_port)
{
    LoopbackServer device(LoopbackServer::Mode::hold);
    SessionCaller* caller = NewCaller();
    const std::string address = Address(device.Port());
    // Ids in a list are separated by semicolons. Each gets an answer of its own, and both answers
    // carry the sequence number 9 of the one registration, so the test tells them apart by the id
    // in str.
    EXPECT_EQ(Register(std::string(kSerial) + ";" + address, caller, 10, 9), 0);
    ASSERT_TRUE(caller->WaitFor(CDevStatusChecker::MSG_QUERY_ANSWER, 2));
    for (const auto& answer : caller->EventsWithId(CDevStatusChecker::MSG_QUERY_ANSWER)) {
        EXPECT_EQ(answer.param4, 9);
        EXPECT_EQ(answer.param1, answer.str == address ? 64 : 0) << answer.str;
    }
    // The probe can have its connection, and the caller its answer, before the server's side has
    // counted the accept, so the count is polled and not read once.
    EXPECT_TRUE(Eventually([&] { return device.Accepted() == 1; }));
    EXPECT_EQ(SlotStatus(address.c_str(), CDevStatusChecker::KIND_IP), 1);
}

TEST_F(DevStatusCheckerTest, address_that_refuses_is_answered_offline)
{
    RefusingPort refusing;
    SessionCaller* caller = NewCaller();
    const std::string address = Address(refusing.Port());
    EXPECT_EQ(Register(address, caller, 10, 1), 0);
    ASSERT_TRUE(caller->WaitFor(CDevStatusChecker::MSG_QUERY_ANSWER));
    EXPECT_EQ(caller->EventsWithId(CDevStatusChecker::MSG_QUERY_ANSWER)[0].param1, 0);
    // The slot and the mask express the same result differently: the slot keeps -1 for offline,
    // while the mask has no bit for it and is 0.
    EXPECT_EQ(SlotStatus(address.c_str(), CDevStatusChecker::KIND_IP), -1);
}

TEST_F(DevStatusCheckerTest, address_without_a_port_is_probed_on_34567)
{
    DefaultPortListener device;
    SessionCaller* caller = NewCaller();
    EXPECT_EQ(Register(device.Ip(), caller, 10, 1), 0);
    ASSERT_TRUE(caller->WaitFor(CDevStatusChecker::MSG_QUERY_ANSWER));
    EXPECT_EQ(caller->EventsWithId(CDevStatusChecker::MSG_QUERY_ANSWER)[0].param1, 64);
    // The answer follows a completed connection, so that connection is already in the accept queue
    // and a single count without polling is enough.
    EXPECT_EQ(device.TakeWaiting(), 1);
}

TEST_F(DevStatusCheckerTest, kind_asked_again_within_4_seconds_is_answered_from_its_slot)
{
    // Only the test moves the clock: the second question comes two seconds after the first however
    // long a busy machine takes between them.
    HeldTickClock held;
    LoopbackServer device(LoopbackServer::Mode::hold);
    SessionCaller* caller = NewCaller();
    const std::string address = Address(device.Port());
    Register(address, caller, 10, 1);
    ASSERT_TRUE(caller->WaitFor(CDevStatusChecker::MSG_QUERY_ANSWER));
    // The first probe's thread must have ended, or the check for zero running threads after the
    // second registration could see the old thread instead of showing that no new one was started.
    ASSERT_TRUE(ProbesDone());
    EXPECT_TRUE(Eventually([&] { return device.Accepted() == 1; }));
    // Whole seconds are compared. The clock goes to two seconds past the second of the query, not
    // two seconds further.
    const std::uint64_t queriedS = LastQueryS(address.c_str(), CDevStatusChecker::KIND_IP);
    AdvanceToSecond(queriedS + 2);
    Register(address, caller, 10, 2);
    // Answered inside the registration: no probe was started.
    EXPECT_EQ(CHitTestIP::Instance().RunningThreads(), 0);
    // Counts are totals for the caller, so the second answer is the one at index 1. It carries 64
    // although the device still counts just the one accepted connection.
    ASSERT_TRUE(caller->WaitFor(CDevStatusChecker::MSG_QUERY_ANSWER, 2));
    EXPECT_EQ(device.Accepted(), 1);
    EXPECT_EQ(caller->EventsWithId(CDevStatusChecker::MSG_QUERY_ANSWER)[1].param1, 64);
    // This is the exact limit, not a second beyond it: a difference equal to kRequeryS already
    // counts as old, so changing the rule to include the limit would fail here.
    AdvanceToSecond(queriedS + CDevStatusChecker::kRequeryS);
    Register(address, caller, 10, 3);
    ASSERT_TRUE(caller->WaitFor(CDevStatusChecker::MSG_QUERY_ANSWER, 3));
    EXPECT_TRUE(Eventually([&] { return device.Accepted() == 2; }));
}

TEST_F(DevStatusCheckerTest, waiter_is_answered_at_its_time_out_when_the_probe_is_late)
{
    // The listener's queue is full, so a connection to it neither succeeds nor is refused at
    // first, which keeps the probe open past the waiter's time-out of 1 second.
    FullBacklog late;
    SessionCaller* caller = NewCaller();
    const std::string address = Address(late.Port());
    Register(address, caller, 1, 4);
    Advance(2);
    // The waiter is answered by this pass and not by the probe: its time-out of 1 second is over
    // after the 2 seconds above, and the kind without a result counts as not online.
    TimerPass();
    ASSERT_TRUE(caller->WaitFor(CDevStatusChecker::MSG_QUERY_ANSWER));
    const auto answer = caller->EventsWithId(CDevStatusChecker::MSG_QUERY_ANSWER)[0];
    EXPECT_EQ(answer.param1, 0);
    EXPECT_EQ(answer.param4, 4);
    // The probe ends later (offline) and answers nobody again.
    ASSERT_TRUE(ProbesDone());
    // The waiter was removed when it was answered, so the result of the probe finds nobody left to
    // tell. A second entry here would mean that one registration can be answered twice.
    EXPECT_EQ(caller->EventsWithId(CDevStatusChecker::MSG_QUERY_ANSWER).size(), 1u);
}

TEST_F(DevStatusCheckerTest, late_probe_reaches_its_waiter_before_the_time_out)
{
    // Neither the probe's limit nor the waiter's passes while the test holds the clock: the
    // kernel's retry of the SYN gets through however late a busy machine makes room for it.
    HeldTickClock held;
    FullBacklog late;
    SessionCaller* caller = NewCaller();
    const std::string address = Address(late.Port());
    // The time-out of 30 seconds cannot pass while the clock is held, so the answer can come only
    // from the probe's success, not from a timer pass.
    Register(address, caller, 30, 4);
    // Room for the probe's connection: the kernel's retry of its SYN gets through.
    late.AcceptOne();
    ASSERT_TRUE(caller->WaitFor(CDevStatusChecker::MSG_QUERY_ANSWER));
    EXPECT_EQ(caller->EventsWithId(CDevStatusChecker::MSG_QUERY_ANSWER)[0].param1, 64);
}

TEST_F(DevStatusCheckerTest, change_of_the_reported_mask_is_announced_only_when_no_query_is_open)
{
    SessionCaller* listener = NewCaller();
    Listen(listener);
    // No one registered this id. The update makes its record, and since no query is open, the step
    // of the mask from 0 to 64 is announced at once.
    EXPECT_EQ(CDevStatusChecker::UpdateInstanceStatus("cam-a", CDevStatusChecker::KIND_IP, 1, nullptr, 0), 0);
    ASSERT_TRUE(listener->WaitFor(CDevStatusChecker::MSG_MASK_CHANGED));
    auto notice = listener->EventsWithId(CDevStatusChecker::MSG_MASK_CHANGED)[0];
    EXPECT_EQ(notice.param1, 64);
    EXPECT_EQ(notice.param2, CDevStatusChecker::KIND_IP);
    EXPECT_EQ(notice.str, "cam-a");
    // The same status again changes no mask.
    CDevStatusChecker::UpdateInstanceStatus("cam-a", CDevStatusChecker::KIND_IP, 1, nullptr, 0);
    // Asleep counts as reported.
    CDevStatusChecker::UpdateInstanceStatus("cam-a", 8, 2, nullptr, 0);
    // Waiting for the second notice also settles the repeat: the updates ran one after the other,
    // so a notice for the unchanged status would be the second in the list, and its mask would be
    // 64 instead of 64 | 256, which is 320.
    ASSERT_TRUE(listener->WaitFor(CDevStatusChecker::MSG_MASK_CHANGED, 2));
    EXPECT_EQ(listener->EventsWithId(CDevStatusChecker::MSG_MASK_CHANGED).size(), 2u);
    EXPECT_EQ(listener->EventsWithId(CDevStatusChecker::MSG_MASK_CHANGED)[1].param1, 64 | 256);

    // The second half has an open query. The mask of the address steps from 0 to 1 while its probe
    // hangs, and that change reaches the waiter in its answer instead of going to the listener,
    // whose count stays at 2.
    FullBacklog late;
    SessionCaller* caller = NewCaller();
    const std::string address = Address(late.Port());
    Register(address, caller, 30, 1);
    CDevStatusChecker::UpdateInstanceStatus(address.c_str(), 0, 1, nullptr, 0);
    // One second more than the waiter's 30, so the pass below answers it with what is known by
    // then: bit 0 from the update of kind 0, and nothing from the probe.
    Advance(31);
    TimerPass();
    ASSERT_TRUE(caller->WaitFor(CDevStatusChecker::MSG_QUERY_ANSWER));
    EXPECT_EQ(caller->EventsWithId(CDevStatusChecker::MSG_QUERY_ANSWER)[0].param1, 1);
    EXPECT_EQ(listener->EventsWithId(CDevStatusChecker::MSG_MASK_CHANGED).size(), 2u);
}

TEST_F(DevStatusCheckerTest, cancelled_ids_get_no_answer)
{
    FullBacklog late;
    SessionCaller* caller = NewCaller();
    const std::string address = Address(late.Port());
    Register(address, caller, 1, 1);
    // An id the checker does not know does not spoil the list: the other ids are still cancelled
    // and the result is 0. A null list alone is an error.
    EXPECT_EQ(CDevStatusChecker::CancelDevServerStatusListen((address + ";unknown-id").c_str()), 0);
    EXPECT_EQ(CDevStatusChecker::CancelDevServerStatusListen(nullptr), -1);
    // An answer could come in two ways, and both are tried: the first pass runs after the time-out
    // with the waiter gone, and the second after the probe has delivered its result.
    Advance(2);
    TimerPass();
    ASSERT_TRUE(ProbesDone());
    TimerPass();
    EXPECT_TRUE(caller->EventsWithId(CDevStatusChecker::MSG_QUERY_ANSWER).empty());
}

TEST_F(DevStatusCheckerTest, empty_registration_does_not_stop_earlier_waiters_from_expiring)
{
    FullBacklog late;
    SessionCaller* caller = NewCaller();
    Register(Address(late.Port()), caller, 1, 1);
    // An empty list succeeds and adds no waiter. The sequence numbers 1 and 2 differ so that the
    // check below shows that the answer belongs to the earlier registration.
    EXPECT_EQ(Register("", caller, 1, 2), 0);
    Advance(2);
    TimerPass();
    ASSERT_TRUE(caller->WaitFor(CDevStatusChecker::MSG_QUERY_ANSWER));
    EXPECT_EQ(caller->EventsWithId(CDevStatusChecker::MSG_QUERY_ANSWER)[0].param4, 1);
}

TEST_F(DevStatusCheckerTest, serial_the_lan_never_finds_is_offline_after_its_time_out_and_asked_again)
{
    // Only the test moves the clock: a time-out of the query passes when it says, however long a
    // busy machine takes between the steps.
    HeldTickClock held;
    SessionCaller* caller = NewCaller();
    Register(kSerial, caller, 2, 1);
    EXPECT_EQ(InFlight(kSerial, CDevStatusChecker::KIND_IP), 1);
    // A pass before the time-out must leave the query open; only the one after the 3 seconds
    // below, past the time-out of 2, may end it.
    TimerPass();
    EXPECT_EQ(InFlight(kSerial, CDevStatusChecker::KIND_IP), 1);
    Advance(3);
    TimerPass();
    EXPECT_EQ(InFlight(kSerial, CDevStatusChecker::KIND_IP), 0);
    // Ending the query writes offline into the slot as well. If it only cleared the flag, the slot
    // would still show the state from before the query.
    EXPECT_EQ(SlotStatus(kSerial, CDevStatusChecker::KIND_IP), -1);
    // Asked again later, the kind is queried anew instead of waiting for ever.
    Advance(4);
    Register(kSerial, caller, 2, 2);
    EXPECT_EQ(InFlight(kSerial, CDevStatusChecker::KIND_IP), 1);
    // One answer for each registration: both are answered once the NAT kinds are through, without
    // waiting for the LAN.
    ASSERT_TRUE(caller->WaitFor(CDevStatusChecker::MSG_QUERY_ANSWER, 2));
}

TEST_F(DevStatusCheckerTest, update_refuses_kinds_outside_0_to_12_and_makes_records_for_new_ids)
{
    // The guard is held for the whole test because the checker pointer and the slots read through
    // it are used on every line that follows.
    XBASIC::CAutoLock guard;
    CDevStatusChecker* checker = CDevStatusChecker::LockInstance(guard);
    EXPECT_EQ(checker->UpdateStatus("cam-b", 13, 1, nullptr, 0), -1);
    EXPECT_EQ(checker->UpdateStatus("cam-b", -1, 1, nullptr, 0), -1);
    EXPECT_EQ(checker->UpdateStatus(nullptr, 1, 1, nullptr, 0), -1);
    // The refused calls must leave no trace: the arguments are checked before a record is made, so
    // an id named just in bad calls stays unknown.
    EXPECT_EQ(checker->FindDevice("cam-b"), nullptr);
    EXPECT_EQ(checker->UpdateStatus("cam-b", 2, -3, nullptr, 0), 0);
    ASSERT_NE(checker->FindDevice("cam-b"), nullptr);
    EXPECT_EQ(checker->GetStatusItem("cam-b", 2)->GetStatus(), -3);
    EXPECT_EQ(checker->GetStatusItem("cam-b", 13), nullptr);
    // The last argument tells the checker what the pointer before it refers to: 0 goes with null,
    // 1 with a cJSON object as in Report below, and 2 with an address record as here. A number
    // that does not match the pointer would have it read as the wrong type.
    SDevAddressRecord address{"10.0.0.9", 81};
    EXPECT_EQ(checker->UpdateStatus("cam-b", 4, 1, &address, 2), 0);
    EXPECT_STREQ(checker->GetStatusItem("cam-b", 4)->GetServerIP(), "10.0.0.9");
    EXPECT_EQ(checker->GetStatusItem("cam-b", 4)->GetServerPort(), 81);
}

TEST_F(DevStatusCheckerTest, the_same_host_twice_is_probed_once)
{
    DefaultPortListener device;
    ProbeAnswers::Instance().Take();
    // This goes to the prober directly, without the checker, so the answers come to Record and no
    // slot is involved.
    CHitTestIP::Instance().AddHosts((device.Ip() + ";" + device.Ip()).c_str(), 4000, &ProbeAnswers::Record);
    ASSERT_TRUE(ProbesDone());
    // Every connection the probes made waits in the accept queue.
    EXPECT_EQ(device.TakeWaiting(), 1);
    const std::vector<std::pair<std::string, int>> answers = ProbeAnswers::Instance().Take();
    // The repeated host is dropped when it is queued, not merely when it is answered: there is one
    // connection and one answer.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, device.Ip());
    EXPECT_EQ(answers[0].second, QHCloudAPI::DEV_STATUS_ONLINE);
}

TEST_F(DevStatusCheckerTest, probes_run_on_at_most_five_threads)
{
    FullBacklog late;
    std::string hosts;
    // Twelve texts for the one listener: leading zeros make each port text different.
    for (int i = 0; i < 12; ++i)
        hosts += "127.0.0.1:" + std::string(static_cast<std::size_t>(i), '0') + std::to_string(late.Port()) + ";";
    // Discards the answers of earlier tests, since the count at the end covers everything recorded
    // from here on.
    ProbeAnswers::Instance().Take();
    // Hosts are told apart by their text, so the zeros give twelve probes for one port: for port
    // 40000 they are 40000, 040000, 0040000 and so on. With five threads that takes three rounds
    // of 5, 5 and 2, and the low limit of 300 keeps the whole test short.
    CHitTestIP::Instance().AddHosts(hosts.c_str(), 300, &ProbeAnswers::Record);
    // Read right after queuing. The full backlog keeps the first probes busy, so all five threads
    // are still there, and the seven hosts left over wait instead of getting threads of their own.
    EXPECT_EQ(CHitTestIP::Instance().RunningThreads(), CHitTestIP::kMaxThreads);
    ASSERT_TRUE(ProbesDone());
    // Each text is answered once, to the report it was queued with.
    EXPECT_EQ(ProbeAnswers::Instance().Take().size(), 12u);
}

TEST_F(DevStatusCheckerTest, lan_cache_updates_set_the_ip_kind_online_and_offline)
{
    LoopbackServer device(LoopbackServer::Mode::hold);
    // Nobody has registered this serial: the cache update alone makes the record and sets its
    // slot.
    UpdateLan({LanRecord("00:11:22:33:44:77", kSerial, device.Port())});
    EXPECT_EQ(SlotStatus(kSerial, CDevStatusChecker::KIND_IP), 1);
    EXPECT_EQ(CDevStatusChecker::GetOnlineMask(kSerial), 64);
    Advance(31);
    // An update without records still has work to do: the entry, not seen for 31 seconds, is
    // dropped from the cache, and the checker is told that the serial is offline.
    UpdateLan({});
    EXPECT_EQ(SlotStatus(kSerial, CDevStatusChecker::KIND_IP), -1);
    UpdateLan({LanRecord("00:11:22:33:44:77", kSerial, device.Port())});
    EXPECT_EQ(SlotStatus(kSerial, CDevStatusChecker::KIND_IP), 1);
    {
        // The block ends the guard before the slot is read below under a guard of its own.
        XBASIC::CAutoLock guard;
        CDataCenter::Instance(guard)->DelSearchedDevice(kSerial);
    }
    EXPECT_EQ(SlotStatus(kSerial, CDevStatusChecker::KIND_IP), -1);
    EXPECT_EQ(CDevStatusChecker::GetOnlineMask(kSerial), 0);
}

TEST_F(DevStatusCheckerTest, online_mask_counts_online_and_asleep_only)
{
    // Runs through the five statuses from -2 to 2 again and again: kind 0 gets -2, kind 3 gets 1,
    // kind 4 gets 2, and kind 5 starts over at -2. So the mask meets negative values and 0 as well
    // as the two that count.
    for (int kind = 0; kind <= 12; ++kind)
        CDevStatusChecker::UpdateInstanceStatus("cam-c", kind, kind % 5 - 2, nullptr, 0);
    // Statuses -2..2 in turn: kinds with 1 or 2 are 3, 4, 8, 9.
    EXPECT_EQ(CDevStatusChecker::GetOnlineMask("cam-c"), (1 << 3) | (1 << 4) | (1 << 8) | (1 << 9));
}

// A status report of one kind, read as the NAT-traversal library's reports are.
int Report(const char* id, int kind, const char* json)
{
    // The status argument below is 0 because the real one is read from the object: "online"
    // becomes 1 and "sleep" becomes 2. This function keeps the object and deletes it after the
    // call, so the checker must have copied what it wants by then.
    cJSON* object = cJSON_Parse(json);
    const int result = CDevStatusChecker::UpdateInstanceStatus(id, kind, 0, object, 1);
    cJSON_Delete(object);
    return result;
}

constexpr const char* kCloudDevice = "cloud-device";

// Returns nothing because the ASSERT macros need a function without a result. A failed one leaves
// just this function, and the test that called it goes on.
void ReportCloudDevice()
{
    // The stream statuses are pairs, one pair for each channel: "1:0:2:2" gives channel 0 the
    // values 1 and 0 and channel 1 the values 2 and 2. That makes two channels, so channel 2 is
    // already past the end.
    ASSERT_EQ(Report(kCloudDevice, CDevStatusChecker::KIND_DSS,
                     R"({"status": "online", "conn_params": {"ServerIP": "10.0.0.3", "ServerPort": 7000,
                         "StreamStatus": "1:0:2:2", "StreamLevel": "0_1_3:1_2"}})"),
              0);
    ASSERT_EQ(Report(kCloudDevice, CDevStatusChecker::KIND_RPS,
                     R"({"status": "online", "conn_params": {"ServerIP": "10.0.0.7", "DevicePort": 3000}})"),
              0);
    ASSERT_EQ(Report(kCloudDevice, CDevStatusChecker::KIND_TPS,
                     R"({"status": "online", "conn_params": {"ServerIP": "10.0.0.2", "ServerPort": 6000}})"),
              0);
    ASSERT_EQ(Report(kCloudDevice, CDevStatusChecker::KIND_XTS,
                     R"({"status": "sleep", "conn_params": {"ServerIP": "10.0.0.11", "ServerPort": 8000,
                         "NatType": 3, "DevInfo": 5}})"),
              0);
}

TEST_F(DevStatusCheckerTest, readers_the_library_does_not_call_answer_from_the_slots)
{
    ReportCloudDevice();
    SessionCaller* caller = NewCaller();
    // The second can change while the registration runs, so the time of the query is accepted
    // anywhere from before to after instead of being compared with one reading.
    const std::uint64_t before = OS::GetTickSeconds();
    ASSERT_EQ(Register(kSerial, caller, 10, 1), 0);
    const std::uint64_t after = OS::GetTickSeconds();
    // Every answer as text: numbers, or an address with its port.
    using Reader = std::function<std::string(CDevStatusChecker&)>;
    // Turns a reader of a number into one that gives text, so that numbers, addresses and times
    // fit in one table and are compared in the same way.
    const auto number = [](auto read) { return [read](CDevStatusChecker& c) { return std::to_string(read(c)); }; };
    const auto tpsAddress = [](const char* id) {
        return [id](CDevStatusChecker& c) {
            // Both variables start with values the checker would not give, which shows what each
            // call writes. Without an id the address is emptied and the port is left alone, so the
            // expected text is ":-7".
            std::string address = "untouched";
            int port = -7;
            c.GetTPSServerAddress(id, address, port);
            return address + ":" + std::to_string(port);
        };
    };
    // The readers run later than this point, so the two bounds, the id and the kind are captured
    // by value. A kind that was not queried has the time 0, which lies outside the bounds and is
    // shown as "0".
    const auto lastQuery = [before, after](const char* id, int kind) {
        return [=](CDevStatusChecker& c) {
            const std::uint64_t t = c.GetLastQueryTime(id, kind);
            return t >= before && t <= after ? std::string("when registered") : std::to_string(t);
        };
    };
    // A device without a TPS status of its own is sent to the access host on port 6604, and not
    // given an empty address.
    const std::string accessHost = std::string(CDevStatusChecker::kTPSAccessHost) + ":6604";
    // The expected texts depend on the reader when something is missing: without an id some give
    // -1 and others 0. Changing one of these values changes what callers see as "no answer".
    const struct {
        const char* name;
        Reader read;
        std::string expected;
    } cases[] = {
        {"TPS address the status names", tpsAddress(kCloudDevice), "10.0.0.2:6000"},
        {"TPS address of a device no status names", tpsAddress("bare-device"), accessHost},
        {"TPS address without an id", tpsAddress(nullptr), ":-7"},
        {"RPS device port", number([](CDevStatusChecker& c) { return c.GetRPSDevicePort(kCloudDevice); }), "3000"},
        {"RPS device port never reported",
         number([](CDevStatusChecker& c) { return c.GetRPSDevicePort("bare-device"); }), "0"},
        {"RPS device port without an id", number([](CDevStatusChecker& c) { return c.GetRPSDevicePort(nullptr); }),
         "-1"},
        {"stream 0 of channel 0", number([](CDevStatusChecker& c) { return c.GetDSSStreamStatus(kCloudDevice, 0, 0); }),
         "1"},
        {"stream 1 of channel 0", number([](CDevStatusChecker& c) { return c.GetDSSStreamStatus(kCloudDevice, 0, 1); }),
         "0"},
        {"stream 1 of channel 1", number([](CDevStatusChecker& c) { return c.GetDSSStreamStatus(kCloudDevice, 1, 1); }),
         "2"},
        {"channel past the count",
         number([](CDevStatusChecker& c) { return c.GetDSSStreamStatus(kCloudDevice, 2, 0); }), "-1"},
        {"stream 2", number([](CDevStatusChecker& c) { return c.GetDSSStreamStatus(kCloudDevice, 0, 2); }), "-1"},
        {"stream status of a device without DSS",
         number([](CDevStatusChecker& c) { return c.GetDSSStreamStatus("bare-device", 0, 0); }), "-1"},
        {"stream status without an id",
         number([](CDevStatusChecker& c) { return c.GetDSSStreamStatus(nullptr, 0, 0); }), "-1"},
        {"levels of channel 0", number([](CDevStatusChecker& c) { return c.GetDSSStreamLevels(kCloudDevice, 0); }),
         "14"},
        {"levels of channel 1", number([](CDevStatusChecker& c) { return c.GetDSSStreamLevels(kCloudDevice, 1); }),
         "0"},
        {"levels without an id", number([](CDevStatusChecker& c) { return c.GetDSSStreamLevels(nullptr, 0); }), "0"},
        {"level 0 of channel 0", number([](CDevStatusChecker& c) { return c.GetDSSStreamLevel(kCloudDevice, 0, 0); }),
         "3"},
        {"level 2 of channel 0 from both streams",
         number([](CDevStatusChecker& c) { return c.GetDSSStreamLevel(kCloudDevice, 0, 2); }), "1"},
        {"level 3 of channel 0", number([](CDevStatusChecker& c) { return c.GetDSSStreamLevel(kCloudDevice, 0, 3); }),
         "-1"},
        {"level without an id", number([](CDevStatusChecker& c) { return c.GetDSSStreamLevel(nullptr, 0, 0); }), "0"},
        {"stream of level 0", number([](CDevStatusChecker& c) { return c.GetDSSLevelStream(kCloudDevice, 0, 0); }),
         "0"},
        {"stream of level 2", number([](CDevStatusChecker& c) { return c.GetDSSLevelStream(kCloudDevice, 0, 2); }),
         "1"},
        {"stream of a level neither stream has",
         number([](CDevStatusChecker& c) { return c.GetDSSLevelStream(kCloudDevice, 0, 3); }), "-1"},
        {"stream of a level without an id",
         number([](CDevStatusChecker& c) { return c.GetDSSLevelStream(nullptr, 0, 0); }), "0"},
        {"last query of a kind asked", lastQuery(kSerial, CDevStatusChecker::KIND_XTS), "when registered"},
        {"last query of a kind never asked", lastQuery(kSerial, CDevStatusChecker::KIND_DSS), "0"},
        {"last query of kind 13", lastQuery(kSerial, 13), "0"},
        {"last query without an id", lastQuery(nullptr, CDevStatusChecker::KIND_P2P), "0"},
    };
    XBASIC::CAutoLock guard;
    // The table above only builds the readers. They run in the loop below, which therefore needs
    // the guard held throughout.
    CDevStatusChecker* checker = CDevStatusChecker::LockInstance(guard);
    for (const auto& c : cases)
        EXPECT_EQ(c.read(*checker), c.expected) << c.name;
    // Reading is not free of side effects here: asking about an unknown id leaves a record behind.
    // Reset and sleep behave differently, as a later test checks.
    EXPECT_NE(checker->FindDevice("bare-device"), nullptr) << "naming an id makes its record";
}

TEST_F(DevStatusCheckerTest, dump_lists_every_slot_in_its_order_with_outside_text_escaped)
{
    ReportCloudDevice();
    const char* const hostile = "cam\x1b[2J";
    ASSERT_EQ(Report(hostile, CDevStatusChecker::KIND_IP,
                     R"({"status": "online", "conn_params": {"ServerIP": "10.0.0.6\u001b]0;"}})"),
              0);
    // Starts after the reports, so the text compared below begins with the dumps and holds nothing
    // printed earlier.
    ConsoleLogCapture log;
    {
        XBASIC::CAutoLock guard;
        CDevStatusChecker* checker = CDevStatusChecker::LockInstance(guard);
        checker->DumpStatus(kCloudDevice);
        checker->DumpStatus(hostile);
        checker->DumpStatus(nullptr);
    }
    const std::string printed = log.Text();
    // Slots without a report are listed too, with status 0, an empty address and port 0. The RPS
    // line shows port 6608 although its report named only a DevicePort: that one is kept apart and
    // read through GetRPSDevicePort.
    const char* const lines[] = {
        "\r\n---------Status[cloud-device]---------\r\n",
        "P2P_V0[0][Server/Port::0][Type:0][DevInfo:0]\r\n",
        "P2P[0][Server/Port::0][Type:0][DevInfo:0]\r\n",
        "QHSDK[0][Server/Port::0][Type:0][DevInfo:0]\r\n",
        "TPS_V0[0]\r\n",
        "TPS[1]\r\n",
        "DSS[1][Channel:1:0:2:2]\r\n",
        "CSS[0]\r\n",
        "IP[0] [Server/Port: /0]\r\n",
        "RPS[1] [Server/Port: 10.0.0.7/6608]\r\n",
        "IDR[0] [Server/Port: /0]\r\n",
        "RTC[0] [Server/Port: /0]\r\n",
        "XTS[2][Server/Port:10.0.0.11:8000][Type:3][DevInfo:5]\r\n",
        "XTC[0][Server/Port::0][Type:0][DevInfo:0]\r\n",
        "-------------------------------------\r\n",
    };
    // Each search starts where the last match ended, so a line that is present but too early
    // counts as missing. Other text between the lines is allowed.
    std::size_t at = 0;
    for (const char* line : lines) {
        const std::size_t found = printed.find(line, at);
        ASSERT_NE(found, std::string::npos) << "in order: " << line << printed;
        at = found + std::strlen(line);
    }
    // The byte 1B must come out as the four visible characters \x1B, while the harmless rest of
    // the id is printed unchanged.
    EXPECT_NE(printed.find("---------Status[cam\\x1B[2J]---------"), std::string::npos) << printed;
    EXPECT_NE(printed.find("IP[1] [Server/Port: 10.0.0.6\\x1B]0;/0]"), std::string::npos) << printed;
    EXPECT_EQ(printed.find('\x1b'), std::string::npos) << "no raw control byte";
    EXPECT_EQ(printed.find("Status[]"), std::string::npos) << "nothing for a null id";
}

TEST_F(DevStatusCheckerTest, reset_takes_online_slots_offline_and_sleep_keeps_a_wakeable_device_asleep)
{
    LoopbackServer device(LoopbackServer::Mode::hold);
    // From here the test gives the serial one slot of each sort: IP online through the cache, IDR
    // online with a DevStatus of 1, TPS asleep at 2 and CSS at -2.
    UpdateLan({LanRecord("00:11:22:33:44:88", kSerial, device.Port())});
    ASSERT_EQ(SlotStatus(kSerial, CDevStatusChecker::KIND_IP), 1);
    ASSERT_EQ(Report(kSerial, CDevStatusChecker::KIND_IDR, R"({"status": "online", "conn_params": {"DevStatus": 1}})"),
              0);
    CDevStatusChecker::UpdateInstanceStatus(kSerial, CDevStatusChecker::KIND_TPS, 2, nullptr, 0);
    CDevStatusChecker::UpdateInstanceStatus(kSerial, CDevStatusChecker::KIND_CSS, -2, nullptr, 0);

    // The call takes the slots above 0 offline and then puts IDR to sleep if it was online before.
    // IP goes from 1 to -1, TPS from 2 to -1, IDR from 1 to 2, and CSS stays at -2.
    EXPECT_EQ(CDevStatusChecker::SetSleepStatus(kSerial), 1);
    EXPECT_FALSE(CDevStatusChecker::LookUpLan(kSerial).found) << "the LAN search cache forgot it";
    EXPECT_EQ(SlotStatus(kSerial, CDevStatusChecker::KIND_IP), -1);
    EXPECT_EQ(SlotStatus(kSerial, CDevStatusChecker::KIND_TPS), -1);
    EXPECT_EQ(SlotStatus(kSerial, CDevStatusChecker::KIND_CSS), -2) << "only statuses above 0 change";
    EXPECT_EQ(SlotStatus(kSerial, CDevStatusChecker::KIND_IDR), 2) << "online before the reset: asleep now";

    // Asleep is above 0: a second sleep takes it offline, as a plain reset does.
    EXPECT_EQ(CDevStatusChecker::SetSleepStatus(kSerial), 1);
    EXPECT_EQ(SlotStatus(kSerial, CDevStatusChecker::KIND_IDR), -1);
    CDevStatusChecker::UpdateInstanceStatus("cam-d", CDevStatusChecker::KIND_P2P, 1, nullptr, 0);
    EXPECT_EQ(CDevStatusChecker::ResetStatus("cam-d"), 1);
    EXPECT_EQ(SlotStatus("cam-d", CDevStatusChecker::KIND_P2P), -1);
    EXPECT_EQ(CDevStatusChecker::ResetStatus(nullptr), 0);
    EXPECT_EQ(CDevStatusChecker::SetSleepStatus(nullptr), 0);
}

// Before, a reset of an id the checker had never heard of made a record for it and answered 1.
TEST_F(DevStatusCheckerTest, reset_or_sleep_of_an_unknown_id_answers_0_and_makes_no_record)
{
    // Both calls have the same signature, so one loop puts them through the same checks.
    const std::pair<const char*, int (*)(const char*)> calls[] = {
        {"reset", CDevStatusChecker::ResetStatus},
        {"sleep", CDevStatusChecker::SetSleepStatus},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.first);
        // Each call gets an id of its own, so a record made by the first could not be mistaken for
        // the work of the second.
        const std::string id = std::string("never-asked-") + call.first;
        EXPECT_EQ(call.second(id.c_str()), 0);
        XBASIC::CAutoLock guard;
        EXPECT_EQ(CDevStatusChecker::LockInstance(guard)->FindDevice(id.c_str()), nullptr);
    }
}

TEST_F(DevStatusCheckerTest, registrations_probes_cancels_and_cache_updates_at_once_never_deadlock)
{
    LoopbackServer device(LoopbackServer::Mode::hold);
    RefusingPort refusing;
    SessionCaller* caller = NewCaller();
    Listen(caller);
    // The three ids take different ways through the checker: a serial that uses the LAN cache, an
    // address that answers and one that refuses.
    const std::string ids = std::string(kSerial) + ";" + Address(device.Port()) + ";" + Address(refusing.Port());
    std::atomic<bool> stop{false};
    // The roles meet from both sides. A registration starts at the checker and asks the data
    // centre, while a cache update starts at the data centre and tells the checker. If the two
    // took their locks in opposite orders, these loops could block each other for good.
    auto work = [&](int role) {
        for (int i = 0; i < 200 && !stop.load(); ++i) {
            switch (role) {
            case 0:
                CDevStatusChecker::GetDevServerStatus(ids.c_str(), caller->GetHandle(), 1, i, -1);
                break;
            case 1:
                CDevStatusChecker::CancelDevServerStatusListen(ids.c_str());
                break;
            case 2:
                UpdateLan({LanRecord("00:11:22:33:44:88", kSerial, device.Port())});
                break;
            case 3: {
                XBASIC::CAutoLock guard;
                CDataCenter::Instance(guard)->DelSearchedDevice(kSerial);
                break;
            }
            case 4:
                CDevStatusChecker::GetOnlineMask(kSerial);
                // The uuid is the text of kSerial, so the report works on the same record as the
                // other threads.
                OnDevStatusReport(R"({"uuid":"abcdef0123456789","mode":"P2P","status":"online"})");
                break;
            default:
                TimerPass();
                break;
            }
        }
    };
    // Joining the threads directly would hang the test in a deadlock, so the joins run in a task
    // of their own and the test waits for that with a limit.
    auto all = std::async(std::launch::async, [&] {
        std::vector<std::thread> threads;
        for (int role = 0; role < 6; ++role)
            threads.emplace_back(work, role);
        for (auto& thread : threads)
            thread.join();
    });
    if (all.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "the checker and the data centre deadlocked";
        // The test cannot just return here: the destructor of a future from std::async waits for
        // its task, which would never end. Ending the process is the way to get the failure
        // reported.
        std::abort();
    }
    // The last registrations may have left probes running, and those must end while device and
    // refusing still exist.
    ASSERT_TRUE(ProbesDone());
}

TEST_F(DevStatusCheckerTest, session_by_status_logs_in_at_the_address_the_lan_search_gave)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start("")) << devsim.Error();
    // The record carries the address and the port of the simulated device, and these are all the
    // session can know: the login names nothing but the serial.
    UpdateLan({LanRecord("00:11:22:33:44:99", kSerial, devsim.Port(), devsim.Address().c_str())});
    SessionCaller* caller = NewCaller();
    const XHandle device = NewSession(DEV_CONNECT_AUTO);
    LoginByStatus(device, caller, kSerial);
    ASSERT_TRUE(caller->WaitFor(DEV_MSG_LOGIN));
    EXPECT_EQ(caller->EventsWithId(DEV_MSG_LOGIN)[0].param1, 0);
    // The session was made with the automatic type. By the time the login is answered it has
    // replaced that with the type it really used, and its port with the one from the LAN record.
    EXPECT_EQ(XBASIC::GetObjIntAttr(device, DEV_ATTR_CONNECT_TYPE, -1), DEV_CONNECT_DIRECT);
    EXPECT_EQ(XBASIC::GetObjIntAttr(device, DEV_ATTR_PORT, -1), devsim.Port());
}

TEST_F(DevStatusCheckerTest, session_by_status_that_finds_nothing_online_connects_when_an_answer_names_a_kind)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.Start("")) << devsim.Error();
    SessionCaller* caller = NewCaller();
    const XHandle device = NewSession(DEV_CONNECT_AUTO);
    // The clock moves 4 s while the login waits: its time-out of a minute leaves ample real time
    // after that for the answer, the connection and the login itself on a busy machine.
    LoginByStatus(device, caller, kSerial);
    // The attempt asked the checker about the serial, with the session as listener.
    EXPECT_TRUE(Eventually([] { return InFlight(kSerial, CDevStatusChecker::KIND_IP) == 1; }));
    // Nothing online is not yet a failure: the login stays open and gets neither a success nor an
    // error while the session waits for the checker.
    EXPECT_TRUE(caller->EventsWithId(DEV_MSG_LOGIN).empty());
    UpdateLan({LanRecord("00:11:22:33:44:9a", kSerial, devsim.Port(), devsim.Address().c_str())});
    // The next answer to the session names the IP kind.
    Advance(CDevStatusChecker::kRequeryS);
    // Registers the session itself as the listener, not the caller, so the answer goes to the
    // session and lets it go on with the waiting login. The step of kRequeryS before it puts the
    // kinds past the 4 seconds in which their slots would answer.
    CDevStatusChecker::GetDevServerStatus(kSerial, device, 0, 0, -1);
    ASSERT_TRUE(caller->WaitFor(DEV_MSG_LOGIN));
    EXPECT_EQ(caller->EventsWithId(DEV_MSG_LOGIN)[0].param1, 0);
}

TEST_F(DevStatusCheckerTest, session_by_status_takes_the_nat_kind_that_is_online)
{
    XB_CreateTaskDriver(4, 1);
    // The only kind reported online, so the session has no other to choose.
    CDevStatusChecker::UpdateInstanceStatus(kSerial, CDevStatusChecker::KIND_XTC, 1, nullptr, 0);
    SessionCaller* caller = NewCaller();
    const XHandle device = NewSession(DEV_CONNECT_AUTO);
    LoginByStatus(device, caller, kSerial);
    ASSERT_TRUE(caller->WaitFor(DEV_MSG_LOGIN));
    // The login is meant to fail: the NAT side was not started here. That very error, together
    // with the connection type below, shows that the session chose XTC and tried it.
    EXPECT_EQ(caller->EventsWithId(DEV_MSG_LOGIN)[0].param1, NAT_ERR_NOT_STARTED);
    EXPECT_EQ(XBASIC::GetObjIntAttr(device, DEV_ATTR_CONNECT_TYPE, -1), DEV_CONNECT_XTC);
    // The session is destroyed here and not left to TearDown, so that it is gone before the task
    // drivers are.
    XBASIC::DestroyObject(device, 0);
    XB_DestroyTaskDrivers();
}

// The data centre's side: a query asks it to refresh the LAN search results (a broadcast, so
// only inside the namespace tools/netns-run makes), whose findings reach the checker; and its
// periodic tick runs the checker's timer pass.
class DevStatus_in_namespace : public DevStatusCheckerTest {
protected:
    void SetUp() override
    {
        // Skipping returns from SetUp before the checker is made, and the body of the test is not
        // run. TearDown still runs, so it has to cope with a checker that was not created.
        if (!test_support::in_private_namespace())
            GTEST_SKIP() << "broadcasts: run under tools/netns-run";
        DevStatusCheckerTest::SetUp();
        // A search that ended less than a second ago is answered from its results: an earlier
        // test's search must not stand in for the one these tests make the network answer.
        Advance(2);
        SDataCenterInit init{0, 0};
        XBASIC::CAutoLock guard;
        CDataCenter::Instance(guard)->Init(&init);
    }
};

TEST_F(DevStatus_in_namespace, query_refreshes_the_lan_search_and_its_finding_is_announced)
{
    DevsimPeer devsim;
    ASSERT_TRUE(devsim.StartConfiguration(R"({"discovery": {"port": 34569, "any": true, "broadcast_answers": true},
        "devices": [{"address": "127.77.0.1", "serial": "abcdef0123456789", "mac": "00:12:2c:77:00:01"}]})"))
        << devsim.Error();
    SessionCaller* caller = NewCaller();
    Listen(caller);
    // The serial is not in the cache, so the registration makes the data centre send a search. The
    // device's answer passes through the cache to the checker, which announces the new mask to the
    // listener.
    Register(kSerial, caller, 10, 1);
    // Devices an earlier search of this process left in the search cache are announced too: the
    // notice looked for is the one that names our serial.
    const auto ours = [&] {
        for (const auto& notice : caller->EventsWithId(CDevStatusChecker::MSG_MASK_CHANGED))
            if (notice.str == kSerial)
                return std::optional<SessionCaller::Event>(notice);
        return std::optional<SessionCaller::Event>();
    };
    ASSERT_TRUE(Eventually([&] { return ours().has_value(); }));
    const auto notice = *ours();
    EXPECT_EQ(notice.param1, 64);
    EXPECT_EQ(notice.param2, CDevStatusChecker::KIND_IP);
    EXPECT_EQ(CDevStatusChecker::GetOnlineMask(kSerial), 64);
}

TEST_F(DevStatus_in_namespace, data_centre_tick_ends_a_lan_query_that_found_nothing)
{
    // Only the test moves the clock: a time-out of the query passes when it says, however long a
    // busy machine takes between the steps.
    HeldTickClock held;
    SessionCaller* caller = NewCaller();
    Register(kSerial, caller, 1, 3);
    EXPECT_EQ(InFlight(kSerial, CDevStatusChecker::KIND_IP), 1);
    // There is no TimerPass here, since the tick of the data centre has to do it. The step is one
    // second longer than the interval between its passes and so also exceeds the query's time-out
    // of 1 second.
    Advance(static_cast<int>(CDCMSGCenter::kCheckerPassS) + 1);
    // The pass runs on another thread, so its effect is awaited. The slot can be read directly
    // afterwards, because ending the query and setting it offline belong to the same pass.
    EXPECT_TRUE(Eventually([] { return InFlight(kSerial, CDevStatusChecker::KIND_IP) == 0; }));
    EXPECT_EQ(SlotStatus(kSerial, CDevStatusChecker::KIND_IP), -1);
}

}  // namespace
