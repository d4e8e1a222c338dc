// Sending a file to a device and exporting one from it, through a device session against the
// simulated device: the blocks and pieces on the wire, the reports, and the failures.
#include "../base/ConsoleLogCapture.h"
#include "../base/TempDir.h"
#include "DevsimPeer.h"
#include "SessionHarness.h"

#include "device/DevExportFile.h"
#include "device/SendFileToDev.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

using namespace sdktest;
using namespace ULVR_LIB;

class FileTransferTest : public SessionTest {
protected:
    void SetUp() override { ASSERT_TRUE(devsim.Start("")) << devsim.Error(); }
    XHandle LoggedIn(SessionCaller* caller)
    {
        const XHandle device = NewSession();
        EXPECT_GE(Login(device, caller, devsim.Address(), devsim.Port(), "secret"), 0);
        EXPECT_TRUE(caller->WaitFor(DEV_MSG_STATE));
        return device;
    }
    std::string File(int size)
    {
        const std::string path = dir.path() + "/send" + std::to_string(size) + ".bin";
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < size; ++i)
            out.put(static_cast<char>(i % 251));
        return path;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::string Pattern(int size)
    {
        std::string bytes(static_cast<std::size_t>(size), '\0');
        for (int i = 0; i < size; ++i)
            bytes[static_cast<std::size_t>(i)] = static_cast<char>(i % 251);
        return bytes;
    }
    DevsimRecord Record() { return DevsimRecord(devsim.Record()); }
    // A session logged in to a device of its own that enciphers every payload; 0 when it is not.
    XHandle LoggedInUnderCipher(DevsimPeer& cipher, SessionCaller* caller)
    {
        if (!cipher.Start(
                R"("encryption": {"answer": "clear", "rsa": true, "aes": true, "md5": false, "none": false})"))
            return XHandle(0);
        const XHandle device = NewSession();
        if (Login(device, caller, cipher.Address(), cipher.Port(), "secret") < 0 || !caller->WaitFor(DEV_MSG_STATE))
            return XHandle(0);
        return device;
    }
    // Moves the clock on by the seconds in steps short of the session's silence limit, each once
    // the session has sent its keep-alive and read the answer (a request sent behind it is
    // answered): the link stays up, only the transfer hears nothing.
    void AdvanceKeepingAlive(XHandle device, SessionCaller* caller, int seconds)
    {
        constexpr int kStepS = CNetDevice::kKeepAliveS + 1;
        for (int moved = 0; moved < seconds; moved += kStepS) {
            const int keepAlives = Record().Messages(1006);
            const std::size_t answers = caller->EventsWithId(12101).size();
            Advance(kStepS);
            ASSERT_TRUE(Eventually([&] { return Record().Messages(1006) > keepAlives; }));
            ASSERT_GE(Command(device, caller, 1042, R"({"Name": "NetWork.NetCommon"})", 60000, 12101), 0);
            ASSERT_TRUE(caller->WaitFor(12101, answers + 1));
        }
    }
    // One control request for the device "dev" (the command and its members); whether it was taken.
    bool Control(const std::string& members)
    {
        const std::string answer = devsim.Command(R"({"device": "dev", )" + members + "}");
        EXPECT_NE(answer.find("\"ok\":true"), std::string::npos) << answer;
        return answer.find("\"ok\":true") != std::string::npos;
    }

    DevsimPeer devsim;
    TempDir dir;
};

