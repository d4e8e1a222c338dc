// Downloads to a file against the Python peer (tools/httppeer): "FileMD5" checked, the old file
// kept on every failure, a resumed download that must continue with a 206, 64-bit progress.
#include "../base/TempDir.h"
#include "HttpPeers.h"
#include "base/Compress.h"
#include "base/XMsgWindow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace NSXPTL;

namespace {

// The peer's /file/ answers are compared with these bytes, so the formula must stay equal to the
// one used there. The product needs 64 bits: at i = 399,999 it is about 3.17 billion, past a
// signed 32-bit int. For i = 1, 7919 >> 3 is 989, whose low byte is 221.
std::string FileBytes(int size)
{
    std::string bytes;
    for (int i = 0; i < size; ++i) {
        bytes += static_cast<char>(((static_cast<long long>(i) * 7919) >> 3) & 0xFF);
    }
    return bytes;
}

std::string Lines(int count)
{
    std::string text;
    char line[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof(line), "line %05d of the generated answer\n", i);
        text += line;
    }
    return text;
}

// Counts the entries directly inside the folder, so a partial file left beside the target shows up
// as a count above 1.
int FilesIn(const std::string& folder)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++count;
    }
    return count;
}

// gtest builds the fixture anew for each test, which gives it a fresh peer and folder. A failed
// start is fatal in SetUp, so the test body then does not run.
class PythonPeerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(peer.Start({ULVAR_PYTHON3, ULVAR_HTTP_PEER_PATH})); }

    std::string Get(const std::string& path, const char* range = nullptr)
    {
        CHttpPtl request;
        request.SetMethod("GET");
        request.SetUrl(path.c_str(), "127.0.0.1", peer.Port());
        request.SetHead("Connection", "close");
        if (range != nullptr) {
            request.SetHead("Range", range);
        }
        return Packed(request);
    }

    ScriptPeer peer;
    TempDir dir;
};

struct ProgressLog {
    std::vector<int> values;
    static int Proc(void* context, int, int, const XBASIC::SHwndMsg* record)
    {
        static_cast<ProgressLog*>(context)->values.push_back(record->param1);
        return 1;
    }
};

}  // namespace

TEST_F(PythonPeerTest, a_download_with_the_right_file_md5_replaces_the_old_file)
{
    const std::string target = dir.write("d/file.bin", "old");
    CHttpPtl reply;
    reply.SetDownFile(target.c_str());
    ASSERT_EQ(HTTP_DOWN_COMPLETE, Exchange(reply, peer.Port(), Get("/file/250000")));
    EXPECT_EQ(FileBytes(250000), TempDir::read(target));
    EXPECT_EQ(1, FilesIn(dir / "d"));
}

TEST_F(PythonPeerTest, a_wrong_file_md5_is_refused_and_the_old_file_kept)
{
    const std::string target = dir.write("d/file.bin", "old");
    CHttpPtl reply;
    reply.SetDownFile(target.c_str());
    EXPECT_EQ(HTTP_DOWN_MD5_MISMATCH, Exchange(reply, peer.Port(), Get("/badmd5/250000")));
    EXPECT_EQ("old", TempDir::read(target));
    EXPECT_EQ(1, FilesIn(dir / "d"));
}

TEST_F(PythonPeerTest, an_interrupted_download_resumes_with_206_and_is_verified)
{
    const std::string target = dir / "file.bin";
    CHttpPtl reply;
    reply.SetDownFile(target.c_str());
    ExchangeOptions cut;
    // The cut falls well inside the 250000-byte body, so the reply is left with part of the file
    // to continue from.
    cut.stopAfter = 120000;
    cut.piece = 1460;
    ASSERT_EQ(-1002, Exchange(reply, peer.Port(), Get("/file/250000"), cut));
    EXPECT_FALSE(std::filesystem::exists(target));
    const long long got = reply.GetReceivedCount();
    reply.RequestResume();
    // The range is inclusive and starts at the first byte not yet received: with 119000 bytes in
    // hand it reads bytes=119000-249999, which is 131000 more. The same reply object must take the
    // second answer, since it holds the state of the first.
    EXPECT_EQ("bytes=" + std::to_string(got) + "-249999", std::string(reply.GetHead("Range")));
    ASSERT_EQ(HTTP_DOWN_COMPLETE, Exchange(reply, peer.Port(), Get("/file/250000", reply.GetHead("Range"))));
    EXPECT_EQ(FileBytes(250000), TempDir::read(target));
}

