// The firmware upgrade through a device session against a simulated device (tools/devsim) that
// takes the blocks, reports progress, restarts and comes back: block sizes and sequences, the
// stage reports, and every failure path.
#include "../base/TempDir.h"
#include "DevsimPeer.h"
#include "SessionHarness.h"

#include "base/MD5.h"
#include "device/DevUpgrade.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>

namespace {

using namespace sdktest;
using namespace ULVR_LIB;

constexpr std::int64_t kBlock = CDevUpgrade::kBlockSize;

struct Report {
    int stage, value, size;
    bool operator==(const Report& o) const { return stage == o.stage && value == o.value && size == o.size; }
};

std::ostream& operator<<(std::ostream& out, const Report& r)
{
    return out << "{" << r.stage << ", " << r.value << ", " << r.size << "}";
}

class DevUpgradeTest : public SessionTest {
protected:
    // A new simulated device for each case of a table.
    bool StartPeer(const std::string& members)
    {
        devsim = std::make_unique<DevsimPeer>();
        return devsim->Start(members);
    }
    DevsimRecord Record() { return DevsimRecord(devsim->Record()); }
    // The device has restarted and its silence is over: it takes connections again.
    bool BackAfterRestart()
    {
        return Eventually(
            [&] {
                DevsimRecord state(devsim->Command(R"({"cmd": "get_state", "device": "dev"})"));
                return Record().Int("record/reboots", 0) >= 1 && cJSON_IsFalse(state.Value("state/down"));
            },
            60000);
    }

    XHandle LoggedIn(SessionCaller* caller)
    {
        const XHandle device = NewSession();
        EXPECT_GE(Login(device, caller, devsim->Address(), devsim->Port(), "secret"), 0);
        EXPECT_TRUE(caller->WaitFor(DEV_MSG_STATE));
        return device;
    }
    // A file of the size: bytes of a pattern, or a hole when sparse.
    std::string File(std::int64_t size, bool sparse = false)
    {
        const std::string path = dir.path() + "/firmware" + std::to_string(size) + ".bin";
        if (sparse) {
            const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
            EXPECT_EQ(ftruncate(fd, size), 0);
            close(fd);
            return path;
        }
        std::ofstream out(path, std::ios::binary);
        for (std::int64_t i = 0; i < size; ++i)
            out.put(static_cast<char>((i * 7 + i / 251) & 0xFF));
        return path;
    }
    static std::vector<Report> Reports(SessionCaller* caller)
    {
        std::vector<Report> reports;
        for (const auto& e : caller->EventsWithId(UPGRADE_MSG_REPORT))
            reports.push_back({e.param1, e.param2, e.param3});
        return reports;
    }
    static std::vector<Report> Stage(const std::vector<Report>& reports, int stage)
    {
        std::vector<Report> found;
        for (const Report& r : reports)
            if (r.stage == stage)
                found.push_back(r);
        return found;
    }
    struct Upgrading {
        SessionCaller* caller;
        XHandle session;
        XHandle upgrade;
    };
    // A new device with the faults, and a session logged in to it that upgrades it with a file of 1 MiB.
    Upgrading UpgradeOfOneMiB(const char* faults)
    {
        EXPECT_TRUE(StartPeer(std::string(R"("faults": )") + faults)) << devsim->Error();
        SessionCaller* caller = NewCaller();
        const XHandle session = LoggedIn(caller);
        const std::string path = File(std::int64_t{1} << 20);
        return {caller, session, StartDevUpgrade(caller->GetHandle(), session, path.c_str())};
    }
    // Waits for the stage-6 report that ends the upgrade (value 100 or negative).
    static bool WaitForEnd(SessionCaller* caller, int timeoutMs = 60000)
    {
        return Eventually(
            [&] {
                for (const Report& r : Reports(caller))
                    if (r.stage == UPGRADE_STAGE_END && (r.value == UPGRADE_END_DONE || r.value < 0))
                        return true;
                return false;
            },
            timeoutMs);
    }