TEST_F(FileTransferTest, file_of_45000_bytes_goes_in_two_blocks_and_ends_with_success)
{
    SessionCaller* caller = NewCaller();
    const XHandle device = LoggedIn(caller);
    const XHandle transfer = CSendFileToDev::Create(caller->GetHandle(), device, File(45000).c_str());
    ASSERT_TRUE(Eventually([&] {
        for (const auto& e : caller->EventsWithId(SEND_FILE_MSG_REPORT))
            if (e.param1 == SEND_FILE_STAGE_END)
                return true;
        return false;
    }));
    const auto reports = caller->EventsWithId(SEND_FILE_MSG_REPORT);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ((std::vector<int>{reports[0].param1, reports[0].param2, reports[0].param3}),
              (std::vector<int>{SEND_FILE_STAGE_SENDING, 24576, 45000}));
    EXPECT_EQ((std::vector<int>{reports[1].param1, reports[1].param2}),
              (std::vector<int>{SEND_FILE_STAGE_SENDING, 45000}));
    EXPECT_EQ((std::vector<int>{reports[2].param1, reports[2].param2, reports[2].param3}),
              (std::vector<int>{SEND_FILE_STAGE_END, SEND_FILE_DONE, 45000}));
    for (const auto& e : reports)
        EXPECT_EQ(e.sender, transfer.Value());

    DevsimRecord record = Record();
    ASSERT_EQ(record.Count("record/files_received"), 1);
    cJSON* file = record.Item("record/files_received", 0);
    EXPECT_EQ(cJSON_GetObjectItem(file, "bytes")->valueint, 45000);
    cJSON* blocks = cJSON_GetObjectItem(file, "blocks");
    ASSERT_EQ(cJSON_GetArraySize(blocks), 2);
    EXPECT_EQ(cJSON_GetArrayItem(blocks, 0)->valueint, 24576);
    EXPECT_EQ(cJSON_GetArrayItem(blocks, 1)->valueint, 45000 - 24576);
    cJSON* ends = cJSON_GetObjectItem(file, "end_flags");
    EXPECT_EQ(cJSON_GetArrayItem(ends, 0)->valueint, 0);
    EXPECT_EQ(cJSON_GetArrayItem(ends, 1)->valueint, 1);
    EXPECT_TRUE(Eventually([&] { return !XBASIC::IsObjExist(transfer); })) << "the transfer ends itself";
}

TEST_F(FileTransferTest, file_of_whole_blocks_ends_with_an_empty_flagged_block)
{
    SessionCaller* caller = NewCaller();
    const XHandle device = LoggedIn(caller);
    CSendFileToDev::Create(caller->GetHandle(), device, File(24576).c_str());
    ASSERT_TRUE(Eventually([&] { return Record().Count("record/files_received") == 1; }));
    DevsimRecord record = Record();
    cJSON* file = record.Item("record/files_received", 0);
    cJSON* blocks = cJSON_GetObjectItem(file, "blocks");
    ASSERT_EQ(cJSON_GetArraySize(blocks), 2);
    EXPECT_EQ(cJSON_GetArrayItem(blocks, 1)->valueint, 0);
    cJSON* ends = cJSON_GetObjectItem(file, "end_flags");
    EXPECT_EQ(cJSON_GetArrayItem(ends, 0)->valueint, 0);
    EXPECT_EQ(cJSON_GetArrayItem(ends, 1)->valueint, 1);
    ASSERT_TRUE(Eventually([&] { return caller->EventsWithId(SEND_FILE_MSG_REPORT).size() >= 2; }));
    EXPECT_EQ(caller->EventsWithId(SEND_FILE_MSG_REPORT).back().param2, SEND_FILE_DONE);
}

