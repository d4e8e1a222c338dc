/*
 * Builds device messages, packs them and compares the resulting bytes, and feeds packets back
 * through ParseData. A packet is a 20-byte header followed by the body; the helpers below split it
 * so that each part can be compared separately. Setters change only the message, and Pack then
 * settles the final header and may rewrite a JSON body, so the tests set session, sequence and
 * name before packing. Replies and refused input are checked on the message itself.
 */
#include "device/QHDevPTL.h"

#include "device/ProtocolNetIP.h"
#include "json/JObject.h"
#include "json/UlvJson.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ULVR_LIB;

// Deletes the message outright, so a Message must be the sole owner of the pointer it takes from
// MakeReply or NewMonitorClaimProbe.
struct Released {
    void operator()(CQHDevPTL* msg) const { delete msg; }
};
using Message = std::unique_ptr<CQHDevPTL, Released>;

// Takes the length from Size(), so zero bytes in the header or body do not cut the copy short.
std::string Packed(CQHDevPTL& msg)
{
    XData* buffer = msg.Pack();
    return std::string(buffer->Data(), static_cast<std::size_t>(buffer->Size()));
}

std::vector<int> HeaderBytes(const std::string& packet)
{
    std::vector<int> bytes;
    // Going through unsigned char makes 0xFF compare as 255, where a signed char would give -1. A
    // packet shorter than the header yields fewer entries.
    for (std::size_t i = 0; i < 20 && i < packet.size(); ++i)
        bytes.push_back(static_cast<unsigned char>(packet[i]));
    return bytes;
}

std::string BodyText(const std::string& packet)
{
    // Reads up to the first NUL, so the terminator counted in a text body is not part of the
    // result. A binary body must be compared with substr instead.
    return packet.size() > 20 ? std::string(packet.c_str() + 20) : std::string();
}

TEST(NetIPMessage, id_only_message_packs_to_a_bare_header)
{
    CQHDevPTL msg(1006);
    msg.SetSessionID(0x01020304);
    msg.SetSequence(10008);
    msg.SetHeadByte12(7)->SetHeadByte13(1);
    const std::string packet = Packed(msg);
    ASSERT_EQ(packet.size(), 20u);
    // Numbers are stored low byte first: session 0x01020304 becomes 04 03 02 01, sequence 10008
    // (0x2718) becomes 18 27, and id 1006 (0x03EE) becomes EE 03. The last four bytes are the body
    // length, here 0.
    EXPECT_EQ(HeaderBytes(packet), (std::vector<int>{0xFF, 1, 0, 0, 0x04, 0x03, 0x02, 0x01, 0x18, 0x27,
                                                     0,    0, 7, 1, 0xEE, 0x03, 0,    0,    0,    0}));
}

TEST(NetIPMessage, constructor_forms_and_their_sequences)
{
    CQHDevPTL bare;
    EXPECT_EQ(bare.GetHead()->head, 0xFF);
    EXPECT_EQ(bare.GetHeadVersion(), 1);
    EXPECT_EQ(bare.GetMsgId(), 0);
    EXPECT_EQ(bare.GetSequence(), -1);
    CQHDevPTL idOnly(1020);
    // The id-only form starts with head 0, yet the packet in the test above begins with 0xFF, so
    // that byte is filled in after construction.
    EXPECT_EQ(idOnly.GetHead()->head, 0);
    EXPECT_EQ(idOnly.GetSequence(), -1);
    CQHDevPTL withText(1020, "{}");
    // Giving a body moves the starting sequence from -1 to 0.
    EXPECT_EQ(withText.GetSequence(), 0);
    EXPECT_EQ(withText.GetBodyLen(), 3) << "the NUL belongs to the body";
    // With an explicit length the zero byte in the middle is kept and no NUL is added, so the
    // length stays 3.
    CQHDevPTL withBytes(1522, "\x01\x00\x02", 3);
    EXPECT_EQ(withBytes.GetBodyLen(), 3);
    EXPECT_EQ(withBytes.GetSequence(), 0);

    JObject record;
    JIntObj channel(&record, "Channel");
    ASSERT_EQ(record.Parse("{ \"Channel\" : 3 }"), 0);
    CQHDevPTL withJson(1040, &record);
    ASSERT_NE(withJson.GetBody(), nullptr);
    EXPECT_EQ(XBASIC::CUlvJson(withJson.GetBody()).GetIntOfObjs("Channel", 0), 3);
}

