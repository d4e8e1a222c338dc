#include "proto/XSIPProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace NSXPTL;

namespace {

std::string Pack(CXSIPProtocol& msg)
{
    int length = 0;
    const char* text = msg.ToString(&length);
    return std::string(text, static_cast<std::size_t>(length));
}

// Parses packed text into a new message (one reference held by the caller).
CXSIPProtocol* Reparse(const std::string& text)
{
    auto* msg = new CXSIPProtocol();
    msg->AddRef();
    EXPECT_EQ(1, msg->Parse(text.c_str(), static_cast<int>(text.size()))) << text;
    return msg;
}

struct Collector : IXSIPPtlParser {
    std::vector<std::string> packets;
    std::vector<std::string> responses;
    std::vector<int> errors;
    int OnXSIPError(CXSIPPtlParser*, int error, int) override
    {
        errors.push_back(error);
        return 0;
    }
    int OnXSIPPacket(CXSIPPtlParser*, CXSIPProtocol* msg) override
    {
        packets.push_back(msg->GetMethod());
        return 0;
    }
    int OnXSIPResponse(CXSIPPtlParser*, CXSIPProtocol* msg) override
    {
        responses.push_back(std::to_string(msg->GetStatus()) + " " + msg->GetMethodWord());
        return 0;
    }
};

}  // namespace

