// The codec against sipp over TCP: sipp calls us (its INVITE, ACK and BYE parsed, our 180, 200
// and 200 accepted by it), and we call sipp (our INVITE, ACK and BYE accepted, its answers
// parsed). sipp's exit status says whether the call went as its scenario expects.
#include "HttpPeers.h"
#include "proto/XSIPProtocol.h"
#include "support/loopback_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace NSXPTL;

namespace {

// One TCP stream carrying SIP: packed messages out, parsed messages in.
class SipStream : public IXSIPPtlParser {
public:
    // The parser is given this object before m_in and m_read are constructed, as they are declared
    // after it. It must therefore not call back from its constructor.
    explicit SipStream(int socket) : m_socket(socket), m_parser(this, 1 << 20) { }
    ~SipStream() override
    {
        // Gives back the references taken in Keep. Pointers returned by Next stay valid until
        // then, and tests must not release them.
        for (CXSIPProtocol* m : m_in) {
            m->Release();
        }
        ::close(m_socket);
    }
    void Send(CXSIPProtocol* msg)
    {
        // Messages from Answer arrive without a reference, so the Release below ends them. A
        // caller that needs its message after sending must hold a reference of its own.
        msg->AddRef();
        int length = 0;
        const char* text = msg->ToString(&length);
        ASSERT_EQ(length, ::send(m_socket, text, static_cast<std::size_t>(length), MSG_NOSIGNAL));
        msg->Release();
    }
    // The next message, or null after a minute without one; the stream keeps a reference until it
    // ends.
    CXSIPProtocol* Next()
    {
        char buffer[4096];
        // One recv may complete several messages; they wait in m_in and are handed out before the
        // socket is read again. If 180 and 200 arrive together, m_in holds two, and m_read goes
        // from 0 to 1 to 2 without another poll.
        while (m_read == m_in.size()) {
            pollfd entry{m_socket, POLLIN, 0};
            if (::poll(&entry, 1, 60000) != 1) {
                return nullptr;
            }
            long n = ::recv(m_socket, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                return nullptr;
            }
            m_parser.InputData(buffer, static_cast<int>(n));
        }
        return m_in[m_read++];
    }
    int OnXSIPError(CXSIPPtlParser*, int, int) override { return -1; }
    // Requests and responses go into the same list, so Next returns them in the order of arrival.
    int OnXSIPPacket(CXSIPPtlParser*, CXSIPProtocol* msg) override { return Keep(msg); }
    int OnXSIPResponse(CXSIPPtlParser*, CXSIPProtocol* msg) override { return Keep(msg); }

private:
    int Keep(CXSIPProtocol* msg)
    {
        // Needed because the pointer is used long after the callback has returned.
        msg->AddRef();
        m_in.push_back(msg);
        return 0;
    }
    int m_socket;
    CXSIPPtlParser m_parser;
    std::vector<CXSIPProtocol*> m_in;
    // Index of the first message in m_in that Next has not returned yet; equal to the size when
    // none is waiting.
    std::size_t m_read = 0;
};

// Adds the Contact header, which tells sipp where to send later requests of the dialog. The answer
// is returned without a reference and is meant to be passed straight to SipStream::Send.
CXSIPProtocol* Answer(CXSIPProtocol* request, int status, const char* reason, std::uint16_t port)
{
    CXSIPProtocol* answer = request->NewResponse(status, reason);
    answer->SetHead("Contact", ("<sip:uas@127.0.0.1:" + std::to_string(port) + ";transport=TCP>").c_str());
    return answer;
}

}  // namespace

