/*
 * Checks the CXSIPProtocol codec without a network: messages are built, packed to text and parsed
 * back, and the resulting record and JSON members are compared. Requests come from a CXSIPPtlUser,
 * which supplies addresses, Call-ID, tags and CSeq; other cases parse handwritten text to reach
 * odd headers and bodies. The stream tests push bytes in pieces through CXSIPPtlParser and let a
 * Collector note what its callbacks report. Messages made with new or by a create call are
 * reference counted, so a test takes a reference before use and releases it at the end. The
 * application ids in the Call-ID are static state shared by the tests, so a test that changes them
 * sets them again before it ends.
 */
#include "proto/XSIPProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

using namespace NSXPTL;
using namespace std::string_literals;

namespace {

// Takes no reference itself, so msg must be held by the caller or live on the stack.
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
    // Parse returns 1 for a complete message. A failure is reported with the text, but the message
    // is returned all the same, so the caller can go on and must still release it.
    EXPECT_EQ(1, msg->Parse(text.c_str(), static_cast<int>(text.size()))) << text;
    return msg;
}

// Keeps only strings and numbers taken from the messages during the callbacks, so it needs no
// references and may be read after the parser is done.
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
        // The method comes from CSeq, since a status line has none; "SIP/2.0 200 OK" with "CSeq: 2
        // MESSAGE" is noted as "200 MESSAGE".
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
    // With no local or remote identity, user and host are both empty and only the separator
    // remains.
    EXPECT_EQ(0u, text.find("MESSAGE sip:@ SIP/2.0\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("From: <sip:@>;tag=")) << text;
    // The tag does not depend on the identity, so its ten characters are there even now.
    EXPECT_EQ(10u, msg->Record().fromTag.length());
    msg->Release();
}

TEST(XSIPProtocol, a_built_request_parses_back_into_the_same_record_and_body)
{
    CXSIPProtocol::SetSipAppInfo("APP", "RUN");
    CXSIPPtlUser user;
    user.SetLocal("client7", nullptr, "127.0.0.1", 5070);
    user.SetRemote("server", nullptr, "127.0.0.2", 6000);
    // The five different numbers show which place each one takes in the Call-ID: 13 is third and
    // comes back as msgId, 15 is fifth and comes back as pendingReplyId.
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
    // In a request the remote user is the sender, so the receiving side reads the user from From,
    // not from the URI.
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
    // The third number was set as 0 but the default comes back, so a zero is not told apart from a
    // missing value. Readers have to pass the default they want for it.
    EXPECT_EQ(-1, back->GetNParam3(-1));
    EXPECT_EQ(9, back->GetLParam(0));
    int session = -1;
    EXPECT_EQ(XSIP_NET_LOG, user.GetMsgType(back, &session));
    back->Release();
    msg->Release();
    // The ids are static and would otherwise show up in the Call-IDs of tests that run later.
    CXSIPProtocol::SetSipAppInfo("SIPAPPID", "SIPRUNID");
}

TEST(XSIPProtocol, call_ids_split_into_parts_only_when_they_have_nine_items)
{
    // The text is split at each underscore, and nine items are needed: XCID, three names and five
    // numbers. With eight, none of the parts is filled; items beyond the ninth are ignored. An
    // underscore inside a name shifts what follows: in a_b_c_d_1_2_3_4_5 the first number is read
    // from "d" and becomes 0, and the last one is 4 instead of 5. A name used in a Call-ID must
    // therefore not contain one if it is to be read back.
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
        {"XCID_a_b_c_1_2_3_4_5_6_7", "a", "c", 1, 5},
        {"XCID________", "", "", 0, 0},
        {"XCID_a__c_ 7_2_3_4_-5", "a", "c", 7, -5},
        {"XCID_a_b_c_1_2_3_4_5_", "a", "c", 1, 5},
        {"other_a_b_c_1_2_3_4_5", "", "", 0, 0},
    };
    for (const auto& c : cases) {
        CXSIPProtocol* msg =
            Reparse(std::string("MESSAGE sip:a@b SIP/2.0\r\nCall-ID: ") + c.callId + "\r\nContent-Length: 0\r\n\r\n");
        EXPECT_STREQ(c.app, msg->Record().appId.c_str()) << c.callId;
        EXPECT_STREQ(c.user, msg->Record().userId.c_str()) << c.callId;
        EXPECT_EQ(c.first, msg->Record().senderHandle) << c.callId;
        EXPECT_EQ(c.last, msg->Record().pendingReplyId) << c.callId;
        // The whole Call-ID is kept whether or not it could be split, because answers have to echo
        // it.
        EXPECT_STREQ(c.callId, msg->Record().callId.c_str());
        msg->Release();
    }
}