TEST(XSIPProtocol, a_request_before_any_identity_has_empty_uri_and_from_parts)
{
    CXSIPPtlUser user;
    CXSIPProtocol* msg = user.CreateRequest(0, 0, 0, 0, 0, "MESSAGE");
    msg->AddRef();
    const std::string text = Pack(*msg);
    EXPECT_EQ(0u, text.find("MESSAGE sip:@ SIP/2.0\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("From: <sip:@>;tag=")) << text;
    EXPECT_EQ(10u, msg->Record().fromTag.length());
    msg->Release();
}

TEST(XSIPProtocol, a_built_request_parses_back_into_the_same_record_and_body)
{
    CXSIPProtocol::SetSipAppInfo("APP", "RUN");
    CXSIPPtlUser user;
    user.SetLocal("client7", nullptr, "127.0.0.1", 5070);
    user.SetRemote("server", nullptr, "127.0.0.2", 6000);
    CXSIPProtocol* msg = user.CreateRequest(11, 12, 13, 14, 15, "MESSAGE");
    msg->AddRef();
    msg->SetJsonXmsg(77, 0x1234, "NetLog", "text", 1, 2, 0, 9);
    const std::string text = Pack(*msg);
    EXPECT_EQ(0u, text.find("MESSAGE sip:server@127.0.0.2:6000 SIP/2.0\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Via: SIP/2.0/TCP 127.0.0.1:5070;rport;branch=z9hG4bK")) << text;
    EXPECT_NE(std::string::npos, text.find("Call-ID: XCID_APP_RUN_client7_11_12_13_14_15\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("To: <sip:server@127.0.0.2:6000>\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("CSeq: 1 MESSAGE\r\n")) << text;
    CXSIPProtocol* back = Reparse(text);
    const SXSIPRecord& r = back->Record();
    EXPECT_STREQ("server", r.uriUser.c_str());
    EXPECT_STREQ("127.0.0.2:6000", r.uriHost.c_str());
    EXPECT_STREQ("client7", r.fromUser.c_str());
    EXPECT_STREQ("client7", r.remoteUser.c_str());
    EXPECT_STREQ(msg->Record().fromTag.c_str(), r.fromTag.c_str());
    EXPECT_STREQ(msg->Record().branch.c_str(), r.branch.c_str());
    EXPECT_EQ(1, r.cseq);
    EXPECT_STREQ("APP", r.appId.c_str());
    EXPECT_EQ(13, r.msgId);
    EXPECT_EQ(15, r.pendingReplyId);
    EXPECT_STREQ("NetLog", back->GetName());
    EXPECT_EQ(0x1234, back->GetSessionId());
    EXPECT_EQ(77, back->GetObjectId());
    EXPECT_STREQ("text", back->GetSParam(""));
    EXPECT_EQ(2, back->GetNParam2(0));
    EXPECT_EQ(-1, back->GetNParam3(-1));
    EXPECT_EQ(9, back->GetLParam(0));
    int session = -1;
    EXPECT_EQ(XSIP_NET_LOG, user.GetMsgType(back, &session));
    back->Release();
    msg->Release();
    CXSIPProtocol::SetSipAppInfo("SIPAPPID", "SIPRUNID");
}

TEST(XSIPProtocol, call_ids_split_into_parts_only_when_they_have_nine_items)
{
    struct {
        const char* callId;
        const char* app;
        const char* user;
        int first;
        int last;
    } cases[] = {
        {"XCID_a_b_c_1_2_3_4_5", "a", "c", 1, 5},
        {"XCID_a_b_c_1_2_3_4", "", "", 0, 0},
        {"XCID_a_b_c_d_1_2_3_4_5", "a", "c", 0, 4},
        {"other_a_b_c_1_2_3_4_5", "", "", 0, 0},
    };
    for (const auto& c : cases) {
        CXSIPProtocol* msg =
            Reparse(std::string("MESSAGE sip:a@b SIP/2.0\r\nCall-ID: ") + c.callId + "\r\nContent-Length: 0\r\n\r\n");
        EXPECT_STREQ(c.app, msg->Record().appId.c_str()) << c.callId;
        EXPECT_STREQ(c.user, msg->Record().userId.c_str()) << c.callId;
        EXPECT_EQ(c.first, msg->Record().senderHandle) << c.callId;
        EXPECT_EQ(c.last, msg->Record().pendingReplyId) << c.callId;
        EXPECT_STREQ(c.callId, msg->Record().callId.c_str());
        msg->Release();
    }
}

TEST(XSIPProtocol, messages_are_classified_by_method_and_body_name)
{
    struct {
        const char* start;
        const char* body;
        int type;
    } cases[] = {
        {"MESSAGE", "{\"Name\":\"netlog\"}", XSIP_NET_LOG},
        {"MESSAGE", "{\"Name\":\"Keepalive\"}", XSIP_KEEPALIVE},
        {"MESSAGE", "{\"Name\":\"NetGetConfig\"}", XSIP_NET_GET_CONFIG},
        {"MESSAGE", "{\"Name\":\"Unknown\"}", HTTP_CODE_MESSAGE},
        {"MESSAGE", " {\"Name\":\"NetLog\"}", HTTP_CODE_MESSAGE},
        {"MESSAGE", "{}", HTTP_CODE_MESSAGE},
        {"REGISTER", "", HTTP_CODE_REGISTER},
        {"LOGIN", "", HTTP_CODE_REGISTER},
        {"OPTIONS", "", HTTP_CODE_OPTIONS},
        {"SUBSCRIBE", "", 530},
    };
    for (const auto& c : cases) {
        std::string body = c.body;
        CXSIPProtocol* msg =
            Reparse(std::string(c.start) + " sip:a@b SIP/2.0\r\nAccept-Encoding: gzip\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
        CXSIPPtlUser user;
        int session = -1;
        EXPECT_EQ(c.type, user.GetMsgType(msg, &session)) << c.start << " " << c.body;
        if (c.type == HTTP_CODE_REGISTER) {
            EXPECT_EQ(2, user.GetCompressMode());
        }
        msg->Release();
    }
}

TEST(XSIPProtocol, json_bodies_wrap_a_payload_under_its_name_once)
{
    struct {
        const char* text;
        const char* name;
        const char* member;  // the member that must hold an object
        const char* absent;
    } cases[] = {
        {"{\"A\":1}", "B", "B", "A"},
        {"{\"B\":{\"x\":1}}", "B", "B", "x"},
    };
    for (const auto& c : cases) {
        CXSIPProtocol msg;
        CXSIPProtocol::SetJsonBody(&msg, 5, 3, c.name, c.text, kXSIPNoRet, "");
        XBASIC::CUlvJson json(msg.GetContent());
        cJSON* root = json.GetJson(nullptr);
        ASSERT_NE(nullptr, root) << msg.GetContent();
        EXPECT_TRUE(cJSON_IsObject(cJSON_GetObjectItem(root, c.member))) << msg.GetContent();
        EXPECT_EQ(nullptr, cJSON_GetObjectItem(root, c.absent)) << msg.GetContent();
        EXPECT_STREQ("0x00000003", cJSON_GetObjectItem(root, "SessionID")->valuestring);
        EXPECT_EQ(nullptr, cJSON_GetObjectItem(root, "Ret"));
        EXPECT_STREQ(c.name, cJSON_GetObjectItem(root, "Name")->valuestring);
    }
    CXSIPProtocol untouched;
    CXSIPProtocol::SetJsonBody(&untouched, 0, 0, "", "{\"A\":1}", 0, "");
    CXSIPProtocol::SetJsonBody(&untouched, 0, 0, "N", "not json", 0, "");
    EXPECT_STREQ("", untouched.GetContent());
}

TEST(XSIPProtocol, a_response_echoes_the_request_and_names_its_method_in_cseq)
{
    CXSIPPtlUser user;
    user.SetLocal("c", nullptr, "127.0.0.1", 5070);
    user.SetRemote("s", nullptr, "127.0.0.1", 6000);
    CXSIPProtocol* request = user.CreateRequest(1, 0, 529, 0, 0, "MESSAGE");
    request->AddRef();
    request->SetJsonXmsg(0, 9, "Keepalive", nullptr, 0, 0, 0, 0);
    CXSIPProtocol* received = Reparse(Pack(*request));
    CXSIPProtocol* response = received->NewResponseWithParams(200, "OK", "done", 0, 0, 0, 0);
    response->AddRef();
    CXSIPProtocol* back = Reparse(Pack(*response));
    EXPECT_EQ(200, back->GetStatus());
    EXPECT_EQ(HTTP_CODE_SIP, back->GetXKind());
    EXPECT_STREQ(received->Record().callId.c_str(), back->Record().callId.c_str());
    EXPECT_STREQ(received->GetHead("Via"), back->GetHead("Via"));
    EXPECT_STREQ("1 MESSAGE", back->GetHead("CSeq"));
    EXPECT_STREQ("MESSAGE", back->GetMethodWord());
    EXPECT_EQ(10u, back->Record().toTag.length());
    EXPECT_STREQ("s", back->Record().remoteUser.c_str());
    EXPECT_EQ(200, back->GetRet());
    EXPECT_STREQ("Keepalive", back->GetName());
    EXPECT_STREQ("done", back->GetSParam(""));
    back->Release();
    response->Release();
    received->Release();
    request->Release();
}

TEST(XSIPProtocol, a_compressed_body_travels_as_gzip_and_comes_back_as_text)
{
    CXSIPPtlUser user;
    user.SetCompressMode(HTTP_COMPRESS_GZIP);
    CXSIPProtocol* msg = user.CreateRequest(0, 0, 0, 0, 0, "MESSAGE");
    msg->AddRef();
    msg->SetJsonXmsg(0, 0, "NetLog", std::string(400, 'q').c_str(), 0, 0, 0, 0);
    const std::string text = Pack(*msg);
    EXPECT_NE(std::string::npos, text.find("Content-Encoding: gzip")) << text.substr(0, 300);
    EXPECT_EQ(std::string::npos, text.find(std::string(400, 'q')));
    CXSIPProtocol* back = Reparse(text);
    EXPECT_STREQ(std::string(400, 'q').c_str(), back->GetSParam(""));
    back->Release();
    msg->Release();
}

TEST(XSIPProtocol, cseq_numbers_restart_at_one_after_the_largest)
{
    struct Counter : CXSIPPtlUser {
        void Set(int v) { SetCSeqCounter(v); }
    } user;
    EXPECT_EQ(1, user.NextCSeq());
    user.Set(0x7FFFFFFF);
    EXPECT_EQ(1, user.NextCSeq());
    user.Set(-5);
    EXPECT_EQ(1, user.NextCSeq());
}

TEST(XSIPPtlParser, units_are_cut_from_a_stream_however_it_is_split)
{
    const std::string request = "MESSAGE sip:a@b SIP/2.0\r\nCSeq: 2 MESSAGE\r\nContent-Length: 2\r\n\r\n{}";
    const std::string response = "SIP/2.0 200 OK\r\nCSeq: 2 MESSAGE\r\nContent-Length: 0\r\n\r\n";
    const std::string stream = "junk" + request + response + request;
    for (std::size_t piece : {stream.size(), std::size_t(1), std::size_t(5)}) {
        Collector collector;
        CXSIPPtlParser parser(&collector, 8000000);
        for (std::size_t i = 0; i < stream.size(); i += piece) {
            std::string part = stream.substr(i, piece);
            ASSERT_EQ(0, parser.InputData(part.data(), static_cast<int>(part.size()))) << piece;
        }
        EXPECT_EQ((std::vector<std::string>{"MESSAGE", "MESSAGE"}), collector.packets) << piece;
        EXPECT_EQ((std::vector<std::string>{"200 MESSAGE"}), collector.responses) << piece;
    }
}

TEST(XSIPPtlParser, a_head_without_end_is_a_framing_error_and_the_next_message_is_found)
{
    Collector collector;
    CXSIPPtlParser parser(&collector, 8000000);
    const std::string noise(2100, 'z');
    const std::string request = "MESSAGE sip:a@b SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(0, parser.InputData(noise.data(), static_cast<int>(noise.size())));
    EXPECT_FALSE(collector.errors.empty());
    EXPECT_EQ(-3, collector.errors.front());
    ASSERT_EQ(0, parser.InputData(request.data(), static_cast<int>(request.size())));
    EXPECT_EQ((std::vector<std::string>{"MESSAGE"}), collector.packets);
}

TEST(XSIPPtlParser, a_unit_with_a_bad_length_is_skipped_not_held_forever)
{
    Collector collector;
    CXSIPPtlParser parser(&collector, 8000000);
    const std::string bad = "MESSAGE sip:a@b SIP/2.0\r\nContent-Length: -1\r\n\r\n";
    const std::string good = "MESSAGE sip:c@d SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(0, parser.InputData(bad.data(), static_cast<int>(bad.size())));
    ASSERT_EQ(0, parser.InputData(good.data(), static_cast<int>(good.size())));
    EXPECT_EQ((std::vector<std::string>{"MESSAGE"}), collector.packets);
}
