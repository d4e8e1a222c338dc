// Every file the library writes, under the process's file-size limit: a write past it would end the
// whole process (SIGXFSZ), so each writer writes only what fits and fails as on a full disk. The
// limit keeps the system's own answer here: a writer that passes it ends this test's process.
#include "UlvarSDK.h"

#include "ExportsHarness.h"

#include "../app/ScopedEnv.h"
#include "../base/RunOnTestClock.h"
#include "../base/TempDir.h"
#include "../device/DevsimPeer.h"
#include "../net/NetRuntime.h"
#include "../proto/HttpPeers.h"
#include "support/file_size_limit.h"

#include "app/XAPPIdentity.h"
#include "base/CrashReport.h"
#include "base/FileUtils.h"
#include "base/OSUtils.h"
#include "base/XLog.h"
#include "base/XMsgWindow.h"
#include "media/MediaFile.h"
#include "net/XHttpTalker.h"
#include "platform/sys/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace {

using namespace exports_harness;

constexpr rlim_t kLimit = 40 * 1024;  // as `ulimit -f 40` sets it
const std::string kBig(60000, 'b');

// Every file below the folder with its content, by its path inside the folder.
std::map<std::string, std::string> Files(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(folder).string()] = TempDir::read(entry.path().string());
    return files;
}

// The final report of a download, as a window of the caller's takes it.
class DownloadWindow {
public:
    DownloadWindow() : window{&DownloadWindow::Proc, this} { }
    XBASIC::SXMsgWindow window;
    std::atomic<bool> finished{false};
    std::atomic<int> result{0};

private:
    static int Proc(void* context, int, int, const XBASIC::SHwndMsg* record)
    {
        auto* self = static_cast<DownloadWindow*>(context);
        if (record->param3 == CXHttpTalker::STAGE_FINISHED) {
            self->result = record->param1;
            self->finished = true;
        }
        return 1;
    }
};

class FileSizeLimitTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(devsim.Start("")) << devsim.Error();
        ASSERT_TRUE(http.Start({ULVAR_PYTHON3, ULVAR_HTTP_PEER_PATH}));
        const ULVR_InitParam init{0, OnResult, &results};
        ASSERT_EQ(ULVR_Init(&init), 0);
        ULVR_LoginParam login = LoginRecord(devsim.Address(), devsim.Port());
        device = ULVR_DevLogin(&login, kAnswerMs, 5);
        ASSERT_TRUE(results.WaitFor(ULVR_MSG_DEV_STATE));
    }
    void TearDown() override
    {
        ULVR_DevLogout(device);
        sdktest::RunOnTestClock(ULVR_UnInit);
    }

    // The download of the HTTP peer's path into target; the talker's final result.
    int Download(const std::string& path, const std::string& target)
    {
        NSXPTL::CHttpPtl* request = CXHttpTalker::NewGetRequest("127.0.0.1", http.Port(), path.c_str());
        request->SetRecvMode(NSXPTL::HTTP_RECV_FILE);
        request->SetDownFile(target.c_str());
        DownloadWindow report;
        XHandle talker = 0;
        CXHttpTalker::Talk(talker, XHandle(0), nullptr, request, &report.window, 1, 10000, 1);
        EXPECT_TRUE(Eventually([&] { return report.finished.load() && XBASIC::IsObjExist(talker) == 0; }));
        return report.result;
    }

    DevsimPeer devsim;
    ScriptPeer http;
    Results results;
    int device = 0;
    TempDir dir;
};