    TempDir dir;
    std::unique_ptr<DevsimPeer> devsim;
};

// The stage-2 reports a file of the size gives: one per change of the whole percentage.
std::vector<Report> ExpectedSending(std::int64_t size)
{
    std::vector<Report> reports;
    std::int64_t sent = 0, last = 0;
    for (;;) {
        const std::int64_t n = std::min<std::int64_t>(kBlock, size - sent);
        sent += n;
        const std::int64_t percent = n > 0 ? sent * 100 / size : 100;
        if (percent != last) {
            last = percent;
            reports.push_back({UPGRADE_STAGE_SENDING, static_cast<int>(sent), static_cast<int>(size)});
        }
        if (n != kBlock)
            return reports;
    }
}

TEST_F(DevUpgradeTest, files_go_in_blocks_with_their_index_as_sequence_and_the_device_restarts_into_success)
{
    for (std::int64_t size : {std::int64_t{1}, std::int64_t{24575}, std::int64_t{24576}, std::int64_t{49152},
                              std::int64_t{100000}, std::int64_t{1} << 20}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(StartPeer(R"("faults": {"reboot_silence_s": 1, "progress_interval_ms": 5})")) << devsim->Error();
        SessionCaller* caller = NewCaller();
        const XHandle session = LoggedIn(caller);
        const std::string path = File(size);
        const XHandle upgrade = StartDevUpgrade(caller->GetHandle(), session, path.c_str());

        // The device reports 515 and restarts; the immediate reconnect finds it down. The clock
        // moves on to the next attempt only once the device is back.
        ASSERT_TRUE(Eventually([&] { return Stage(Reports(caller), UPGRADE_STAGE_END).size() == 1; }));
        EXPECT_EQ(Stage(Reports(caller), UPGRADE_STAGE_END)[0].value, UPGRADE_END_RESTARTING);
        ASSERT_TRUE(BackAfterRestart());
        Advance(91);
        ASSERT_TRUE(WaitForEnd(caller));

        const std::vector<Report> reports = Reports(caller);
        EXPECT_EQ(Stage(reports, UPGRADE_STAGE_SENDING), ExpectedSending(size));
        std::vector<Report> progress;
        for (int value : {20, 40, 60, 80, 100, 515})
            progress.push_back({UPGRADE_STAGE_PROGRESS, value, static_cast<int>(size)});
        EXPECT_EQ(Stage(reports, UPGRADE_STAGE_PROGRESS), progress);
        EXPECT_EQ(Stage(reports, UPGRADE_STAGE_END),
                  (std::vector<Report>{{UPGRADE_STAGE_END, UPGRADE_END_RESTARTING, static_cast<int>(size)},
                                       {UPGRADE_STAGE_END, UPGRADE_END_DONE, static_cast<int>(size)}}));

        DevsimRecord record = Record();
        cJSON* upload = record.Item("record/uploads", 0);
        ASSERT_NE(upload, nullptr);
        EXPECT_EQ(cJSON_GetObjectItem(upload, "bytes")->valuedouble, static_cast<double>(size));
        const int fullBlocks = static_cast<int>(size / kBlock);
        const int blocks = fullBlocks + 1;  // the last one short, or empty
        cJSON* chunks = cJSON_GetObjectItem(upload, "chunks");
        ASSERT_EQ(cJSON_GetArraySize(chunks), size % kBlock != 0 ? blocks : fullBlocks);
        for (int i = 0; i < fullBlocks; ++i)
            EXPECT_EQ(cJSON_GetArrayItem(chunks, i)->valueint, kBlock);
        cJSON* sequences = cJSON_GetObjectItem(upload, "sequences");
        for (int i = 0; i < cJSON_GetArraySize(sequences); ++i)
            EXPECT_EQ(cJSON_GetArrayItem(sequences, i)->valueint, i);
        EXPECT_TRUE(JsonTrue(upload, "end_seen"));
        EXPECT_EQ(cJSON_GetObjectItem(upload, "end_sequence")->valueint, blocks - 1);
        EXPECT_TRUE(Eventually([&] { return !XBASIC::IsObjExist(upgrade); })) << "the upgrade ends itself";
        XBASIC::DestroyObject(session, 0);
    }
}

TEST_F(DevUpgradeTest, a_100_mb_file_gives_one_sending_report_per_whole_percent)
{
    ASSERT_TRUE(StartPeer(R"("faults": {"upgrade_reboot": false, "progress": [100], "upgrade_result": 100,
                                           "upload_md5": false, "progress_interval_ms": 1})"))
        << devsim->Error();
    SessionCaller* caller = NewCaller();
    const XHandle session = LoggedIn(caller);
    const std::int64_t size = 100 * 1000 * 1000;
    const std::string path = File(size, true);
    StartDevUpgrade(caller->GetHandle(), session, path.c_str());
    // 100 MB through a sanitizer build on a busy machine took 85 s; the bound only guards a hang.
    ASSERT_TRUE(WaitForEnd(caller, 240000));
    const std::vector<Report> reports = Reports(caller);
    const std::vector<Report> sending = Stage(reports, UPGRADE_STAGE_SENDING);
    ASSERT_EQ(sending.size(), 100u);
    for (std::size_t i = 0; i < sending.size(); ++i) {
        EXPECT_EQ(static_cast<std::int64_t>(sending[i].value) * 100 / size, static_cast<std::int64_t>(i) + 1);
        EXPECT_EQ(sending[i].size, size);
    }
    EXPECT_EQ(sending.back().value, size);
    EXPECT_EQ(Stage(reports, UPGRADE_STAGE_RESULT), (std::vector<Report>{{5, 100, static_cast<int>(size)}}));
    EXPECT_EQ(Stage(reports, UPGRADE_STAGE_END), (std::vector<Report>{{6, 100, static_cast<int>(size)}}));
}

// Before, a FIFO held a library thread in its open for ever (and with it ULVR_UnInit), and a
// folder was sent as a file of 2,147,483,647 bytes.
TEST_F(DevUpgradeTest, a_missing_empty_or_irregular_file_ends_with_a_stage_6_failure)
{
    ASSERT_TRUE(StartPeer("")) << devsim->Error();
    const std::string fifo = dir.path() + "/fifo", folder = dir.path() + "/folder";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string& path : {File(0), dir.path() + "/absent.bin", fifo, folder}) {
        SCOPED_TRACE(path);
        SessionCaller* caller = NewCaller();
        const XHandle session = LoggedIn(caller);
        const XHandle upgrade = StartDevUpgrade(caller->GetHandle(), session, path.c_str());
        ASSERT_TRUE(WaitForEnd(caller));
        EXPECT_EQ(Reports(caller), (std::vector<Report>{{UPGRADE_STAGE_END, UPGRADE_ERR_FILE, 0}}));
        EXPECT_TRUE(Eventually([&] { return !XBASIC::IsObjExist(upgrade); }));
    }
}

