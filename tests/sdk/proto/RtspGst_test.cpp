// RTSP answers of gst-rtsp-server (tools/rtsppeer) read by the codec: OPTIONS, DESCRIBE with its
// SDP body, SETUP with its session, and an unknown stream, on one connection.
#include "HttpPeers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace NSXPTL;

namespace {

// Sends one request on the connection and reads its whole answer into reply: the parse result.
int Ask(int socket, const std::string& request, CHttpPtl& reply)
{
    ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    // Bytes pile up across reads, so Parse gets the answer from its first byte each time and may
    // be called again on a longer text.
    std::string buffer;
    char piece[1024];
    for (;;) {
        pollfd entry{socket, POLLIN, 0};
        // The minute applies to one wait, not to the whole answer. A timeout and a poll error both
        // give -1000, while a closed or failed connection gives -1001, so a failed ASSERT_EQ(1,
        // ...) tells them apart.
        if (::poll(&entry, 1, 60000) != 1) {
            return -1000;
        }
        long n = ::recv(socket, piece, sizeof(piece), 0);
        if (n <= 0) {
            return -1001;
        }
        buffer.append(piece, static_cast<std::size_t>(n));
        int r = reply.Parse(buffer.c_str(), static_cast<int>(buffer.size()));
        // 0 and HTTP_FRAME_NEED_BODY both mean that more bytes are needed. Another value ends the
        // loop, a parse error included.
        if (r != 0 && r != HTTP_FRAME_NEED_BODY) {
            return r;
        }
    }
}

}  // namespace

TEST(RtspGst, gst_rtsp_server_answers_are_parsed)
{
    ScriptPeer peer;
    ASSERT_TRUE(peer.Start({ULVAR_PYTHON3, ULVAR_RTSP_PEER_PATH}));
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(peer.Port()) + "/test";
    int s = ConnectLoopback(peer.Port());
    ASSERT_GE(s, 0);

    CHttpPtl options;
    ASSERT_EQ(1, Ask(s, "OPTIONS " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", options));
    EXPECT_EQ(HTTP_CODE_RTSP, options.GetMethodCodeOf());
    EXPECT_EQ(HTTP_KIND_RTSP, options.GetKind());
    EXPECT_STREQ("1.0", options.GetProtocolVersion());
    EXPECT_EQ(200, options.GetStatus());
    // Asked for as "cseq" here and as "CSeq" after SETUP: the spelling of a head's name must not
    // matter.
    EXPECT_EQ(1, options.GetHeadInt("cseq", 0));
    EXPECT_NE(nullptr, std::strstr(options.GetHead("Public"), "DESCRIBE"));

    CHttpPtl describe;
    ASSERT_EQ(1, Ask(s, "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n", describe));
    EXPECT_EQ(200, describe.GetStatus());
    EXPECT_STREQ("application/sdp", describe.GetHead("Content-Type"));
    // The default of -1 makes a missing Content-Length differ from a real body length.
    EXPECT_EQ(describe.GetHeadInt("Content-Length", -1), describe.GetContentLength());
    EXPECT_EQ(0, std::strncmp(describe.GetContent(), "v=0", 3)) << describe.GetContent();
    EXPECT_NE(nullptr, std::strstr(describe.GetContent(), "m=audio"));

    CHttpPtl setup;
    // Interleaved transport carries the media on this same TCP connection, as channels 0 and 1, so
    // no UDP ports are needed.
    ASSERT_EQ(
        1,
        Ask(s,
            "SETUP " + url + "/stream=0 RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n",
            setup));
    EXPECT_EQ(200, setup.GetStatus());
    EXPECT_EQ(3, setup.GetHeadInt("CSeq", 0));
    EXPECT_STRNE("", setup.GetHead("Session"));
    EXPECT_NE(nullptr, std::strstr(setup.GetHead("Transport"), "interleaved=0-1"));

    CHttpPtl missing;
    // The path becomes /test-none, which the server must answer with 404.
    ASSERT_EQ(1, Ask(s, "DESCRIBE " + url + "-none RTSP/1.0\r\nCSeq: 4\r\n\r\n", missing));
    EXPECT_EQ(404, missing.GetStatus());
    EXPECT_STREQ("Not Found", missing.GetReason());
    ::close(s);
}