TEST(XSIPProtocol, record_headers_are_found_by_name_ignoring_case_and_the_first_of_each_wins)
{
    struct {
        const char* name;
        const char* heads;
        // The text of the first Via up to its first semicolon. It stays empty, and the branch with
        // it, when there is no blank between protocol and host.
        const char* via;
        const char* branch;
        const char* fromTag;
        const char* to;
        // -1 stands for a missing CSeq header. "CSeq: 7" gives the number 7 with an empty method
        // word.
        int cseq;
        const char* methodWord;
        const char* callId;
    } cases[] = {
        {"names in any case",
         "via: SIP/2.0/TCP h:1;branch=b1\r\nFROM: <sip:f@h>;tag=t1\r\nto: <sip:t@h>\r\n"
         "cseq: 4 NOTIFY\r\ncall-id: c1\r\n",
         "SIP/2.0/TCP h:1", "b1", "t1", "<sip:t@h>", 4, "NOTIFY", "c1"},
        {"repeated headers",
         "Via: A a;branch=first\r\nVia: B b;branch=second\r\nFrom: x;tag=1\r\nFrom: y;tag=2\r\n"
         "To: one\r\nTo: two\r\nCSeq: 1 A\r\nCSeq: 2 B\r\nCall-ID: c1\r\nCall-ID: c2\r\n",
         "A a", "first", "1", "one", 1, "A", "c1"},
        {"names of the same length are not taken",
         "Vix: V v;branch=no\r\nTx: no\r\nForm: x;tag=no\r\nCSex: 9 NO\r\nCall-IX: no\r\n", "", "", "", "", -1, "", ""},
        {"a blank before the colon hides the header", "Via : V v;branch=no\r\nTo : no\r\nCall-ID : no\r\n", "", "", "",
         "", -1, "", ""},
        {"the last branch item wins and the first item is the sent-by part",
         "Via: SIP/2.0/UDP h;rport;branch=one;x=1;branch=two\r\n", "SIP/2.0/UDP h", "two", "", "", -1, "", ""},
        {"a branch item without a value", "Via: SIP/2.0/UDP h;branch=\r\n", "SIP/2.0/UDP h", "", "", "", -1, "", ""},
        {"a Via without a blank has no parts", "Via: h;branch=b\r\n", "", "", "", "", -1, "", ""},
        {"a tag at the end of the line", "From: <sip:f@h>;tag=\r\nTo: <sip:t@h>;tag=tt\r\n", "", "", "",
         "<sip:t@h>;tag=tt", -1, "", ""},
        {"a CSeq without a method names none", "CSeq: 7\r\n", "", "", "", "", 7, "", ""},
        {"a lone CR stays inside a value", "Call-ID: a\rb\r\n", "", "", "", "", -1, "", "a\rb"},
        {"folded lines are not joined to the header above",
         "Via: SIP/2.0/TCP h;branch=b\r\n ;branch=c\r\n"
         "Call-ID: c\r\n\tmore: x\r\n",
         "SIP/2.0/TCP h", "b", "", "", -1, "", "c"},
    };
    // Two rules meet in the Via cases: of several Via headers the first one counts, but inside one
    // header the last branch item wins, so branch=one;x=1;branch=two gives "two". Names such as
    // Vix and Form have the length of real ones and guard against a comparison by length alone. A
    // line that starts with a blank or tab is not added to the header above it, so its branch=c
    // has no effect.
    for (const auto& c : cases) {
        CXSIPProtocol* msg =
            Reparse(std::string("MESSAGE sip:u@h SIP/2.0\r\n") + c.heads + "Content-Length: 0\r\n\r\n");
        const SXSIPRecord& r = msg->Record();
        EXPECT_STREQ(c.via, r.viaFirst.c_str()) << c.name;
        EXPECT_STREQ(c.branch, r.branch.c_str()) << c.name;
        EXPECT_STREQ(c.fromTag, r.fromTag.c_str()) << c.name;
        EXPECT_STREQ(c.to, r.to.c_str()) << c.name;
        EXPECT_EQ(c.cseq, r.cseq) << c.name;
        EXPECT_STREQ(c.callId, r.callId.c_str()) << c.name;
        EXPECT_STREQ(c.methodWord, msg->GetMethodWord()) << c.name;
        msg->Release();
    }
}