TEST_F(FileTransferTest, send_failures_end_once_with_their_code)
{
    struct Case {
        const char* name;
        const char* faults;  // null: none
        const char* localFile;  // "missing", "fifo", "folder", or null for a file of 60,000 bytes
        bool deadDevice;
        int code;
    } cases[] = {
        {"block refused by the device", R"({"ret": {"3502": 603}})", nullptr, false, -70603},
        {"missing local file", nullptr, "missing", false, -99995},
        // Before, a FIFO held a library thread in its open for ever, and a folder was sent as a
        // file of 2,147,483,647 bytes.
        {"a FIFO as the local file", nullptr, "fifo", false, -99995},
        {"a folder as the local file", nullptr, "folder", false, -99995},
        {"device handle gone", nullptr, nullptr, true, XBASIC::EE_OBJ_NOT_EXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.faults != nullptr) {
            ASSERT_TRUE(Control(std::string(R"("cmd": "set_faults", "faults": )") + c.faults));
        }
        SessionCaller* caller = NewCaller();
        const XHandle device = c.deadDevice ? XHandle(0x7123456) : LoggedIn(caller);
        const std::string path = c.localFile == nullptr ? File(60000) : dir.path() + "/" + c.localFile;
        if (c.localFile != nullptr && std::string(c.localFile) == "fifo") {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        if (c.localFile != nullptr && std::string(c.localFile) == "folder") {
            ASSERT_TRUE(std::filesystem::create_directory(path));
        }
        const XHandle transfer = CSendFileToDev::Create(caller->GetHandle(), device, path.c_str());
        ASSERT_TRUE(Eventually([&] {
            for (const auto& e : caller->EventsWithId(SEND_FILE_MSG_REPORT))
                if (e.param1 == SEND_FILE_STAGE_END)
                    return true;
            return false;
        }));
        int ends = 0;
        for (const auto& e : caller->EventsWithId(SEND_FILE_MSG_REPORT))
            if (e.param1 == SEND_FILE_STAGE_END) {
                ++ends;
                EXPECT_EQ(e.param2, c.code);
            }
        EXPECT_EQ(ends, 1);
        EXPECT_TRUE(Eventually([&] { return !XBASIC::IsObjExist(transfer); }));
        devsim.Command(R"({"cmd": "clear_faults", "device": "dev"})");
    }
}

TEST_F(FileTransferTest, send_without_acknowledgement_ends_after_300_seconds)
{
    ASSERT_TRUE(Control(R"("cmd": "set_faults", "faults": {"silence": [3502]})"));
    SessionCaller* caller = NewCaller();
    const XHandle device = LoggedIn(caller);
    CSendFileToDev::Create(caller->GetHandle(), device, File(1000).c_str());
    ASSERT_TRUE(Eventually([&] { return Record().Messages(3502) == 1; }));
    AdvanceKeepingAlive(device, caller, 301);
    ASSERT_TRUE(Eventually([&] {
        const auto reports = caller->EventsWithId(SEND_FILE_MSG_REPORT);
        return !reports.empty() && reports.back().param1 == SEND_FILE_STAGE_END;
    }));
    EXPECT_EQ(caller->EventsWithId(SEND_FILE_MSG_REPORT).back().param2, XBASIC::EE_PENDING_TIMEOUT);
}

TEST_F(FileTransferTest, export_of_45000_bytes_reads_three_pieces_then_closes_with_read_size_zero)
{
    ASSERT_TRUE(Control(R"("cmd": "set_export_file", "size": 45000)"));
    SessionCaller* caller = NewCaller();
    const XHandle device = LoggedIn(caller);
    const std::string path = dir.path() + "/exported.bin";
    const XHandle transfer = CDevExportFile::Create(caller->GetHandle(), device, path.c_str(), 0);
    ASSERT_TRUE(caller->WaitFor(EXPORT_MSG_RESULT));
    const auto results = caller->EventsWithId(EXPORT_MSG_RESULT);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].param1, 0);
    EXPECT_EQ(results[0].sender, transfer.Value());
    EXPECT_EQ(Read(path), Pattern(45000));
    ASSERT_TRUE(Eventually([&] { return Record().Count("record/export_reads") == 4; }));
    DevsimRecord record = Record();
    std::vector<int> reads;
    for (int i = 0; i < 4; ++i)
        reads.push_back(record.Item("record/export_reads", i)->valueint);
    EXPECT_EQ(reads, (std::vector<int>{20480, 20480, 20480, 0}));
    EXPECT_TRUE(Eventually([&] { return !XBASIC::IsObjExist(transfer); }));
}

