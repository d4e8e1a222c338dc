// The codec against lighttpd: static files with and without gzip, streamed CGI answers in chunks,
// errors, ranges and downloads, fed whole and in network-sized pieces.
#include "HttpPeers.h"
#include "base/MD5.h"
#include "../base/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace NSXPTL;

namespace {

// A row is 35 bytes with its newline, so Lines(2000) is 70000 bytes and Lines(4000) is 140000. The
// wording must match the format string in gen.py, since the chunked case compares the script's
// output with Lines(2000).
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

// Gives a test its own directory and server. dir stands before peer because peer is built from
// dir.path(), and because members are destroyed in reverse order: the server is stopped and reaped
// before dir goes.
class LighttpdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Start comes first because it creates the www directory the files below are written into.
        // The streams are temporaries, closed at the end of their statements, so the files are
        // complete before a request asks for them.
        ASSERT_TRUE(peer.Start());
        std::ofstream(peer.Www() + "/hello.txt") << "hello world\n";
        std::ofstream(peer.Www() + "/big.txt") << Lines(4000);
        std::ofstream(peer.Www() + "/data.bin", std::ios::binary) << Binary();
        // Streamed in flushed pieces, so that the server has no length to declare and chunks it.
        std::ofstream(peer.Www() + "/gen.py") << "import sys, time\n"
                                                 "sys.stdout.write('Content-Type: text/plain\\r\\n\\r\\n')\n"
                                                 "sys.stdout.flush()\n"
                                                 "for i in range(2000):\n"
                                                 "    sys.stdout.write('line %05d of the generated answer\\n' % i)\n"
                                                 "    if i % 500 == 0:\n"
                                                 "        sys.stdout.flush()\n"
                                                 "        time.sleep(0.02)\n";
    }

    static std::string Binary()
    {
        std::string bytes;
        for (int i = 0; i < 300000; ++i) {
            // The product is taken in 64 bits because the last one, 299999 * 7919 = 2375692081,
            // does not fit an int. The cast keeps the low byte: i = 1 gives 7919 >> 3 = 989,
            // stored as 0xDD.
            bytes += static_cast<char>((static_cast<long long>(i) * 7919) >> 3);
        }
        return bytes;
    }

    std::string Get(const char* path, const char* extraName = nullptr, const char* extraValue = nullptr)
    {
        CHttpPtl request;
        request.SetMethod("GET");
        request.SetUrl(path, "127.0.0.1", peer.Port());
        // Exchange opens a fresh connection per call, so the server is told to end this one after
        // its answer.
        request.SetHead("Connection", "close");
        if (extraName != nullptr) {
            request.SetHead(extraName, extraValue);
        }
        return Packed(request);
    }

    TempDir dir;
    LighttpdPeer peer{dir.path()};
};

}  // namespace

TEST_F(LighttpdTest, answers_are_read_whole_and_in_network_pieces)
{
    const std::string big = Lines(4000);
    const std::string generated = Lines(2000);
    // Both ends of a byte range count: 2-5 of "hello world" is l, l, o and the blank. The 404 row
    // leaves content empty because the server's own error page is not compared.
    struct {
        const char* name;
        std::string request;
        int status;
        const char* wantHead;  // a header the answer must carry
        std::string content;
    } cases[] = {
        {"static file", Get("/hello.txt"), 200, "Content-Length", "hello world\n"},
        {"gzip", Get("/big.txt", "Accept-Encoding", "gzip"), 200, "Content-Encoding", big},
        {"chunked", Get("/gen.py"), 200, "Transfer-Encoding", generated},
        {"range", Get("/hello.txt", "Range", "bytes=2-5"), 206, "Content-Range", "llo "},
        {"missing", Get("/missing.txt"), 404, "Content-Length", ""},
    };
    for (auto& c : cases) {
        // A piece of 7 splits the status line, header names and chunk size lines across reads; the
        // 70000 generated bytes then take at least 10000 Parse calls on a growing buffer.
        for (int piece : {65536, 1460, 7}) {
            CHttpPtl reply;
            ExchangeOptions options;
            options.piece = piece;
            ASSERT_EQ(1, Exchange(reply, peer.Port(), c.request, options)) << c.name << " " << piece;
            EXPECT_EQ(c.status, reply.GetStatus()) << c.name;
            EXPECT_EQ(HTTP_KIND_HTTP, reply.GetKind()) << c.name;
            EXPECT_STRNE("", reply.GetHead(c.wantHead)) << c.name;
            if (c.status == 200 || c.status == 206) {
                EXPECT_EQ(c.content,
                          std::string(reply.GetContent(), static_cast<std::size_t>(reply.GetContentLength())))
                    << c.name << " " << piece;
            }
        }
    }
}

TEST_F(LighttpdTest, binary_download_is_renamed_into_place_when_complete)
{
    const std::string target = dir / "out/data.bin";
    std::ofstream(dir.write("out/data.bin", "old")) << "old";
    CHttpPtl reply;
    reply.SetDownFile(target.c_str());
    ExchangeOptions options;
    options.piece = 1460;
    ASSERT_EQ(HTTP_DOWN_COMPLETE, Exchange(reply, peer.Port(), Get("/data.bin"), options));
    EXPECT_EQ(Binary(), TempDir::read(target));
    EXPECT_EQ(300000, reply.GetReceivedCount());
}

TEST_F(LighttpdTest, interrupted_download_resumes_with_a_range_and_keeps_the_old_file_meanwhile)
{
    const std::string target = dir.write("data.bin", "previous content");
    CHttpPtl request;
    request.SetMethod("GET");
    request.SetUrl("/data.bin", "127.0.0.1", peer.Port());
    request.SetHead("Connection", "close");
    CHttpPtl reply;
    reply.SetDownFile(target.c_str());
    ExchangeOptions cut;
    // Counts bytes from the socket, headers included, so fewer than 100000 body bytes have arrived
    // when the connection is dropped.
    cut.stopAfter = 100000;
    ASSERT_EQ(-1002, Exchange(reply, peer.Port(), Packed(request), cut));
    EXPECT_EQ("previous content", TempDir::read(target));
    const long long got = reply.GetReceivedCount();
    EXPECT_GT(got, 0);
    // The same reply object goes on, as it knows how much it has. RequestResume must come before
    // its Range header is read: with got = 99800 that header is bytes=99800-299999, ending at the
    // last index of a 300000-byte file.
    reply.RequestResume();
    request.SetHead("Range", reply.GetHead("Range"));
    EXPECT_EQ("bytes=" + std::to_string(got) + "-299999", std::string(reply.GetHead("Range")));
    ASSERT_EQ(HTTP_DOWN_COMPLETE, Exchange(reply, peer.Port(), Packed(request)));
    EXPECT_EQ(Binary(), TempDir::read(target));
}

TEST_F(LighttpdTest, an_error_page_never_becomes_the_downloaded_file)
{
    const std::string target = dir.write("kept.bin", "kept");
    CHttpPtl reply;
    reply.SetDownFile(target.c_str());
    EXPECT_EQ(HTTP_DOWN_BAD_STATUS, Exchange(reply, peer.Port(), Get("/missing.bin")));
    EXPECT_EQ("kept", TempDir::read(target));
}