TEST(XSIPProtocol, bodies_at_the_buffer_end_and_empty_bodies_give_their_members_or_none)
{
    // SessionID is hex text, so 0x0000000a reads as 10. The parameters are inside an object that
    // has the same name as the value of Name, which is why sParam is found under NetLog.
    const std::string body = "{\"Name\":\"NetLog\",\"SessionID\":\"0x0000000a\",\"NetLog\":{\"sParam\":\"s\"}}";
    struct {
        const char* name;
        std::string bytes;
        const char* msgName;
        int session;
        const char* sParam;
    } cases[] = {
        {"body ends the buffer",
         "MESSAGE sip:u@h SIP/2.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, "NetLog", 10,
         "s"},
        {"bytes after the body are not read",
         "MESSAGE sip:u@h SIP/2.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + "MESSAGE",
         "NetLog", 10, "s"},
        {"empty body", "MESSAGE sip:u@h SIP/2.0\r\nContent-Length: 0\r\n\r\n", "", 0, "none"},
        {"no length", "MESSAGE sip:u@h SIP/2.0\r\n\r\n" + body, "", 0, "none"},
        {"body that is no JSON", "MESSAGE sip:u@h SIP/2.0\r\nContent-Length: 3\r\n\r\nabc", "", 0, "none"},
    };
    // Content-Length alone decides what the body is. In the second case the trailing "MESSAGE"
    // must stay out of the JSON, and without the header the body counts as empty although its
    // bytes are in the buffer. Missing members give an empty name, session 0 or the caller's
    // default.
    for (const auto& c : cases) {
        CXSIPProtocol* msg = Reparse(c.bytes);
        EXPECT_STREQ(c.msgName, msg->GetName()) << c.name;
        EXPECT_EQ(c.session, msg->GetSessionId()) << c.name;
        EXPECT_STREQ(c.sParam, msg->GetSParam("none")) << c.name;
        msg->Release();
    }
}