TEST_F(FileTransferTest, export_with_option_20480_fetches_one_piece_only)
{
    ASSERT_TRUE(Control(R"("cmd": "set_export_file", "size": 45000)"));
    SessionCaller* caller = NewCaller();
    const XHandle device = LoggedIn(caller);
    const std::string path = dir.path() + "/one.bin";
    CDevExportFile::Create(caller->GetHandle(), device, path.c_str(), CDevExportFile::kPieceSize);
    ASSERT_TRUE(caller->WaitFor(EXPORT_MSG_RESULT));
    EXPECT_EQ(Read(path), Pattern(20480));
    ASSERT_TRUE(Eventually([&] { return Record().Count("record/export_reads") == 2; }));
    DevsimRecord record = Record();
    EXPECT_EQ(record.Item("record/export_reads", 0)->valueint, 20480);
    EXPECT_EQ(record.Item("record/export_reads", 1)->valueint, 0);
}

TEST_F(FileTransferTest, export_failures_report_once_without_waiting_300_seconds)
{
    SessionCaller* caller = NewCaller();
    const XHandle device = LoggedIn(caller);
    struct Case {
        const char* name;
        std::string path;
        XHandle device;
        int code;
    } cases[] = {
        {"local file cannot be written", dir.path() + "/no/such/folder/file.bin", device, EXPORT_WRITE_FAILED},
        {"device handle gone", dir.path() + "/dead.bin", XHandle(0x7123456), XBASIC::EE_OBJ_NOT_EXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionCaller* one = NewCaller();
        CDevExportFile::Create(one->GetHandle(), c.device, c.path.c_str(), 0);
        ASSERT_TRUE(one->WaitFor(EXPORT_MSG_RESULT));
        const auto results = one->EventsWithId(EXPORT_MSG_RESULT);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].param1, c.code);
    }
}

// Before, a refused read was written over the target as if it were the file, and a device that
// sent full pieces for ever filled the disk.
TEST_F(FileTransferTest, failed_export_leaves_the_file_at_the_path_whole_and_no_partial_file_beside_it)
{
    SessionCaller* caller = NewCaller();
    const XHandle device = LoggedIn(caller);
    struct Case {
        const char* name;
        bool liveDevice;
        const char* control;  // the device's fault or export file, null for none
        int advanceS;  // moved once the first read went out
        std::int64_t maxBytes;
        int code;
    } cases[] = {
        {"device handle gone", false, nullptr, 0, CDevExportFile::kMaxBytes, XBASIC::EE_OBJ_NOT_EXIST},
        {"device never answers", true, R"("cmd": "set_faults", "faults": {"silence": [3504]})", 301,
         CDevExportFile::kMaxBytes, XBASIC::EE_PENDING_TIMEOUT},
        {"device refuses the read", true, R"("cmd": "set_faults", "faults": {"ret": {"3504": 607}})", 0,
         CDevExportFile::kMaxBytes, -70607},
        {"device sends full pieces for ever", true, R"("cmd": "set_export_file", "size": 0, "endless": true)", 0,
         5 * CDevExportFile::kPieceSize + 100, EXPORT_WRITE_FAILED},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devsim.Command(R"({"cmd": "clear_faults", "device": "dev"})");
        if (c.control != nullptr) {
            ASSERT_TRUE(Control(c.control));
        }
        const int readsBefore = Record().Messages(3504);
        const std::string folder = dir.path() + "/keep" + std::to_string(index++);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        const std::string path = folder + "/kept.bin";
        std::ofstream(path, std::ios::binary) << "the copy exported last time";
        SessionCaller* one = NewCaller();
        const XHandle transfer = CDevExportFile::Create(one->GetHandle(), c.liveDevice ? device : XHandle(0x7123456),
                                                        path.c_str(), 0, c.maxBytes);
        if (c.advanceS > 0) {
            ASSERT_TRUE(Eventually([&] { return Record().Messages(3504) == readsBefore + 1; }));
            AdvanceKeepingAlive(device, caller, c.advanceS);
        }
        ASSERT_TRUE(one->WaitFor(EXPORT_MSG_RESULT));
        EXPECT_EQ(one->EventsWithId(EXPORT_MSG_RESULT)[0].param1, c.code);
        ASSERT_TRUE(Eventually([&] { return !XBASIC::IsObjExist(transfer); }));
        EXPECT_EQ(Read(path), "the copy exported last time");
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"kept.bin"});
    }
    // The endless file: six full pieces asked for (the sixth would pass the limit), then the
    // exchange closed.
    EXPECT_TRUE(Eventually([&] {
        DevsimRecord record = Record();
        const int reads = record.Count("record/export_reads");
        if (reads < 8 || record.Item("record/export_reads", reads - 1)->valueint != 0 ||
            record.Item("record/export_reads", reads - 8)->valueint != 0)
            return false;
        for (int i = reads - 7; i < reads - 1; ++i)
            if (record.Item("record/export_reads", i)->valueint != CDevExportFile::kPieceSize)
                return false;
        return true;
    }));
}