TEST_F(PythonPeerTest, a_resumed_download_answered_with_200_or_another_range_is_refused)
{
    const std::string target = dir.write("file.bin", "old");
    // Without a Range header the peer sends the file from its start; with bytes=5-249999 it sends
    // a range that does not begin where the cut left off. Appending either would give a damaged
    // file, so both must end in HTTP_DOWN_NOT_RESUMED.
    for (const char* range : {static_cast<const char*>(nullptr), "bytes=5-249999"}) {
        CHttpPtl reply;
        reply.SetDownFile(target.c_str());
        ExchangeOptions cut;
        cut.stopAfter = 50000;
        ASSERT_EQ(-1002, Exchange(reply, peer.Port(), Get("/file/250000"), cut));
        reply.RequestResume();
        EXPECT_EQ(HTTP_DOWN_NOT_RESUMED, Exchange(reply, peer.Port(), Get("/file/250000", range)));
        reply.ResetRecv();
        // The folder is inspected after the reset: by then the old file must be unchanged and the
        // only one left.
        EXPECT_EQ("old", TempDir::read(target));
        EXPECT_EQ(1, FilesIn(dir.path()));
    }
}

TEST_F(PythonPeerTest, a_chunked_gzip_answer_is_decoded_in_memory_and_into_a_file)
{
    CHttpPtl reply;
    ExchangeOptions pieces;
    // Small pieces let chunk size lines and compressed data break in the middle. Success in memory
    // is 1, while a transfer to a file reports HTTP_DOWN_COMPLETE.
    pieces.piece = 1460;
    ASSERT_EQ(1, Exchange(reply, peer.Port(), Get("/chunked-gzip/3000"), pieces));
    EXPECT_EQ(Lines(3000), std::string(reply.GetContent(), static_cast<std::size_t>(reply.GetContentLength())));

    // A download keeps the bytes as sent (the chunks undone, the compression kept).
    const std::string target = dir / "lines.gz";
    CHttpPtl download;
    download.SetDownFile(target.c_str());
    ASSERT_EQ(HTTP_DOWN_COMPLETE, Exchange(download, peer.Port(), Get("/chunked-gzip/3000"), pieces));
    XData inflated;
    const std::string packed = TempDir::read(target);
    ASSERT_GT(XBASIC::ZUncompress(packed.data(), static_cast<int>(packed.size()), inflated), 0);
    EXPECT_EQ(Lines(3000), std::string(inflated.Data(), static_cast<std::size_t>(inflated.Size())));
}

TEST_F(PythonPeerTest, two_downloads_to_one_path_at_once_never_share_a_file)
{
    const std::string target = dir / "same.bin";
    int results[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        // i is captured by value because the loop goes on changing it while the thread runs. The
        // threads write to separate slots of results, which are read only after join.
        threads.emplace_back([&, i] {
            CHttpPtl reply;
            reply.SetDownFile(target.c_str());
            ExchangeOptions pieces;
            pieces.piece = 1460;
            results[i] = Exchange(reply, peer.Port(), Get("/file/400000"), pieces);
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(HTTP_DOWN_COMPLETE, results[0]);
    EXPECT_EQ(HTTP_DOWN_COMPLETE, results[1]);
    // Whichever download finishes last, the target must hold one complete body, not a mix of two
    // writers.
    EXPECT_EQ(FileBytes(400000), TempDir::read(target));
    EXPECT_EQ(1, FilesIn(dir.path()));
}

TEST(HttpProgress, progress_is_computed_in_64_bits_and_sent_once_per_value)
{
    ProgressLog log;
    XBASIC::SXMsgWindow window{&ProgressLog::Proc, &log};
    XBASIC::SMsgReceiver receiver;
    receiver.window = &window;
    CHttpPtl m;
    m.SetProgressReceiver(receiver, 9, 0, 0, 100);
    // 1 of 200 is 0 percent and sends nothing; 2 of 200 sends 1 and its repeat nothing. 200 of 200
    // sends nothing either: the 100 in the log comes from ReportProgressEnd. The later, lower
    // values 50 and 75 are still sent.
    m.ReportProgress(1, 200);
    m.ReportProgress(2, 200);
    m.ReportProgress(2, 200);
    m.ReportProgress(200, 200);
    // 30 MB of 60 MB: 100 x 30,000,000 passes 32 bits.
    m.ReportProgress(30000000, 60000000);
    m.ReportProgress(3000000000LL, 4000000000LL);
    m.ReportProgressEnd(0);
    EXPECT_EQ((std::vector<int>{1, 50, 75, 100}), log.values);
}

TEST(HttpDownload, a_download_after_a_chunked_answer_in_memory_writes_only_its_own_body)
{
    TempDir dir;
    CHttpPtl m;
    const std::string first = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n0\r\n\r\n";
    std::string copy = first;
    ASSERT_EQ(HTTP_FRAME_COMPLETE, m.Parse(copy.c_str(), static_cast<int>(copy.size())));
    ASSERT_STREQ("first", m.GetContent());

    const std::string target = dir / "second.bin";
    // The same object has just kept chunks in memory. Switching to a file must drop them, or
    // "first" would reach the new file or stay in GetContent.
    m.SetDownFile(target.c_str());
    std::string second =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nsecond\r\n7\r\n of two\r\n0\r\n\r\n";
    EXPECT_EQ(HTTP_DOWN_COMPLETE, m.Parse(second.c_str(), static_cast<int>(second.size())));
    EXPECT_EQ("second of two", TempDir::read(target));
    EXPECT_STREQ("", m.GetContent());
}