TEST(XSIPProtocol, a_parsed_body_keeps_its_members_when_content_is_set_later)
{
    const std::string body = "{\"Name\":\"Keepalive\",\"SessionID\":\"0x00000003\"}";
    CXSIPProtocol* msg =
        Reparse("MESSAGE sip:u@h SIP/2.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    // The members were read during Parse and do not follow later changes of the content. The
    // response below must still be about Keepalive and session 3, or it would no longer match the
    // request that it answers.
    msg->SetContent("{\"Name\":\"Other\",\"ObjectID\":4}");
    CXSIPProtocol* response = msg->NewResponseWithParams(200, "OK", "done", 0, 0, 0, 0);
    response->AddRef();
    XBASIC::CUlvJson answer(response->GetContent());
    EXPECT_NE(nullptr, cJSON_GetObjectItem(answer.GetJson(nullptr), "Keepalive")) << response->GetContent();
    EXPECT_STREQ("0x00000003", cJSON_GetObjectItem(answer.GetJson(nullptr), "SessionID")->valuestring);
    response->Release();
    EXPECT_STREQ("Keepalive", msg->GetName());
    // The new content has an ObjectID of 4, but the parsed body had none, so 0 is still reported.
    EXPECT_EQ(0, msg->GetObjectId());
    msg->Release();
    // A message that was never parsed has no members, even when its content is valid JSON.
    CXSIPProtocol built;
    built.SetContent("{\"Name\":\"Keepalive\"}");
    EXPECT_STREQ("", built.GetName());
}

TEST(XSIPProtocol, a_parsed_body_with_a_nul_is_packed_again_whole)
{
    // The s suffix makes a std::string of the full literal; a plain char pointer would end at the
    // NUL inside the body.
    const std::string bytes = "MESSAGE sip:u@h SIP/2.0\r\nContent-Length: 5\r\n\r\na\0bcd"s;
    auto* msg = new CXSIPProtocol();
    msg->AddRef();
    ASSERT_EQ(1, msg->Parse(bytes.c_str(), static_cast<int>(bytes.size())));
    const std::string packed = Pack(*msg);
    EXPECT_NE(std::string::npos, packed.find("Content-Length: 5\r\n")) << packed;
    // The body is a, NUL, b, c and d. If packing measured it as a C string, one byte would be left
    // and Content-Length would say 1.
    EXPECT_EQ(std::string("a\0bcd", 5), packed.substr(packed.size() - 5));
    msg->Release();
}

TEST(XSIPProtocol, tags_and_branches_of_many_messages_are_distinct_letters_and_digits)
{
    CXSIPPtlUser user;
    std::vector<std::string> seen;
    for (int i = 0; i < 40; ++i) {
        CXSIPProtocol* msg = user.CreateRequest(0, 0, 0, 0, 0, "MESSAGE");
        msg->AddRef();
        const std::string tag = msg->Record().fromTag.c_str();
        const std::string branch = msg->Record().branch.c_str();
        msg->Release();
        ASSERT_EQ(10u, tag.size());
        ASSERT_EQ(0u, branch.find("z9hG4bK"));
        // 7 characters of the fixed prefix and 16 generated ones; only the latter are checked for
        // letters and digits below.
        ASSERT_EQ(23u, branch.size());
        for (char ch : tag + branch.substr(7)) {
            // The cast is needed because isalnum is undefined for negative char values.
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << tag << " " << branch;
        }
        seen.push_back(tag);
        seen.push_back(branch);
    }
    // Sorting puts equal strings next to each other, so adjacent_find reaches the end only if the
    // 80 collected values are all different.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen.end(), std::adjacent_find(seen.begin(), seen.end()));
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
    // The body name is compared without regard to case and decides the type when it is known;
    // otherwise the code of the method is returned. The body has to start with the brace: with a
    // blank in front the name is not read, and the message counts as a plain MESSAGE. LOGIN is
    // treated as REGISTER.
    for (const auto& c : cases) {
        std::string body = c.body;
        CXSIPProtocol* msg =
            Reparse(std::string(c.start) + " sip:a@b SIP/2.0\r\nAccept-Encoding: gzip\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
        CXSIPPtlUser user;
        int session = -1;
        EXPECT_EQ(c.type, user.GetMsgType(msg, &session)) << c.start << " " << c.body;
        // Classifying a registration has a side effect: the user takes over the compression that
        // the peer offers in Accept-Encoding. The user object is new in each round, so the mode
        // can only come from this message.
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
        // {"A":1} has no member B and is put under that name, giving {"B":{"A":1}}. {"B":{"x":1}}
        // already has it and is taken as it is. In both cases the inner member must not appear at
        // the top level.
        CXSIPProtocol::SetJsonBody(&msg, 5, 3, c.name, c.text, kXSIPNoRet, "");
        XBASIC::CUlvJson json(msg.GetContent());
        cJSON* root = json.GetJson(nullptr);
        ASSERT_NE(nullptr, root) << msg.GetContent();
        EXPECT_TRUE(cJSON_IsObject(cJSON_GetObjectItem(root, c.member))) << msg.GetContent();
        EXPECT_EQ(nullptr, cJSON_GetObjectItem(root, c.absent)) << msg.GetContent();
        // The session number 3 is written as hex text with eight digits, the form that parsing
        // reads back.
        EXPECT_STREQ("0x00000003", cJSON_GetObjectItem(root, "SessionID")->valuestring);
        EXPECT_EQ(nullptr, cJSON_GetObjectItem(root, "Ret"));
        EXPECT_STREQ(c.name, cJSON_GetObjectItem(root, "Name")->valuestring);
    }
    // An empty name or text that is not JSON leaves the content as it was, here empty.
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
    // Name and session are taken from the parsed body of the received message, so the response is
    // built from it and not from the request object that was sent.
    CXSIPProtocol* response = received->NewResponseWithParams(200, "OK", "done", 0, 0, 0, 0);
    response->AddRef();
    CXSIPProtocol* back = Reparse(Pack(*response));
    EXPECT_EQ(200, back->GetStatus());
    EXPECT_EQ(HTTP_CODE_SIP, back->GetXKind());
    EXPECT_STREQ(received->Record().callId.c_str(), back->Record().callId.c_str());
    EXPECT_STREQ(received->GetHead("Via"), back->GetHead("Via"));
    EXPECT_STREQ("1 MESSAGE", back->GetHead("CSeq"));
    EXPECT_STREQ("MESSAGE", back->GetMethodWord());
    // The To header of the request had no tag; the responder adds its own ten characters.
    EXPECT_EQ(10u, back->Record().toTag.length());
    // In a response the remote user is read from To, so the caller sees "s", the side that
    // answered.
    EXPECT_STREQ("s", back->Record().remoteUser.c_str());
    // The status is repeated inside the JSON body as its return value.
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
    // Set before CreateRequest, because the message takes the mode of the user that creates it.
    user.SetCompressMode(HTTP_COMPRESS_GZIP);
    CXSIPProtocol* msg = user.CreateRequest(0, 0, 0, 0, 0, "MESSAGE");
    msg->AddRef();
    msg->SetJsonXmsg(0, 0, "NetLog", std::string(400, 'q').c_str(), 0, 0, 0, 0);
    const std::string text = Pack(*msg);
    EXPECT_NE(std::string::npos, text.find("Content-Encoding: gzip")) << text.substr(0, 300);
    // The long run of one letter compresses well, so finding it in the packed text would mean that
    // the body went out uncompressed.
    EXPECT_EQ(std::string::npos, text.find(std::string(400, 'q')));
    CXSIPProtocol* back = Reparse(text);
    // Parse has already unpacked the body, so the members are read as from plain text.
    EXPECT_STREQ(std::string(400, 'q').c_str(), back->GetSParam(""));
    back->Release();
    msg->Release();
}

TEST(XSIPProtocol, cseq_numbers_restart_at_one_after_the_largest)
{
    // Gives the test access to the counter, since reaching the limit by counting would take over
    // two billion calls.
    struct Counter : CXSIPPtlUser {
        void Set(int v) { SetCSeqCounter(v); }
    } user;
    EXPECT_EQ(1, user.NextCSeq());
    // This is the largest 32-bit int. Adding one would overflow, so the next number is 1; a
    // negative counter is also followed by 1.
    user.Set(0x7FFFFFFF);
    EXPECT_EQ(1, user.NextCSeq());
    user.Set(-5);
    EXPECT_EQ(1, user.NextCSeq());
}

TEST(XSIPPtlParser, units_are_cut_from_a_stream_however_it_is_split)
{
    const std::string request = "MESSAGE sip:a@b SIP/2.0\r\nCSeq: 2 MESSAGE\r\nContent-Length: 2\r\n\r\n{}";
    const std::string response = "SIP/2.0 200 OK\r\nCSeq: 2 MESSAGE\r\nContent-Length: 0\r\n\r\n";
    // The four bytes in front belong to no message and must be skipped without losing the request
    // right behind them.
    const std::string stream = "junk" + request + response + request;
    // In one piece, three messages have to come out of a single call; byte by byte, each position
    // becomes a split point; pieces of 5 cut across line ends and the two-byte body.
    for (std::size_t piece : {stream.size(), std::size_t(1), std::size_t(5)}) {
        Collector collector;
        CXSIPPtlParser parser(&collector, 8000000);
        for (std::size_t i = 0; i < stream.size(); i += piece) {
            std::string part = stream.substr(i, piece);
            // The piece lives only for this round of the loop, so the parser has to keep its own
            // copy of unfinished data.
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
    // 2100 bytes without a blank line are too long for a head. The parser reports this through the
    // callback with -3, while InputData itself still returns 0.
    const std::string noise(2100, 'z');
    const std::string request = "MESSAGE sip:a@b SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(0, parser.InputData(noise.data(), static_cast<int>(noise.size())));
    EXPECT_FALSE(collector.errors.empty());
    EXPECT_EQ(-3, collector.errors.front());
    ASSERT_EQ(0, parser.InputData(request.data(), static_cast<int>(request.size())));
    // The request directly follows the noise in the stream, so the parser must find its start
    // again by itself.
    EXPECT_EQ((std::vector<std::string>{"MESSAGE"}), collector.packets);
}

TEST(XSIPPtlParser, a_unit_with_a_bad_length_is_skipped_not_held_forever)
{
    Collector collector;
    CXSIPPtlParser parser(&collector, 8000000);
    const std::string bad = "MESSAGE sip:a@b SIP/2.0\r\nContent-Length: -1\r\n\r\n";
    const std::string good = "MESSAGE sip:c@d SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    // The bad unit is complete up to its blank line, but its length gives no usable end. It must
    // be dropped without a packet callback; if it stayed at the front of the buffer, the messages
    // behind it would never be delivered.
    ASSERT_EQ(0, parser.InputData(bad.data(), static_cast<int>(bad.size())));
    ASSERT_EQ(0, parser.InputData(good.data(), static_cast<int>(good.size())));
    EXPECT_EQ((std::vector<std::string>{"MESSAGE"}), collector.packets);
}
