/*
 * Checks how CheckHttpMessage splits received bytes into a head and a body: it is handed the
 * buffer from its first byte and answers that the message is complete, needs more or is refused.
 * SHttpFrameState carries the framing from call to call while the buffer grows; its body cap and
 * the switch for keeping chunk data are set before the first call. A table of single messages
 * comes first, then growing buffers, then the caps and the chunk data kept in CChunkBody.
 */
#include "proto/HttpFramer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

using namespace NSXPTL;

namespace {

struct FrameCase {
    const char* name;
    std::string bytes;
    int result;
    int head;
    // The length as framed: for a chunked message it includes size lines, line ends and the
    // closing chunk. The 5 bytes of hello make 3 + 7 + 5 = 15.
    int body;
};

std::string Head(const std::string& headers)
{
    return "HTTP/1.1 200 OK\r\n" + headers + "\r\n";
}

}  // namespace

TEST(HttpFramer, frames_heads_and_bodies_by_their_headers)
{
    const std::string chunked = Head("Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n";
    // A head may stay open up to 2048 bytes; one more is an error. Chunk data is skipped by its
    // declared size, so the 7-byte chunk may contain what looks like a closing chunk. The string
    // with a NUL is built with its length, 13, because it would otherwise end at the NUL. A
    // trailer counts in the body: 7 + 4 + 3 + 6 + 2 = 22.
    const FrameCase cases[] = {
        {"no head end yet", "HTTP/1.1 200 OK\r\nA: b\r\n", HTTP_FRAME_NEED_HEAD, 0, 0},
        {"2048 bytes without head end wait", std::string(2048, 'x'), HTTP_FRAME_NEED_HEAD, 0, 0},
        {"2049 bytes without head end fail", std::string(2049, 'x'), HTTP_FRAME_NO_HEAD_END, 0, 0},
        {"declared body incomplete", Head("Content-Length: 10\r\n") + "abcd", HTTP_FRAME_NEED_BODY, 39, 10},
        {"declared body complete", Head("Content-Length: 10\r\n") + "abcdefghij", HTTP_FRAME_COMPLETE, 39, 10},
        {"name read ignoring case", Head("content-length: 3\r\n") + "abc", HTTP_FRAME_COMPLETE, 38, 3},
        {"a longer name is another header", Head("X-Content-Length: 3\r\n") + "abc", HTTP_FRAME_COMPLETE, 40, 0},
        {"no length: the head ends the message", Head("A: b\r\n"), HTTP_FRAME_COMPLETE, 25, 0},
        {"negative length refused", Head("Content-Length: -5\r\n") + "abc", HTTP_FRAME_BAD_LENGTH, 0, 0},
        {"text length refused", Head("Content-Length: 12ab\r\n"), HTTP_FRAME_BAD_LENGTH, 0, 0},
        {"two different lengths refused", Head("Content-Length: 1\r\nContent-Length: 2\r\n"), HTTP_FRAME_BAD_LENGTH, 0,
         0},
        {"two equal lengths accepted", Head("Content-Length: 1\r\nContent-Length: 1\r\n") + "a", HTTP_FRAME_COMPLETE,
         57, 1},
        {"length beyond the cap refused", Head("Content-Length: 2000000000\r\n"), HTTP_FRAME_TOO_LARGE, 0, 0},
        {"length beyond any int refused", Head("Content-Length: 99999999999999999\r\n"), HTTP_FRAME_TOO_LARGE, 0, 0},
        {"chunked complete", chunked, HTTP_FRAME_COMPLETE, 47, 15},
        {"chunked waits for the last chunk", Head("Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n",
         HTTP_FRAME_NEED_CHUNKS, 47, 0},
        {"a NUL in a chunk hides nothing",
         Head("Transfer-Encoding: chunked\r\n") + std::string("3\r\na\0b\r\n0\r\n\r\n", 13), HTTP_FRAME_COMPLETE, 47,
         13},
        {"a terminator inside chunk data is data", Head("Transfer-Encoding: chunked\r\n") + "7\r\n0\r\n\r\nxy\r\n",
         HTTP_FRAME_NEED_CHUNKS, 47, 0},
        {"chunk with extension and trailer",
         Head("Transfer-Encoding: chunked\r\n") + "2;a=b\r\nhi\r\n0\r\nT: v\r\n\r\n", HTTP_FRAME_COMPLETE, 47, 22},
        {"bad chunk size line", Head("Transfer-Encoding: chunked\r\n") + "zz\r\n", HTTP_FRAME_BAD_LENGTH, 47, 0},
        {"chunk without its CR LF", Head("Transfer-Encoding: chunked\r\n") + "2\r\nhiXY0\r\n\r\n",
         HTTP_FRAME_BAD_LENGTH, 47, 0},
        {"chunk size beyond the cap", Head("Transfer-Encoding: chunked\r\n") + "7FFFFFFF\r\n", HTTP_FRAME_TOO_LARGE, 47,
         0},
        {"chunked wins over a length beside it",
         Head("Content-Length: 100\r\nTransfer-Encoding: chunked\r\n") + "1\r\na\r\n0\r\n\r\n", HTTP_FRAME_COMPLETE, 68,
         11},
        {"other transfer coding refused", Head("Transfer-Encoding: gzip\r\n"), HTTP_FRAME_BAD_LENGTH, 0, 0},
    };
    for (const FrameCase& c : cases) {
        int head = -1;
        int body = -1;
        EXPECT_EQ(c.result, CheckHttpMessage(c.bytes.data(), static_cast<int>(c.bytes.size()), &head, &body)) << c.name;
        // For other results the lengths in the table are not compared. HTTP_FRAME_BAD_LENGTH is
        // included because its head tells where the fault lay: 0 when a header is refused, 47 when
        // the head was accepted and a chunk was not.
        if (c.result > 0 || c.result == HTTP_FRAME_BAD_LENGTH) {
            EXPECT_EQ(c.head, head) << c.name;
            EXPECT_EQ(c.body, body) << c.name;
        }
    }
}

TEST(HttpFramer, a_growing_buffer_frames_the_same_as_a_whole_one)
{
    std::string message = Head("Transfer-Encoding: chunked\r\n");
    for (int i = 0; i < 50; ++i) {
        message += "a\r\n0123456789\r\n";
    }
    message += "0\r\n\r\n";
    int wholeHead = 0;
    int wholeBody = 0;
    ASSERT_EQ(HTTP_FRAME_COMPLETE,
              CheckHttpMessage(message.data(), static_cast<int>(message.size()), &wholeHead, &wholeBody));
    for (int piece : {1, 3, 7, 1460}) {
        SHttpFrameState state;
        int result = HTTP_FRAME_NEED_HEAD;
        int head = 0;
        int body = 0;
        for (std::size_t n = 0; n < message.size();) {
            // n is the count of bytes received so far, not of new ones. With 47 head and 755 body
            // bytes, pieces of 7 give calls at 7, 14 and so on to 798, then 802; a piece of 1460
            // gives one call.
            n = std::min(message.size(), n + static_cast<std::size_t>(piece));
            result = CheckHttpMessage(state, message.data(), static_cast<int>(n), &head, &body);
            if (n < message.size()) {
                EXPECT_TRUE(result == HTTP_FRAME_NEED_HEAD || result == HTTP_FRAME_NEED_CHUNKS) << piece << " " << n;
            }
        }
        EXPECT_EQ(HTTP_FRAME_COMPLETE, result) << piece;
        EXPECT_EQ(wholeHead, head) << piece;
        EXPECT_EQ(wholeBody, body) << piece;
    }
}

TEST(HttpFramer, a_caller_cap_refuses_a_body_before_it_arrives)
{
    SHttpFrameState state;
    state.maxBody = 100;
    const std::string declared = Head("Content-Length: 101\r\n");
    int head = 0;
    int body = 0;
    EXPECT_EQ(HTTP_FRAME_TOO_LARGE,
              CheckHttpMessage(state, declared.data(), static_cast<int>(declared.size()), &head, &body));
    SHttpFrameState chunkState;
    chunkState.maxBody = 100;
    // The size 40 is hexadecimal, so 64 bytes. The first chunk fits under 100; the second would
    // make 128 and must be refused at its size line, as none of its data is in the buffer.
    const std::string chunks = Head("Transfer-Encoding: chunked\r\n") + "40\r\n" + std::string(64, 'a') + "\r\n40\r\n";
    EXPECT_EQ(HTTP_FRAME_TOO_LARGE,
              CheckHttpMessage(chunkState, chunks.data(), static_cast<int>(chunks.size()), &head, &body));
}

TEST(HttpFramer, kept_chunk_data_is_the_body_however_the_buffer_is_cut)
{
    std::string message = Head("Transfer-Encoding: chunked\r\n");
    std::string expected;
    for (int i = 1; i < 40; ++i) {
        const std::string data(static_cast<std::size_t>(i * 7), static_cast<char>('a' + i % 26));
        char size[16];
        // Sizes run from 7 to 273 and are written in hexadecimal, so the third chunk, 21 bytes, is
        // announced as 15. Every fifth one has an extension, which, like the trailer, must not
        // reach the kept data.
        std::snprintf(size, sizeof(size), "%x", i * 7);
        message += std::string(size) + (i % 5 == 0 ? ";ext=1" : "") + "\r\n" + data + "\r\n";
        expected += data;
    }
    message += "0\r\nX-Trailer: t\r\n\r\n";
    for (int piece : {1, 3, 7, 1460, 1 << 20}) {
        SHttpFrameState state;
        state.keepChunks = 1;
        int result = HTTP_FRAME_NEED_HEAD;
        int head = 0;
        int body = 0;
        for (std::size_t n = 0; n < message.size();) {
            n = std::min(message.size(), n + static_cast<std::size_t>(piece));
            // Each call sees the bytes at a new address, as after a receiver's buffer moved.
            const std::string moved = message.substr(0, n);
            result = CheckHttpMessage(state, moved.data(), static_cast<int>(n), &head, &body);
        }
        ASSERT_EQ(HTTP_FRAME_COMPLETE, result) << piece;
        EXPECT_EQ(expected, std::string(state.body.Data(), static_cast<std::size_t>(state.body.Size()))) << piece;
        // A NUL stands after the data and is not counted in Size(), so text in Data() can be read
        // as a C string.
        EXPECT_EQ(0, state.body.Data()[state.body.Size()]) << piece;
    }
}

TEST(HttpFramer, kept_chunk_data_never_grows_past_the_cap)
{
    CChunkBody body;
    EXPECT_EQ(0, body.Append("0123456789", 10, 10));
    // The cap is inclusive: 10 of 10 fits, one more is refused, and the bytes already held stay as
    // they are.
    EXPECT_EQ(-1, body.Append("x", 1, 10));
    EXPECT_EQ(10, body.Size());
    EXPECT_EQ("0123456789", std::string(body.Data()));
    // A negative cap admits nothing.
    EXPECT_EQ(-1, body.Append("x", 1, -1));

    // The chunks a peer sends past the cap are refused, whether the framing keeps them or not.
    for (int keep : {0, 1}) {
        SHttpFrameState state;
        state.maxBody = 100;
        state.keepChunks = keep;
        const std::string chunks =
            Head("Transfer-Encoding: chunked\r\n") + "40\r\n" + std::string(64, 'a') + "\r\n40\r\n";
        int head = 0;
        int length = 0;
        EXPECT_EQ(HTTP_FRAME_TOO_LARGE,
                  CheckHttpMessage(state, chunks.data(), static_cast<int>(chunks.size()), &head, &length))
            << keep;
        EXPECT_LE(state.body.Size(), 100) << keep;
    }
}