// Before, the export, both downloads, the media file, the whole file, the appended file (and with
// it the crash log), the crash report, the identity files, an extended file and a copied tail each
// ended the process by SIGXFSZ at the limit, and the export and the downloads left their scratch
// files beside the target.
TEST_F(FileSizeLimitTest, every_writer_fails_with_its_code_leaves_no_scratch_file_and_keeps_the_target)
{
    struct Writer {
        const char* name;
        rlim_t limit;
        const char* target;  // inside the row's folder
        // A failed write leaves the target as it was; otherwise it is written in place, no further
        // than the limit.
        bool keepsTarget;
        // In the row's folder, before the limit.
        std::function<void(const std::string& folder)> prepare;
        // Under the limit: whether the writer ended with its write-failure code.
        std::function<bool(const std::string& folder)> write;
    };
    const auto keep = [](const char* text) {
        return [text](const std::string& folder) { std::ofstream(folder + "/kept.bin", std::ios::binary) << text; };
    };
    const Writer writers[] = {
        {"export of 45,000 bytes", kLimit, "kept.bin", true,
         [&](const std::string& folder) {
             keep("the copy exported last time")(folder);
             ASSERT_NE(
                 devsim.Command(R"({"cmd": "set_export_file", "device": "dev", "size": 45000})").find("\"ok\":true"),
                 std::string::npos);
         },
         [&](const std::string& folder) {
             const int transfer = ULVR_ExportFileFromDev(device, (folder + "/kept.bin").c_str(), 0, 0, 0);
             return results.WaitUntil([transfer](const std::vector<Result>& all) {
                 for (const Result& r : all)
                     if (r.id == ULVR_MSG_EXPORT_FILE && r.object == transfer)
                         return r.param1 == -1;
                 return false;
             });
         }},
        {"download to a file", kLimit, "kept.bin", true, keep("the file downloaded last time"),
         [&](const std::string& folder) {
             return Download("/file/60000", folder + "/kept.bin") == NSXPTL::HTTP_DOWN_WRITE_FAILED;
         }},
        {"chunked download to a file", 2048, "kept.bin", true, keep("the file downloaded last time"),
         [&](const std::string& folder) {
             return Download("/chunked-gzip/5000", folder + "/kept.bin") == NSXPTL::HTTP_DOWN_WRITE_FAILED;
         }},
        {"media file", kLimit, "media.H264", false, nullptr,
         [](const std::string& folder) {
             FILE_LIB::CMediaFile media((folder + "/media.H264").c_str());
             return media.Open() == 0 &&
                 media.WriteData(kBig.data(), static_cast<int>(kBig.size())) == FILE_LIB::MEDIA_FILE_WRITE_FAILED;
         }},
        {"whole file", kLimit, "whole.bin", false, nullptr,
         [](const std::string& folder) {
             return OS::WriteWholeFile((folder + "/whole.bin").c_str(), kBig.data(), static_cast<int>(kBig.size())) <
                 static_cast<int>(kBig.size());
         }},
        {"appended file", kLimit, "kept.bin", true, keep("lines so far\n"),
         [](const std::string& folder) {
             return OS::AppendFile((folder + "/kept.bin").c_str(), kBig.data(), static_cast<int>(kBig.size())) == -1;
         }},
        {"crash log", 2048, "SDK_Log.log.crash_0.txt", false,
         [](const std::string& folder) {
             XB_LogInit(nullptr, (folder + "/SDK_Log.log").c_str(), "", 0, "", 2, 4);
             XB_Log("limit.cpp", 1, 6, "T", "", "", "", "before the crash");
             ASSERT_TRUE(Eventually(
                 [&] { return TempDir::read(folder + "/SDK_Log.log").find("before the crash") != std::string::npos; }));
             XB_LogSetLevel(0, 4);
         },
         [](const std::string&) { return XB_LogSaveCrash(nullptr, kBig.c_str()) == -1; }},
        {"crash report", 64, "", false, nullptr,
         [](const std::string& folder) {
             const auto here = std::filesystem::current_path();
             std::filesystem::current_path(folder);
             const int result = XBASIC::WriteMiniDump(nullptr);
             std::filesystem::current_path(here);
             return result == -1;
         }},
        {"identity file replaced", 64, "Korbel/UlvarSDK/SUID.ini", true,
         [](const std::string&) { ASSERT_EQ(XAPP_SetSUID("the identifier so far"), 0); },
         [](const std::string&) { return XAPP_SetSUID(std::string(200, 'i').c_str()) == -1; }},
        {"registration appended", 512, "Korbel/UlvarSDK/AppInfo.ini", true,
         [](const std::string&) {
             OS::SZString key;
             ASSERT_EQ(XAPP_GetAppInfoKey(key, "first", "1"), 0);
         },
         [](const std::string&) {
             OS::SZString key;
             return XAPP_GetAppInfoKey(key, std::string(600, 'n').c_str(), "1") == -1;
         }},
        {"file extended", kLimit, "kept.bin", true, keep("short"),
         [](const std::string& folder) {
             std::FILE* file = std::fopen((folder + "/kept.bin").c_str(), "rb+");
             const bool failed = file != nullptr && OS::TruncateFile(file, 60000) == -1;
             if (file != nullptr)
                 std::fclose(file);
             return failed;
         }},
        {"tail copied", kLimit, "kept.bin", true,
         [](const std::string& folder) {
             std::ofstream(folder + "/kept.bin");
             std::ofstream(folder + "/source.bin", std::ios::binary) << kBig;
         },
         [](const std::string& folder) {
             std::FILE* from = std::fopen((folder + "/source.bin").c_str(), "rb");
             std::FILE* to = std::fopen((folder + "/kept.bin").c_str(), "rb+");
             const bool failed = from != nullptr && to != nullptr && !sys::copy_file_tail(from, 0, to);
             for (std::FILE* file : {from, to})
                 if (file != nullptr)
                     std::fclose(file);
             return failed;
         }},
    };
    int index = 0;
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        const std::string folder = dir / std::to_string(index++);
        std::filesystem::create_directories(folder);
        ScopedEnv data("XDG_DATA_HOME", folder.c_str());
        if (w.prepare)
            w.prepare(folder);
        const std::map<std::string, std::string> before = Files(folder);
        bool failed = false;
        {
            file_size_limit limit(w.limit, file_size_limit::past_limit::ends_process);
            failed = w.write(folder);
        }
        EXPECT_TRUE(failed) << "the writer ends with its write-failure code";
        std::map<std::string, std::string> after = Files(folder);
        if (w.keepsTarget) {
            EXPECT_EQ(after, before) << "the target as it was, nothing beside it";
            continue;
        }
        EXPECT_LE(after[w.target].size(), w.limit);
        after.erase(w.target);
        for (const auto& [name, content] : after)
            ADD_FAILURE() << "beside the target: " << name;
    }
}