TEST(SipSipp, sipp_calls_and_accepts_our_answers)
{
    std::uint16_t port = 0;
    int listener = listen_on_loopback(port, 4);
    ASSERT_GE(listener, 0);
    Sipp sipp({"-sn", "uac", "-t", "t1", "-m", "1", "-i", "127.0.0.1", "-p",
               std::to_string(port_outside_ephemeral_range()), "-timeout", "120", "-nostdin",
               "127.0.0.1:" + std::to_string(port)});
    pollfd entry{listener, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&entry, 1, 60000));
    SipStream stream(::accept(listener, nullptr, nullptr));
    ::close(listener);

    CXSIPProtocol* invite = stream.Next();
    ASSERT_NE(nullptr, invite);
    EXPECT_EQ(HTTP_CODE_INVITE, invite->GetXKind());
    EXPECT_EQ(HTTP_KIND_SIP, invite->GetKind());
    EXPECT_EQ(1, invite->Record().cseq);
    EXPECT_STREQ("INVITE", invite->GetMethodWord());
    EXPECT_STRNE("", invite->Record().fromTag.c_str());
    EXPECT_STRNE("", invite->Record().branch.c_str());
    EXPECT_STREQ("application/sdp", invite->GetHead("Content-Type"));
    EXPECT_NE(nullptr, std::strstr(invite->GetContent(), "v=0"));
    // Both answers are built from the same INVITE, which the stream keeps alive. sipp waits for
    // the 200 before it sends its ACK.
    stream.Send(Answer(invite, 180, "Ringing", port));
    stream.Send(Answer(invite, 200, "OK", port));

    // An ACK gets no response in SIP, so the test goes straight on to the BYE.
    CXSIPProtocol* ack = stream.Next();
    ASSERT_NE(nullptr, ack);
    EXPECT_STREQ("ACK", ack->GetMethodWord());
    EXPECT_STREQ(invite->Record().callId.c_str(), ack->Record().callId.c_str());
    CXSIPProtocol* bye = stream.Next();
    ASSERT_NE(nullptr, bye);
    EXPECT_STREQ("BYE", bye->GetMethodWord());
    stream.Send(Answer(bye, 200, "OK", port));
    EXPECT_EQ(0, sipp.Wait(120000));
}

TEST(SipSipp, we_call_sipp_and_it_accepts_our_requests)
{
    const std::uint16_t port = port_outside_ephemeral_range();
    Sipp sipp({"-sn", "uas", "-t", "t1", "-m", "1", "-i", "127.0.0.1", "-p", std::to_string(port), "-timeout", "120",
               "-nostdin"});
    int s = ConnectLoopbackWhenUp(port, 60000);
    ASSERT_GE(s, 0);
    SipStream stream(s);
    CXSIPPtlUser user;
    user.SetLocal("caller", nullptr, "127.0.0.1", 5999);
    user.SetRemote("service", nullptr, "127.0.0.1", port);
    // The five numbers become part of the Call-ID. ACK and BYE below pass the same ones, which
    // puts them into the same call.
    CXSIPProtocol* invite = user.CreateRequest(1, 2, 3, 4, 5, "INVITE");
    // Send would otherwise end the message, and its From tag is still needed for the checks and
    // requests below.
    invite->AddRef();
    stream.Send(invite);

    CXSIPProtocol* ringing = stream.Next();
    ASSERT_NE(nullptr, ringing);
    EXPECT_EQ(180, ringing->GetStatus());
    CXSIPProtocol* ok = stream.Next();
    ASSERT_NE(nullptr, ok);
    EXPECT_EQ(200, ok->GetStatus());
    EXPECT_EQ(HTTP_KIND_SIP, ok->GetKind());
    EXPECT_STREQ("INVITE", ok->GetMethodWord());
    EXPECT_STREQ(invite->Record().fromTag.c_str(), ok->Record().fromTag.c_str());
    EXPECT_STRNE("", ok->Record().toTag.c_str());
    EXPECT_NE(nullptr, std::strstr(ok->GetContent(), "v=0"));

    // ACK and BYE of the same dialog: Call-ID, tags and the INVITE's CSeq number.
    for (const char* method : {"ACK", "BYE"}) {
        CXSIPProtocol* request = user.CreateRequest(1, 2, 3, 4, 5, method);
        request->AddRef();
        // CreateRequest generates a new From tag for each message, so the dialog's own tags are
        // put in: ours from the INVITE, sipp's from its 200.
        request->Record().fromTag = invite->Record().fromTag.c_str();
        request->Record().toTag = ok->Record().toTag.c_str();
        // An ACK repeats the number of the INVITE it confirms, here 1; the BYE is a new request
        // and takes the next one, 2.
        request->Record().cseq = std::string(method) == "ACK" ? 1 : 2;
        stream.Send(request);
        request->Release();
    }
    CXSIPProtocol* byeOk = stream.Next();
    ASSERT_NE(nullptr, byeOk);
    EXPECT_EQ(200, byeOk->GetStatus());
    EXPECT_STREQ("BYE", byeOk->GetMethodWord());
    EXPECT_EQ(0, sipp.Wait(120000));
    // Only the INVITE is released here; the received messages belong to the stream.
    invite->Release();
}