TEST_F(FileTransferTest, export_without_a_piece_ends_after_300_seconds)
{
    ASSERT_TRUE(Control(R"("cmd": "set_faults", "faults": {"silence": [3504]})"));
    SessionCaller* caller = NewCaller();
    const XHandle device = LoggedIn(caller);
    CDevExportFile::Create(caller->GetHandle(), device, (dir.path() + "/late.bin").c_str(), 0);
    ASSERT_TRUE(Eventually([&] { return Record().Messages(3504) == 1; }));
    AdvanceKeepingAlive(device, caller, 301);
    ASSERT_TRUE(caller->WaitFor(EXPORT_MSG_RESULT));
    EXPECT_EQ(caller->EventsWithId(EXPORT_MSG_RESULT)[0].param1, XBASIC::EE_PENDING_TIMEOUT);
}

// Before, the send and the export went on after their link was lost: silent until their 300-s
// limit, where the upgrade ended at once.
TEST_F(FileTransferTest, a_transfer_ends_with_the_link_it_travels_on)
{
    struct Case {
        const char* name;
        bool send;
        const char* faults;
        int messageId;  // the transfer's request that goes unanswered
    } cases[] = {
        {"send to a device that falls silent", true, R"({"silence": [3502, 1006]})", 3502},
        {"export from a device that falls silent", false, R"({"silence": [3504, 1006]})", 3504},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devsim.Command(R"({"cmd": "clear_faults", "device": "dev"})");
        ASSERT_TRUE(Control(std::string(R"("cmd": "set_faults", "faults": )") + c.faults));
        SessionCaller* caller = NewCaller();
        const XHandle device = LoggedIn(caller);
        const int before = Record().Messages(c.messageId);
        const XHandle transfer = c.send
            ? CSendFileToDev::Create(caller->GetHandle(), device, File(60000).c_str())
            : CDevExportFile::Create(caller->GetHandle(), device, (dir.path() + "/lost.bin").c_str(), 0);
        ASSERT_TRUE(Eventually([&] { return Record().Messages(c.messageId) > before; }));
        Advance(CNetDevice::kSilenceS + 1);
        ASSERT_TRUE(Eventually([&] { return !XBASIC::IsObjExist(transfer); }));
        if (c.send) {
            const auto reports = caller->EventsWithId(SEND_FILE_MSG_REPORT);
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.back().param1, SEND_FILE_STAGE_END);
            EXPECT_EQ(reports.back().param2, XBASIC::EE_DISCONNECTED);
        } else {
            const auto results = caller->EventsWithId(EXPORT_MSG_RESULT);
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(results[0].param1, XBASIC::EE_DISCONNECTED);
        }
    }
}

// Under the payload cipher each full block of 24,576 bytes travels as a body of 32,793 bytes;
// devsim takes no message body above 32,768 bytes and drops the link, as such a device would.
// Before, the send then waited 300 s in silence.
TEST_F(FileTransferTest, a_send_whose_blocks_the_device_cannot_take_under_the_cipher_ends_with_the_lost_link)
{
    DevsimPeer cipher;
    SessionCaller* caller = NewCaller();
    const XHandle device = LoggedInUnderCipher(cipher, caller);
    ASSERT_NE(device.Value(), 0) << cipher.Error();
    const XHandle transfer = CSendFileToDev::Create(caller->GetHandle(), device, File(45000).c_str());
    ASSERT_TRUE(Eventually([&] { return !XBASIC::IsObjExist(transfer); }));
    const auto reports = caller->EventsWithId(SEND_FILE_MSG_REPORT);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().param1, SEND_FILE_STAGE_END);
    EXPECT_EQ(reports.back().param2, XBASIC::EE_DISCONNECTED);
    DevsimRecord record(cipher.Record());
    ASSERT_GE(record.Count("record/malformed"), 1);
}