// A limit lowered while a writer's stream still holds bytes it let through under the old one. Before,
// the close wrote them past the limit: the process ended by SIGXFSZ, and the downloads left their
// scratch files beside the target. The export meets the same from C (customer_export_pieces).
TEST_F(FileSizeLimitTest, a_limit_lowered_between_writes_fails_the_writer_with_its_code_and_the_process_lives)
{
    struct Writer {
        const char* name;
        // The target as it was and nothing beside it; else only what the writer counted before the
        // limit was lowered.
        bool keepsTarget;
        std::function<void(const std::string& folder)> prepare;
        // Writes, lowers the limit between two writes, and says whether the writer then ended with
        // its write-failure code (and, for a kept file, holds what it counted).
        std::function<bool(const std::string& folder, const std::function<void()>& lower)> write;
    };
    const auto keep = [](const std::string& folder) {
        std::ofstream(folder + "/kept.bin", std::ios::binary) << "the file downloaded last time";
    };
    // The download of the peer's path into kept.bin, in reads of 1,460 bytes, with the limit
    // lowered once pause bytes of the answer were written: a point where the stream holds bytes.
    const auto download = [this](const char* path, long long pause) {
        return [this, path, pause](const std::string& folder, const std::function<void()>& lower) {
            NSXPTL::CHttpPtl request;
            request.SetMethod("GET");
            request.SetUrl(path, "127.0.0.1", http.Port());
            request.SetHead("Connection", "close");
            NSXPTL::CHttpPtl reply;
            reply.SetDownFile((folder + "/kept.bin").c_str());
            ExchangeOptions options;
            options.piece = 1460;
            options.pauseAfter = pause;
            options.atPause = lower;
            return Exchange(reply, http.Port(), Packed(request), options) == NSXPTL::HTTP_DOWN_WRITE_FAILED;
        };
    };
    const Writer writers[] = {
        {"media file", false, nullptr,
         [](const std::string& folder, const std::function<void()>& lower) {
             const std::string path = folder + "/media.H264";
             FILE_LIB::CMediaFile media(path.c_str());
             const bool first = media.Open() == 0 && media.WriteData(kBig.data(), 5000) == 0;
             lower();
             const bool failed = media.WriteData(kBig.data(), 10) == FILE_LIB::MEDIA_FILE_WRITE_FAILED;
             const std::int64_t counted = media.GetFileSize();
             return first && failed && media.Close() == 0 && counted == 5000 &&
                 std::filesystem::file_size(path) == 5000;
         }},
        {"download to a file", true, keep, download("/file/60000", 7 * 1460)},
        {"chunked download to a file", true, keep, download("/chunked-gzip/5000", 3 * 1460)},
    };
    int index = 0;
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        const std::string folder = dir / ("lowered-" + std::to_string(index++));
        std::filesystem::create_directories(folder);
        if (w.prepare)
            w.prepare(folder);
        const std::map<std::string, std::string> before = Files(folder);
        std::optional<file_size_limit> limit;
        const bool failed =
            w.write(folder, [&limit] { limit.emplace(rlim_t(100), file_size_limit::past_limit::ends_process); });
        EXPECT_TRUE(limit.has_value()) << "the limit was lowered between writes";
        limit.reset();
        EXPECT_TRUE(failed) << "the writer ends with its write-failure code";
        if (w.keepsTarget) {
            EXPECT_EQ(Files(folder), before) << "the target as it was, nothing beside it";
        }
    }
}

}  // namespace