// The header's session wins over the one in the body: 42 is 0x2a, written as eight hexadecimal
// digits in place of "0x1".
TEST(NetIPMessage, json_body_with_name_and_session_gets_the_header_session)
{
    CQHDevPTL msg(1042, "{ \"Name\" : \"NetWork.NetCommon\", \"SessionID\" : \"0x1\" }");
    msg.SetSessionID(42);
    const std::string packet = Packed(msg);
    const std::string body = BodyText(packet);
    XBASIC::CUlvJson json(body.c_str());
    EXPECT_STREQ(json.GetStrOfObjs("SessionID", "").c_str(), "0x0000002a");
    EXPECT_STREQ(json.GetStrOfObjs("Name", "").c_str(), "NetWork.NetCommon");
    EXPECT_NE(body.find('\n'), std::string::npos) << "printed in the indented form";
    EXPECT_EQ(packet.size(), 20 + body.size() + 1);
    EXPECT_EQ(packet.back(), '\0');
    EXPECT_EQ(msg.GetHead()->bodyLength, body.size() + 1) << "the NUL is counted";
}

// A body without its own Name is moved under the name given by SetName, followed by Name and
// SessionID members. The order is checked through the cJSON child list because lookups by path
// would not reveal it.
TEST(NetIPMessage, json_body_is_wrapped_under_the_command_name)
{
    CQHDevPTL msg(1040, "{ \"Language\" : \"English\" }");
    msg.SetName("General.Location");
    const std::string body = BodyText(Packed(msg));
    XBASIC::CUlvJson json(body.c_str());
    cJSON* root = json.GetJson(nullptr);
    ASSERT_NE(root, nullptr);
    cJSON* first = root->child;
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->string, "General.Location");
    // The slash separates levels, while the dot is part of the member name.
    EXPECT_STREQ(json.GetStrOfObjs("General.Location/Language", "").c_str(), "English");
    ASSERT_NE(first->next, nullptr);
    EXPECT_STREQ(first->next->string, "Name");
    EXPECT_STREQ(json.GetStrOfObjs("Name", "").c_str(), "General.Location");
    EXPECT_STREQ(json.GetStrOfObjs("SessionID", "").c_str(), "0x00000000");
}

TEST(NetIPMessage, bodies_that_are_not_json_pass_byte_for_byte)
{
    // Two of these contain the words Name and SessionID without being valid JSON, so finding the
    // words must not be enough to start a rewrite. SetName must not wrap them either.
    const std::vector<std::string> bodies = {
        std::string("QUJDREVGR0hJSktMTU5PUA==") + '\0',
        std::string("\x00\x01\"Name\"\x02\"SessionID\"\xff", 20),
        std::string("{ \"Name\" : \"x\", \"SessionID\" : broken"),
    };
    for (const std::string& body : bodies) {
        CQHDevPTL msg(1522, body.data(), static_cast<int>(body.size()));
        msg.SetName("OPSystemUpgrade");
        const std::string packet = Packed(msg);
        EXPECT_EQ(packet.substr(20), body);
    }
}

// The reply id is the request id plus one, 1504 to 1505. MakeReply fills the body itself, and its
// session text is the short "0x5", not the eight digits that Pack writes.
TEST(NetIPMessage, reply_keeps_sequence_and_session_and_names_the_request)
{
    CQHDevPTL request(1504, "{ \"Name\" : \"AlarmInfo\", \"SessionID\" : \"0x5\" }");
    request.SetSequence(10008);
    request.SetSessionID(0x5);
    Message reply(request.MakeReply(100));
    EXPECT_EQ(reply->GetMsgId(), 1505);
    EXPECT_EQ(reply->GetSequence(), 10008);
    EXPECT_EQ(reply->GetSessionID(), 5);
    XBASIC::CUlvJson json(reply->GetBody());
    EXPECT_STREQ(json.GetStrOfObjs("Name", "").c_str(), "AlarmInfo");
    EXPECT_EQ(json.GetIntOfObjs("Ret", 0), 100);
    EXPECT_STREQ(json.GetStrOfObjs("SessionID", "").c_str(), "0x5");

    // A request without a JSON name gets a reply with an empty body, so the result 100 does not
    // appear in it.
    CQHDevPTL binary(1504, "\x01\x02", 2);
    binary.SetSequence(10012);
    Message bare(binary.MakeReply(100));
    EXPECT_EQ(bare->GetMsgId(), 1505);
    EXPECT_EQ(bare->GetSequence(), 10012);
    EXPECT_EQ(bare->GetBodyLen(), 0);
}

TEST(NetIPMessage, reply_cannot_be_given_members_by_the_request_name)
{
    // Once parsed, the name itself contains quotes and commas. Copied into the reply without
    // escaping, it would end early and add the members Ret 100 and y; escaped, it stays a single
    // string and Ret remains -1.
    CQHDevPTL request(1504, "{ \"Name\" : \"x\\\", \\\"Ret\\\" : 100, \\\"y\\\" : \\\"\", \"SessionID\" : \"0x5\" }");
    Message reply(request.MakeReply(-1));
    XBASIC::CUlvJson json(reply->GetBody());
    EXPECT_EQ(json.GetIntOfObjs("Ret", 0), -1);
    EXPECT_STREQ(json.GetStrOfObjs("Name", "").c_str(), "x\", \"Ret\" : 100, \"y\" : \"");
    EXPECT_EQ(json.GetJson("y"), nullptr);
}