TEST_F(DevUpgradeTest, failures_end_with_the_device_s_or_the_sdk_s_code)
{
    struct Case {
        const char* name;
        const char* faults;
        int advanceS;  // moved once the device has gone quiet
        int code;
        int silentS = 0;  // moved once the first blocks went out unanswered
    } cases[] = {
        {"start refused", R"({"ret": {"1520": 512}})", 0, -70512},
        {"a block refused", R"({"ret": {"1522": 603}})", 0, -70603},
        {"negative upgrade result", R"({"progress": [20], "upgrade_result": -3})", 0, -3},
        {"negative progress", R"({"progress": [20, -7]})", 0, -7},
        {"link cut mid-block", R"({"drop_after_chunks": 2})", 0, XBASIC::EE_DISCONNECTED},
        {"device never comes back", R"({"reboot_silence_s": 3600})", 301, XBASIC::EE_PENDING_TIMEOUT},
        // Before, a device busy writing firmware was let be silent also while it owed acknowledgements
        // of blocks: a link pulled mid-file went unnoticed until the upgrade's 300-s limit.
        {"link lost mid-file (blocks and keep-alives unanswered)", R"({"silence": [1522, 1006]})", 0,
         XBASIC::EE_DISCONNECTED, CNetDevice::kSilenceS + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Upgrading run = UpgradeOfOneMiB(c.faults);
        SessionCaller* caller = run.caller;
        const XHandle session = run.session, upgrade = run.upgrade;
        if (c.advanceS > 0) {
            ASSERT_TRUE(Eventually([&] { return Stage(Reports(caller), UPGRADE_STAGE_END).size() == 1; }));
            EXPECT_EQ(Stage(Reports(caller), UPGRADE_STAGE_END)[0].value, UPGRADE_END_RESTARTING);
            Advance(c.advanceS);
        }
        if (c.silentS > 0) {
            ASSERT_TRUE(Eventually([&] { return Record().Messages(1522) >= CDevUpgrade::kWindow; }));
            Advance(c.silentS);
        }
        ASSERT_TRUE(WaitForEnd(caller));
        const std::vector<Report> ends = Stage(Reports(caller), UPGRADE_STAGE_END);
        EXPECT_EQ(ends.back().value, c.code);
        EXPECT_TRUE(Eventually([&] { return !XBASIC::IsObjExist(upgrade); }));
        XBASIC::DestroyObject(session, 0);
    }
}

}  // namespace

