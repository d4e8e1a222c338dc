// Sending a file to a device and exporting one from it, through a device session against the
// simulated device: the blocks and pieces on the wire, the reports, and the failures.
#include "../base/TempDir.h"
#include "DevsimPeer.h"
#include "SessionHarness.h"

#include "device/DevExportFile.h"
#include "device/SendFileToDev.h"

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
        bool missingFile;
        bool deadDevice;
        int code;
    } cases[] = {
        {"block refused by the device", R"({"ret": {"3502": 603}})", false, false, -70603},
        {"missing local file", nullptr, true, false, -99995},
        {"device handle gone", nullptr, false, true, XBASIC::EE_OBJ_NOT_EXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.faults != nullptr) {
            ASSERT_TRUE(Control(std::string(R"("cmd": "set_faults", "faults": )") + c.faults));
        }
        SessionCaller* caller = NewCaller();
        const XHandle device = c.deadDevice ? XHandle(0x7123456) : LoggedIn(caller);
        const std::string path = c.missingFile ? dir.path() + "/absent.bin" : File(60000);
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
    Advance(301);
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

TEST_F(FileTransferTest, failed_export_leaves_the_file_at_the_path_whole_and_no_partial_file_beside_it)
{
    SessionCaller* caller = NewCaller();
    const XHandle device = LoggedIn(caller);
    struct Case {
        const char* name;
        bool liveDevice;
        int code;
    } cases[] = {
        {"device handle gone", false, XBASIC::EE_OBJ_NOT_EXIST},
        {"device never answers", true, XBASIC::EE_PENDING_TIMEOUT},
    };
    ASSERT_TRUE(Control(R"("cmd": "set_faults", "faults": {"silence": [3504]})"));
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.path() + "/keep" + std::to_string(index++);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        const std::string path = folder + "/kept.bin";
        std::ofstream(path, std::ios::binary) << "the copy exported last time";
        SessionCaller* one = NewCaller();
        const XHandle transfer =
            CDevExportFile::Create(one->GetHandle(), c.liveDevice ? device : XHandle(0x7123456), path.c_str(), 0);
        if (c.liveDevice) {
            ASSERT_TRUE(Eventually([&] { return Record().Messages(3504) == 1; }));
            Advance(301);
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
}

TEST_F(FileTransferTest, export_without_a_piece_ends_after_300_seconds)
{
    ASSERT_TRUE(Control(R"("cmd": "set_faults", "faults": {"silence": [3504]})"));
    SessionCaller* caller = NewCaller();
    const XHandle device = LoggedIn(caller);
    CDevExportFile::Create(caller->GetHandle(), device, (dir.path() + "/late.bin").c_str(), 0);
    ASSERT_TRUE(Eventually([&] { return Record().Messages(3504) == 1; }));
    Advance(301);
    ASSERT_TRUE(caller->WaitFor(EXPORT_MSG_RESULT));
    EXPECT_EQ(caller->EventsWithId(EXPORT_MSG_RESULT)[0].param1, XBASIC::EE_PENDING_TIMEOUT);
}

}  // namespace