TEST(NetIPMessage, body_size_limit)
{
    // One byte over the limit, so both the refused and the accepted length lie within real data.
    const std::string big(CQHDevPTL::kMaxBody + 1, 'b');
    CQHDevPTL msg(1522);
    EXPECT_EQ(msg.SetBody(big.data(), CQHDevPTL::kMaxBody + 1), -1);
    EXPECT_EQ(msg.GetBodyLen(), 0) << "left unchanged";
    EXPECT_EQ(msg.SetBody(big.data(), CQHDevPTL::kMaxBody), 0);
    EXPECT_EQ(msg.GetBodyLen(), CQHDevPTL::kMaxBody);
    EXPECT_EQ(msg.SetBody(nullptr, 3), -1);
    EXPECT_EQ(msg.SetBodyText(nullptr), -1);
    EXPECT_EQ(msg.SetBodyJson(nullptr), -1);
    // The null calls were refused without dropping the full-size body set before them.
    EXPECT_EQ(msg.GetBodyLen(), CQHDevPTL::kMaxBody);
}

TEST(NetIPMessage, parse_data_copies_header_and_body)
{
    CQHDevPTL source(1021, "{ \"Name\" : \"SystemInfo\", \"SessionID\" : \"0x7\" }");
    source.SetSessionID(7);
    const std::string packet = Packed(source);
    CQHDevPTL msg;
    // 19 bytes is one short of a header.
    EXPECT_EQ(msg.ParseData(packet.data(), 19), -1);
    EXPECT_EQ(msg.ParseData(nullptr, 40), -1);
    ASSERT_EQ(msg.ParseData(packet.data(), static_cast<int>(packet.size())), 0);
    int length = 0;
    const char* bytes = msg.GetString(&length);
    EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(length)), packet);
    // The packet carries id 1021, but ParseData only stores the bytes for GetString and does not
    // decode them into the message's fields.
    EXPECT_EQ(msg.GetMsgId(), 0) << "the header record keeps its values";
}

TEST(NetIPMessage, parse_data_refuses_input_above_four_million_bytes_header_included)
{
    std::string packet(CQHDevPTL::kMaxBody + kNetIPHeadLen, 'p');
    packet[0] = '\xFF';
    struct Case {
        int n;
        int result;
        int bodyLength;
    };
    // The limit applies to the whole input, so a packet of kMaxBody bytes leaves kMaxBody - 20 for
    // the body. The rows share one message and must stay in this order: the refused ones expect
    // the body length left by the first.
    const Case cases[] = {
        {CQHDevPTL::kMaxBody, 0, CQHDevPTL::kMaxBody - kNetIPHeadLen},
        {CQHDevPTL::kMaxBody + 1, -1, CQHDevPTL::kMaxBody - kNetIPHeadLen},
        {CQHDevPTL::kMaxBody + kNetIPHeadLen, -1, CQHDevPTL::kMaxBody - kNetIPHeadLen},
    };
    CQHDevPTL msg;
    for (const Case& c : cases) {
        EXPECT_EQ(msg.ParseData(packet.data(), c.n), c.result) << c.n;
        EXPECT_EQ(msg.GetBodyLen(), c.bodyLength) << c.n << ": a refused input leaves the message unchanged";
    }
}

TEST(NetIPMessage, encryption_probe_bytes)
{
    Message probe(NewMonitorClaimProbe());
    const std::string packet = Packed(*probe);
    const std::vector<int> head = HeaderBytes(packet);
    // Session 99999 is 0x0001869F, hence 9F 86 01 00, and the body repeats it as text. The
    // comparison stops before the sequence.
    EXPECT_EQ(std::vector<int>(head.begin(), head.begin() + 8),
              (std::vector<int>{0xFF, 1, 0, 0, 0x9F, 0x86, 0x01, 0x00}));
    EXPECT_EQ(head[12], 99);
    // The shift binds tighter than the OR: 0x85 | 0x05 << 8 is 0x0585, or 1413.
    EXPECT_EQ(head[14] | head[15] << 8, 1413);
    XBASIC::CUlvJson json(BodyText(packet).c_str());
    EXPECT_STREQ(json.GetStrOfObjs("SessionID", "").c_str(), "0x0001869f");
    EXPECT_STREQ(json.GetStrOfObjs("OPMonitor/Action", "").c_str(), "Claim");
    EXPECT_STREQ(json.GetStrOfObjs("OPMonitor/Parameter/CombinMode", "").c_str(), "CONNECT_ALL");
}

}  // namespace