// Blocks a transfer posts after the device refused one of its blocks (they were read ahead and
// were on their way while the refusal came) are dropped, never sent.
TEST_F(DevUpgradeTest, blocks_posted_after_the_device_refused_one_never_reach_the_device)
{
    ASSERT_TRUE(StartPeer(R"("faults": {"ret": {"1522": 603}})")) << devsim->Error();
    SessionCaller* transfer = NewCaller();
    const XHandle session = LoggedIn(transfer);
    ASSERT_GE(XBASIC::SendMsg(session, XMSG::NewMsgFrom(transfer->GetHandle(), DEV_MSG_UPGRADE_RECEIVER, 1)), 0);
    const auto postBlock = [&](int sequence) {
        auto* block = new CQHDevPTL(1522, "block", 5);
        block->SetRawBody();
        block->SetSequence(sequence);
        return PostPtlToDevice(session, transfer->GetHandle(), block, 0, CDevUpgrade::kWindow, DEV_MSG_SEND_BLOCK);
    };
    ASSERT_GE(postBlock(0), 0);
    ASSERT_TRUE(transfer->WaitFor(1523));
    ASSERT_LT(transfer->EventsWithId(1523).front().param1, 0);
    for (int sequence = 1; sequence < CDevUpgrade::kWindow; ++sequence)
        ASSERT_GE(postBlock(sequence), 0);
    // A request after the blocks: its answer comes after every block the session sent first.
    ASSERT_GE(Command(session, transfer, 1042, R"({"Name": "General.Location"})", kAnswerMs, 12101), 0);
    ASSERT_TRUE(transfer->WaitFor(12101));
    EXPECT_EQ(Record().Messages(1522), 1);
}

// The session holds the blocks read ahead of the window: a device that acknowledges nothing, or
// refuses a block, never gets more than the window of blocks. A device that acknowledges nothing
// gets the whole window; one that refuses gets fewer when its first refusal comes back before the
// upgrade has handed the whole window over, since blocks posted after a refusal are dropped.
TEST_F(DevUpgradeTest, a_device_that_acknowledges_no_block_or_refuses_one_gets_no_block_past_the_window)
{
    struct Case {
        const char* name;
        const char* faults;
        bool ends;  // with the device's refusal
    } cases[] = {
        {"no acknowledgement", R"({"silence": [1522]})", false},
        {"every block refused", R"({"ret": {"1522": 603}})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Upgrading run = UpgradeOfOneMiB(c.faults);
        SessionCaller* caller = run.caller;
        const XHandle session = run.session, upgrade = run.upgrade;
        const int window = CDevUpgrade::kWindow;
        // Every block the upgrade reads ahead has been reported as handed to the session.
        const int readAhead = window + CDevUpgrade::kReadAhead;
        ASSERT_TRUE(Eventually([&] {
            const std::vector<Report> sending = Stage(Reports(caller), UPGRADE_STAGE_SENDING);
            return !sending.empty() && sending.back().value >= readAhead * kBlock;
        }));
        if (c.ends) {
            ASSERT_TRUE(WaitForEnd(caller));
            EXPECT_EQ(Stage(Reports(caller), UPGRADE_STAGE_END).back().value, -70603);
        }
        // A request after the blocks: its answer comes after every block the session sent first.
        ASSERT_GE(Command(session, caller, 1042, R"({"Name": "General.Location"})", kAnswerMs, 12101), 0);
        ASSERT_TRUE(caller->WaitFor(12101));
        if (c.ends) {
            EXPECT_GE(Record().Messages(1522), 1);
            EXPECT_LE(Record().Messages(1522), window);
        } else {
            EXPECT_EQ(Record().Messages(1522), window);
            Advance(CDevUpgrade::kInactivityS + 1);
            ASSERT_TRUE(WaitForEnd(caller));
        }
        XBASIC::DestroyObject(session, 0);
        EXPECT_TRUE(Eventually([&] { return !XBASIC::IsObjExist(upgrade); }));
    }
}

// A firmware block is bytes: one that reads as a JSON request naming "Name" and "SessionID" is
// not rewritten with the session's id before it leaves.
TEST_F(DevUpgradeTest, a_block_that_reads_as_a_json_request_reaches_the_device_byte_for_byte)
{
    ASSERT_TRUE(StartPeer(R"("faults": {"upgrade_reboot": false, "progress": [100], "upgrade_result": 100,
                                           "progress_interval_ms": 1})"))
        << devsim->Error();
    SessionCaller* caller = NewCaller();
    const XHandle session = LoggedIn(caller);
    const std::string text = R"({ "Name" : "OPSystemUpgrade", "SessionID" : "0x00000000" })";
    const std::string path = dir.path() + "/json.bin";
    std::ofstream(path, std::ios::binary) << text;
    StartDevUpgrade(caller->GetHandle(), session, path.c_str());
    ASSERT_TRUE(WaitForEnd(caller));
    EXPECT_EQ(Stage(Reports(caller), UPGRADE_STAGE_END).back().value, UPGRADE_END_DONE);
    char md5[33] = {};
    OS::MD5HexString(md5, text.data(), static_cast<int>(text.size()));
    DevsimRecord record = Record();
    // The device's upload in progress: it ends with no restart.
    cJSON* upload = record.Value("record/upload");
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(upload, "bytes")->valuedouble, static_cast<double>(text.size()));
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(upload, "md5")), md5);
    XBASIC::DestroyObject(session, 0);
}