// Before, the first full piece came back with the cipher's padding behind it (20,495 bytes), was
// taken for a short last piece, and the export ended at 20,495 bytes with success.
TEST_F(FileTransferTest, exports_under_the_payload_cipher_arrive_byte_for_byte)
{
    DevsimPeer cipher;
    SessionCaller* caller = NewCaller();
    const XHandle device = LoggedInUnderCipher(cipher, caller);
    ASSERT_NE(device.Value(), 0) << cipher.Error();
    // Last pieces of every padding length the cipher adds (a body of n + 1 bytes gets 1 to 16),
    // one export after the other on one session: the answer to one export's closing read, which
    // may come once the next has begun, is no piece of the next.
    for (const int size : {45000, 20480 + 1, 20480 + 14, 20480 + 15, 20480 + 16, 3 * 20480 + 17, 100}) {
        SCOPED_TRACE(size);
        const std::string answer =
            cipher.Command(R"({"cmd": "set_export_file", "device": "dev", "size": )" + std::to_string(size) + "}");
        ASSERT_NE(answer.find("\"ok\":true"), std::string::npos) << answer;
        SessionCaller* one = NewCaller();
        const std::string path = dir.path() + "/sealed" + std::to_string(size) + ".bin";
        CDevExportFile::Create(one->GetHandle(), device, path.c_str(), 0);
        ASSERT_TRUE(one->WaitFor(EXPORT_MSG_RESULT));
        EXPECT_EQ(one->EventsWithId(EXPORT_MSG_RESULT)[0].param1, 0);
        EXPECT_EQ(Read(path), Pattern(size));
    }
}

// The file of 45,181 bytes ends in a zero byte (byte i is i % 251): its last piece of 4,221 bytes,
// the device's NUL and two bytes of padding make a body of 4,224 bytes, which a last piece of 4,220
// to 4,222 bytes would make alike. Before, the file came out a byte short and nothing said so.
TEST_F(FileTransferTest, an_export_under_the_cipher_says_how_many_zero_bytes_at_the_file_s_end_were_in_doubt)
{
    DevsimPeer cipher;
    SessionCaller* sealedCaller = NewCaller();
    const XHandle sealed = LoggedInUnderCipher(cipher, sealedCaller);
    ASSERT_NE(sealed.Value(), 0) << cipher.Error();
    SessionCaller* clearCaller = NewCaller();
    const XHandle clear = LoggedIn(clearCaller);
    struct Case {
        const char* name;
        DevsimPeer* peer;
        XHandle device;
        int written;
        const char* line;  // null: none
    } cases[] = {
        {"under the cipher", &cipher, sealed, 45180, "up to 2 zero bytes at the file's end cannot be told"},
        {"in clear", &devsim, clear, 45181, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = c.peer->Command(R"({"cmd": "set_export_file", "device": "dev", "size": 45181})");
        ASSERT_NE(answer.find("\"ok\":true"), std::string::npos) << answer;
        const std::string path = dir.path() + "/" + c.name + ".bin";
        ConsoleLogCapture log;
        SessionCaller* one = NewCaller();
        CDevExportFile::Create(one->GetHandle(), c.device, path.c_str(), 0);
        ASSERT_TRUE(one->WaitFor(EXPORT_MSG_RESULT));
        EXPECT_EQ(one->EventsWithId(EXPORT_MSG_RESULT)[0].param1, 0);
        EXPECT_EQ(Read(path), Pattern(c.written));
        const std::string text = log.Text();
        const std::string start = "export to [" + path + "]: ";
        if (c.line != nullptr) {
            EXPECT_NE(text.find(start + c.line), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find(start), std::string::npos) << text;
        }
    }
}

}  // namespace
