/*
 * Tests the packet framer and the login builders of CProtocolNetIP in both directions. On the way
 * in, packets written by Wire are fed to a parser as raw bytes, and a NetIPTestOwner records the
 * messages and errors that come out. On the way out, a built packet is turned into a string by
 * Bytes and split again into its 20-byte header and its body, which are compared with expected
 * values. A parser carries state from call to call (the partly read unit, the sequence counter,
 * the session number and the cipher), so table tests that feed it bytes or negotiate a login make
 * a new one per row. The login password prefix lives outside the parser and has to be cleared
 * after use.
 */
#include "device/ProtocolNetIP.h"

#include "NetIPTestOwner.h"
#include "RsaTestKey.h"
#include "SettingScope.h"
#include "device/LoginKey.h"
#include "device/PasswordHash.h"
#include "device/SDKAttr.h"
#include "json/UlvJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ULVR_LIB;
using sdktest::SettingScope;

// The limit counts the header too: a declared body of 3999980 makes a unit of exactly 4000000 and
// is accepted, 3999981 is refused.
constexpr int kDeviceMax = 4000000;

// A packet written field by field, independent of the builders under test.
// declared < 0: the body's own length.
std::string Wire(int msgId, const std::string& body, std::uint32_t sequence = 10004, std::uint32_t session = 0,
                 long long declared = -1)
{
    // Using the struct's memory as the packet's first bytes works only while SNetIPHead has no
    // padding and the host stores integers in the order of the wire; keep_alive_bytes checks that
    // order on raw bytes.
    SNetIPHead head;
    head.sequence = sequence;
    head.sessionId = session;
    head.msgId = static_cast<std::uint16_t>(msgId);
    // The 64-bit parameter lets a test declare 0xFFFFFFFF: it arrives as 4294967295 and is used,
    // whereas in a 32-bit int it would be -1 and mean the body's own length.
    head.bodyLength = static_cast<std::uint32_t>(declared < 0 ? static_cast<long long>(body.size()) : declared);
    return std::string(reinterpret_cast<const char*>(&head), sizeof head) + body;
}

std::string Json(const std::string& text)
{
    // Appends a real zero character that size() counts, since JSON bodies travel with their
    // terminator and the header's length includes it.
    return text + '\0';
}

// A built packet as bytes (the XData is released).
std::string Bytes(XData* packet)
{
    // A builder that refuses returns null, which becomes an empty string here, so a test can ask
    // empty() instead of handling the pointer.
    if (!packet)
        return std::string();
    // The reference taken here is the one that Release gives back. The bytes are copied in
    // between, because the packet must not be touched after Release.
    packet->AddRef();
    std::string bytes(packet->Data(), static_cast<std::size_t>(packet->Size()));
    packet->Release();
    return bytes;
}

SNetIPHead HeadOf(const std::string& packet)
{
    // Only a pointer is passed, no length, so the string must hold at least the 20 header bytes;
    // the empty result of a refused build must not come here.
    return ReadNetIPHead(packet.data());
}

std::string BodyOf(const std::string& packet)
{
    // Built from a C string, so the body ends at its first zero and the terminator is dropped.
    // That suits JSON and Base64 text; a binary body has to be taken with substr(20) instead.
    return std::string(packet.c_str() + kNetIPHeadLen);
}

// Hands the bytes over as one read and returns the parser's answer, which is 0 both for a complete
// message and for one still waiting for more bytes.
int Feed(CProtocolNetIP& parser, const std::string& bytes)
{
    return parser.InputData(bytes.data(), static_cast<int>(bytes.size()));
}

// Sets the login prefix for one block. The destructor also runs when an ASSERT leaves the test
// early, so later tests do not inherit the prefix. It clears the setting rather than restoring an
// earlier one, so an inner scope would also end the prefix of an outer one.
struct PrefixScope {
    PrefixScope(const char* prefix, int mode) { SetLoginPwdPrefix(prefix, mode); }
    ~PrefixScope() { SetLoginPwdPrefix(nullptr, 0); }
};

// A header is 20 bytes. With 19 of them the parser must keep what it has without reporting
// anything; the twentieth completes a message whose declared body is 0, handed over with a null
// body pointer.
TEST(NetIPFraming, short_input_waits_and_a_bare_header_is_a_message)
{
    NetIPTestOwner owner;
    CProtocolNetIP parser(&owner, kDeviceMax);
    const std::string bare = Wire(1007, "");
    EXPECT_EQ(parser.InputData(bare.data(), 19), 0);
    EXPECT_TRUE(owner.received.empty());
    EXPECT_EQ(parser.InputData(bare.data() + 19, 1), 0);
    ASSERT_EQ(owner.received.size(), 1u);
    EXPECT_EQ(owner.received[0].msgId, 1007);
    EXPECT_TRUE(owner.received[0].nullBody);
    EXPECT_EQ(owner.received[0].result, 0);
}

// Cuts one stream of three packets at each position, including 0 and the full length, where one of
// the two reads is empty and must still return 0. The same three messages have to come out
// wherever the cut falls: inside a header, inside a body or between two packets.
TEST(NetIPFraming, stream_split_at_every_byte_and_several_packets_in_one_read)
{
    const std::string stream = Wire(1001, Json(R"({ "Name" : "", "Ret" : 100, "SessionID" : "0x0000000b" })")) +
        Wire(1021, Json(R"({ "Name" : "SystemInfo", "Ret" : 100, "SystemInfo" : { "SerialNo" : "X" } })"), 10008) +
        Wire(1523, std::string("\x00\x01\x02", 3), 10012);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        NetIPTestOwner owner;
        CProtocolNetIP parser(&owner, kDeviceMax);
        ASSERT_EQ(Feed(parser, stream.substr(0, cut)), 0);
        ASSERT_EQ(Feed(parser, stream.substr(cut)), 0);
        ASSERT_EQ(owner.received.size(), 3u) << cut;
        // Wire left the header's session at 0, so 11 can only come from the "0x0000000b" in the
        // JSON body.
        EXPECT_EQ(owner.received[0].sessionId, 11);
        EXPECT_EQ(owner.received[1].name, "SystemInfo");
        // The length 3 is spelled out because the body starts with a zero byte; without it the
        // expected string would be empty.
        EXPECT_EQ(owner.received[2].body, std::string("\x00\x01\x02", 3));
        EXPECT_TRUE(owner.errors.empty());
    }
}

// An oversize length fails with DP_TOO_LARGE even though the owner answers 0, while for garbage
// the owner's answer decides between 0 and DP_NO_UNIT_START. Each row reports one error.
TEST(NetIPFraming, oversize_and_garbage_headers)
{
    // answer is what the owner returns when an error is reported to it, result is what InputData
    // must then return, and error is the pair the owner must have recorded.
    struct Case {
        const char* name;
        std::string bytes;
        int answer;
        int result;
        std::pair<int, int> error;
    };
    // 18 characters of request text and 10 of filler make 28 bytes, more than a whole header, so
    // the parser has enough to judge and cannot simply wait.
    const std::string garbage = std::string("GET / HTTP/1.1\r\n\r\n") + std::string(10, 'x');
    // The first row declares 3999981 bytes, one too many once the header is added. The second
    // would turn into -1 as a signed int and slip under a signed comparison with the limit, so the
    // length must be checked unsigned or in a wider type.
    const std::vector<Case> cases = {
        {"one byte over the largest unit",
         Wire(1021, "", 10004, 0, kDeviceMax - 20 + 1),
         0,
         CDataParser::DP_TOO_LARGE,
         {-1, 20}},
        {"a length no int holds", Wire(1021, "", 10004, 0, 0xFFFFFFFFu), 0, CDataParser::DP_TOO_LARGE, {-1, 20}},
        {"garbage, owner lets the parser drop it", garbage, 0, 0, {-3, -1}},
        {"garbage, owner refuses", garbage, -1, CDataParser::DP_NO_UNIT_START, {-3, -1}},
    };
    for (const Case& c : cases) {
        NetIPTestOwner owner;
        owner.answer = c.answer;
        CProtocolNetIP parser(&owner, kDeviceMax);
        EXPECT_EQ(Feed(parser, c.bytes), c.result) << c.name;
        ASSERT_EQ(owner.errors.size(), 1u) << c.name;
        EXPECT_EQ(owner.errors[0], c.error) << c.name;
        // The same parser goes on. If any byte of the bad input stayed buffered, it would stand in
        // front of this header and the packet would not be recognised.
        const std::string good = Wire(1007, "");
        EXPECT_EQ(Feed(parser, good), 0) << c.name;
        EXPECT_EQ(owner.received.size(), 1u) << c.name << ": the next packet is read afresh";
    }
    NetIPTestOwner owner;
    CProtocolNetIP parser(&owner, kDeviceMax);
    // Only the header is sent, so 0 means that the parser accepts the length and waits for 3999980
    // body bytes.
    EXPECT_EQ(Feed(parser, Wire(1021, "", 10004, 0, kDeviceMax - 20)), 0) << "the largest unit itself is accepted";
    EXPECT_TRUE(owner.errors.empty());
}

// A peer that sends headers declaring the largest body and then (almost) nothing must not make
// the SDK hold the declared bodies: the buffer follows the bytes that arrived.
TEST(NetIPFraming, headers_declaring_large_bodies_hold_only_the_bytes_that_arrived)
{
    // With buffers reserved by the declared length, these parsers would hold about 200 MB for 22
    // received bytes each.
    constexpr int kParsers = 50;
    const std::string header = Wire(1412, "", 10004, 0, kDeviceMax - kNetIPHeadLen);
    std::vector<std::unique_ptr<NetIPTestOwner>> owners;
    std::vector<std::unique_ptr<CProtocolNetIP>> parsers;
    long long held = 0;
    for (int i = 0; i < kParsers; ++i) {
        owners.push_back(std::make_unique<NetIPTestOwner>());
        parsers.push_back(std::make_unique<CProtocolNetIP>(owners.back().get(), kDeviceMax));
        // The two single bytes are the start of the declared body. They stay in the first parser,
        // which is why the message checked at the end begins with "bb".
        ASSERT_EQ(Feed(*parsers.back(), header + "b"), 0);
        ASSERT_EQ(Feed(*parsers.back(), "b"), 0);
        held += parsers.back()->Capacity();
    }
    // The bound is 50 * 8192 = 409600 bytes, so a small fixed starting buffer per parser is
    // allowed.
    EXPECT_LE(held, kParsers * 8192LL) << "50 parsers fed one header and two bytes each";

    // The declared body, when it does come in pieces, is still handed over whole, and the buffer
    // never grows past the unit and its headroom.
    NetIPTestOwner& owner = *owners.front();
    CProtocolNetIP& parser = *parsers.front();
    // Two bytes less than declared, because the loop above has already delivered them.
    const std::string body = std::string(kDeviceMax - kNetIPHeadLen - 2, 'm');
    int largest = 0;
    for (std::size_t at = 0; at < body.size(); at += 65536) {
        ASSERT_EQ(Feed(parser, body.substr(at, 65536)), 0);
        largest = std::max(largest, parser.Capacity());
        // After the piece at 0, 65536 + 20 + 2 = 65558 bytes have arrived and the buffer may hold
        // 2 * 65558 + 4096 = 135212, which leaves room for growth by doubling. The last piece is
        // left out because it is shorter than 65536 and the sum would count bytes that never came.
        if (at + 65536 < body.size()) {
            EXPECT_LE(parser.Capacity(), 2 * static_cast<int>(at + 65536 + kNetIPHeadLen + 2) + 4096) << at;
        }
    }
    ASSERT_EQ(owner.received.size(), 1u);
    EXPECT_EQ(owner.received[0].body, "bb" + body);
    // Doubling alone would pass this bound once more than about 2 MB had arrived, so growth also
    // has to stop at the size of the unit plus headroom.
    EXPECT_LE(largest, kDeviceMax + 4096);
}

// The values agree with (sequence + 1) / 4 * 4 in 32-bit unsigned arithmetic: 10006 gives 10007 /
// 4 = 2501 and so 10004, 10007 gives 10008, and 0xFFFFFFFF wraps to 0. Since own sequences step by
// four, a reply numbered from one below to two above its request still finds it.
TEST(NetIPFraming, reply_keys_map_onto_the_sdk_sequences)
{
    const std::vector<std::pair<std::uint32_t, int>> cases = {
        {10003, 10004}, {10004, 10004}, {10005, 10004}, {10006, 10004}, {10007, 10008}, {0, 0}, {0xFFFFFFFFu, 0}};
    for (const auto& [sequence, key] : cases) {
        NetIPTestOwner owner;
        CProtocolNetIP parser(&owner, kDeviceMax);
        Feed(parser, Wire(1001, "", sequence));
        ASSERT_EQ(owner.received.size(), 1u);
        EXPECT_EQ(owner.received[0].replyKey, key) << sequence;
    }
}

// 100 means success and becomes 0. Other codes become -70000 minus their magnitude, so 203 and -5
// give -70203 and -70005. A body without Ret counts as success, a number in quotes is read like a
// plain one, and a value too large for the result ends at INT_MIN instead of wrapping round.
TEST(NetIPFraming, ret_becomes_the_sdk_result)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {R"({ "Ret" : 100 })", 0},
        {R"({ "Ret" : 0 })", -70000},
        {R"({ "Ret" : 203 })", -70203},
        {R"({ "Ret" : -5 })", -70005},
        {R"({ "Name" : "x" })", 0},
        {R"({ "Ret" : -1203457653 })", 0},
        {R"({ "Ret" : -2147483648 })", INT_MIN},
        {R"({ "Ret" : 99999999999 })", INT_MIN},
        {R"({ "Ret" : "603" })", -70603},
        {R"({ "Ret" : 100 )", 0},
    };
    for (const auto& [text, result] : cases) {
        NetIPTestOwner owner;
        CProtocolNetIP parser(&owner, kDeviceMax);
        Feed(parser, Wire(1041, Json(text)));
        ASSERT_EQ(owner.received.size(), 1u);
        EXPECT_EQ(owner.received[0].result, result) << text;
    }
    // The conversion needs no owner. For INT_MAX the sum would be -70000 - 2147483647 =
    // -2147553647, below the int range, so it has to be clamped before it overflows.
    CProtocolNetIP parser(nullptr, kDeviceMax);
    EXPECT_EQ(parser.RetToError(100), 0);
    EXPECT_EQ(parser.RetToError(INT_MAX), INT_MIN);
}

// The body would give the name "Looks" and the result -70203 if it were parsed. Neither may
// appear, so the message number must decide, not the look of the bytes.
TEST(NetIPFraming, media_bodies_are_never_read_as_json)
{
    for (const int id : {1412, 1422, 1426, 1432, 1433}) {
        NetIPTestOwner owner;
        CProtocolNetIP parser(&owner, kDeviceMax);
        Feed(parser, Wire(id, Json(R"({ "Name" : "Looks", "Ret" : 203 })")));
        ASSERT_EQ(owner.received.size(), 1u);
        EXPECT_EQ(owner.received[0].name, "") << id;
        EXPECT_EQ(owner.received[0].result, 0) << id;
    }
}

// The cipher that seals the first packet is the parser's own, so both sides use the same key. The
// read then holds a sealed body, a clear body whose number 1007 is on the exception list, and a
// clear body whose number 1043 is not.
TEST(NetIPFraming, encrypted_bodies_are_handed_over_decrypted)
{
    NetIPTestOwner owner;
    CProtocolNetIP parser(&owner, kDeviceMax);
    CDataEncDec* cipher = parser.SetEncDec(1, R"({ "NotEncryptMsgID" : [ 1007 ] })", 0, "abcdefghijklmnop");
    const std::string body = Json(R"({ "Name" : "SystemInfo", "Ret" : 100, "SessionID" : "0x2a" })");
    auto* packet = new XData();
    packet->AddRef();
    const std::string plain = Wire(1021, body);
    packet->SetData(plain.data(), static_cast<int>(plain.size()), 1);
    // Encrypts in place: from here on the packet holds the sealed bytes, so the clear text needed
    // for the comparison is kept in body.
    ASSERT_EQ(cipher->Encrypt(packet), 0);
    const std::string sealed(packet->Data(), static_cast<std::size_t>(packet->Size()));
    packet->Release();
    const std::string clear = Wire(1007, Json(R"({ "Name" : "KeepAlive", "Ret" : 100 })"));
    const std::string undecodable = Wire(1043, Json(R"({ "Name" : "Clear", "Ret" : 607 })"));
    Feed(parser, sealed + clear + undecodable);
    ASSERT_EQ(owner.received.size(), 3u);
    EXPECT_EQ(owner.Text(0), body.c_str());
    // The body is 61 bytes with its terminator: 61 / 16 + 1 = 4 blocks, or 64 bytes. By the same
    // formula a body of exactly 64 would take 80. The length is therefore longer than the text,
    // whose end is marked by its zero.
    EXPECT_EQ(owner.received[0].body.size(), (body.size() / 16 + 1) * 16)
        << "the decrypted length, zero padding included";
    EXPECT_EQ(owner.received[0].name, "SystemInfo");
    EXPECT_EQ(owner.received[0].sessionId, 0x2a);
    EXPECT_EQ(owner.received[1].name, "KeepAlive");
    EXPECT_EQ(owner.received[2].result, -70607) << "a body that does not decrypt is read as received";
}

TEST(NetIPBuilders, sequences_start_at_10004_and_restart_after_the_largest_int)
{
    CProtocolNetIP parser(nullptr, kDeviceMax);
    std::vector<int> numbers;
    for (int i = 0; i < 3; ++i) {
        // -1 asks the builder for a fresh number, which it writes back through the reference. A
        // variable that is used again still holds that number, so the next packet would repeat it.
        int sequence = -1;
        Bytes(parser.BuildKeepAlive(sequence));
        numbers.push_back(sequence);
    }
    EXPECT_EQ(numbers, (std::vector<int>{10004, 10008, 10012}));
    int given = 777;
    EXPECT_EQ(HeadOf(Bytes(parser.BuildKeepAlive(given))).sequence, 777u) << "a given number is used";
    int next = -1;
    Bytes(parser.BuildKeepAlive(next));
    EXPECT_EQ(next, 10016) << "and does not move the counter";
    parser.Reset();
    EXPECT_EQ(parser.NextSequence(), 10020) << "resetting the framer keeps the counter";
    // Derives from the parser to reach its counter, as no test could count that far. From INT_MAX
    // - 5 one step of four gives INT_MAX - 1; another would overflow a signed int, so the counter
    // starts over with 10000 itself and then goes on to 10004.
    struct NearTheEnd : CProtocolNetIP {
        NearTheEnd() : CProtocolNetIP(nullptr, kDeviceMax) { m_sequence = INT_MAX - 5; }
    } late;
    EXPECT_EQ(late.NextSequence(), INT_MAX - 1);
    EXPECT_EQ(late.NextSequence(), 10000);
    EXPECT_EQ(late.NextSequence(), 10004);
}

TEST(NetIPBuilders, keep_alive_bytes)
{
    CProtocolNetIP parser(nullptr, kDeviceMax);
    parser.SetSessionID(0x1A2B);
    int sequence = -1;
    const std::string packet = Bytes(parser.BuildKeepAlive(sequence));
    const SNetIPHead head = HeadOf(packet);
    // Compares the raw bytes instead of the struct field, which pins the byte order: 0x1A2B must
    // stand lowest byte first.
    EXPECT_EQ(std::string(packet.data() + 4, 4), std::string("\x2B\x1A\x00\x00", 4));
    EXPECT_EQ(head.msgId, 1006);
    EXPECT_EQ(head.byte12, 0);
    EXPECT_EQ(head.bodyLength, packet.size() - 20);
    EXPECT_EQ(packet.back(), '\0');
    XBASIC::CUlvJson json(BodyOf(packet).c_str());
    EXPECT_STREQ(json.GetStrOfObjs("Name", "").c_str(), "KeepAlive");
    // In the body the session is text: 0x and ten lower-case hexadecimal digits, padded with
    // zeros.
    EXPECT_STREQ(json.GetStrOfObjs("SessionID", "").c_str(), "0x0000001a2b");
}

// The arguments 1, 2, 3, 4 at the end land in byte12, byte13, reserved2 and reserved3, and four
// different values would show any mix-up. The session always goes into the header, but into the
// body only where that is JSON and not the login, message 1000.
TEST(NetIPBuilders, packet_builder_rewrites_the_session_of_json_bodies_only)
{
    CProtocolNetIP parser(nullptr, kDeviceMax);
    int sequence = 5;
    const std::string json = R"({"SessionID":"0xFFFF","Name":"OPTimeQuery"})";
    int length = static_cast<int>(json.size()) + 1;
    const std::string packet = Bytes(parser.BuildPacket(1452, 0xABCDEF, json.c_str(), length, 1, sequence, 1, 2, 3, 4));
    const SNetIPHead head = HeadOf(packet);
    EXPECT_EQ(head.reserved2, 3);
    EXPECT_EQ(head.reserved3, 4);
    EXPECT_EQ(head.byte12, 1);
    EXPECT_EQ(head.byte13, 2);
    EXPECT_EQ(head.sessionId, 0xABCDEFu);
    EXPECT_EQ(head.sequence, 5u);
    // length goes in as the size of the caller's text and comes back as the size of the body sent.
    // The two differ, as "0xFFFF" is replaced by the longer "0x0000abcdef".
    EXPECT_EQ(length, static_cast<int>(packet.size()) - 20);
    XBASIC::CUlvJson body(BodyOf(packet).c_str());
    EXPECT_STREQ(body.GetStrOfObjs("SessionID", "").c_str(), "0x0000abcdef");
    EXPECT_STREQ(body.GetJson(nullptr)->child->next->string, "SessionID") << "removed and appended again";

    // Has a zero in the middle and braces at the end, so a builder that stopped at the zero or
    // took any brace for JSON would change it.
    const std::string binary("\x01\x00{}", 4);
    int binaryLength = 4;
    EXPECT_EQ(Bytes(parser.BuildPacket(1522, 1, binary.data(), binaryLength, 0, sequence, 0, 1, 0, 0)).substr(20),
              binary);
    // A negative length counts as no body: the packet is the bare 20-byte header, although a data
    // pointer is given.
    int negative = -8;
    EXPECT_EQ(Bytes(parser.BuildPacket(1522, 1, binary.data(), negative, 0, sequence, 0, 0, 0, 0)).size(), 20u);
    const std::string login = R"({"UserName":"admin","SessionID":"keep"})";
    int loginLength = static_cast<int>(login.size()) + 1;
    XBASIC::CUlvJson loginBody(
        BodyOf(Bytes(parser.BuildPacket(1000, 9, login.c_str(), loginLength, 1, sequence, 0, 0, 0, 0))).c_str());
    EXPECT_STREQ(loginBody.GetStrOfObjs("SessionID", "").c_str(), "keep") << "the login keeps its members";
}

TEST(NetIPBuilders, plain_login_has_exactly_the_four_members)
{
    CProtocolNetIP parser(nullptr, kDeviceMax);
    int sequence = -1;
    // Starts at 1 so that the 0 checked below proves that the builder wrote it.
    int error = 1;
    const std::string packet = Bytes(parser.BuildLogin(sequence, "admin", "abc", nullptr, nullptr, 0, 0, &error));
    EXPECT_EQ(error, 0);
    const SNetIPHead head = HeadOf(packet);
    EXPECT_EQ(head.msgId, 1000);
    EXPECT_EQ(head.sessionId, 0u);
    EXPECT_EQ(head.byte12, 99) << "encrypted-login flag 1 by default";
    XBASIC::CUlvJson json(BodyOf(packet).c_str());
    std::vector<std::string> members;
    // Walks the member list in its stored order, so this fixes the order as well as the names, and
    // an added SessionID would fail it too.
    for (cJSON* m = json.GetJson(nullptr)->child; m; m = m->next)
        members.push_back(m->string);
    EXPECT_EQ(members, (std::vector<std::string>{"EncryptType", "LoginType", "UserName", "PassWord"}));
    EXPECT_STREQ(json.GetStrOfObjs("EncryptType", "").c_str(), "MD5");
    EXPECT_STREQ(json.GetStrOfObjs("LoginType", "").c_str(), "DVRIP-ULVR");
    EXPECT_STREQ(json.GetStrOfObjs("PassWord", "").c_str(), "LkM7s2Ht");

    // The login type is cut to 63 characters; a longer one is not an error.
    const std::string longType(100, 't');
    XBASIC::CUlvJson typed(
        BodyOf(Bytes(parser.BuildLogin(sequence, "admin", "abc", longType.c_str(), nullptr, 0, 0, &error))).c_str());
    EXPECT_EQ(typed.GetStrOfObjs("LoginType", "").length(), 63u);
}

// An encrypted value under a 1024-bit key is 128 bytes, or 256 hexadecimal characters. With a key,
// mode 0 puts the prefix in clear before them, mode 1 encrypts it together with the password hash,
// and mode 2 leaves it out. The user name is encrypted without a prefix in each mode.
TEST(NetIPBuilders, login_prefix_modes)
{
    RsaTestKey& key = RsaTestKey::OfBits(1024);
    CProtocolNetIP parser(nullptr, kDeviceMax);
    struct Case {
        int mode;
        std::string outside;  // what stands before the 256 hexadecimal characters
        std::string inside;  // what the encrypted text holds
    };
    const std::vector<Case> cases = {{0, "P", "LkM7s2Ht"}, {1, "", "PLkM7s2Ht"}, {2, "", "LkM7s2Ht"}};
    for (const Case& c : cases) {
        PrefixScope prefix("P", c.mode);
        int sequence = -1;
        int error = 0;
        XBASIC::CUlvJson json(
            BodyOf(Bytes(parser.BuildLogin(sequence, "admin", "abc", nullptr, key.PublicText().c_str(), 0, 0, &error)))
                .c_str());
        const std::string password = json.GetStrOfObjs("PassWord", "").c_str();
        ASSERT_EQ(password.size(), c.outside.size() + 256) << c.mode;
        EXPECT_EQ(password.substr(0, c.outside.size()), c.outside) << c.mode;
        EXPECT_EQ(key.DecryptHex(password.substr(c.outside.size())), c.inside) << c.mode;
        EXPECT_EQ(key.DecryptHex(json.GetStrOfObjs("UserName", "").c_str()), "admin");
        EXPECT_EQ(json.GetJson("CommunicateKey"), nullptr) << "no key exchange asked";
    }
    PrefixScope prefix("Q", 2);
    int sequence = -1;
    XBASIC::CUlvJson plain(
        BodyOf(Bytes(parser.BuildLogin(sequence, "admin", "abc", nullptr, nullptr, 0, 0, nullptr))).c_str());
    EXPECT_STREQ(plain.GetStrOfObjs("PassWord", "").c_str(), "QLkM7s2Ht") << "without a key the prefix always leads";
}

TEST(NetIPBuilders, key_exchange_sends_the_session_key_under_a_2048_bit_key)
{
    RsaTestKey& key = RsaTestKey::OfBits(2048);
    CProtocolNetIP parser(nullptr, kDeviceMax);
    // Kind 1 creates the AES cipher, which is what makes the cast valid. It has to be set before
    // BuildLogin, because its key is what the login carries.
    auto* cipher = static_cast<CDataEncDecAES*>(parser.SetEncDec(1, "", 0, nullptr));
    int sequence = -1;
    int error = 0;
    XBASIC::CUlvJson json(
        BodyOf(Bytes(parser.BuildLogin(sequence, "admin", "abc", nullptr, key.PublicText().c_str(), 0, 1, &error)))
            .c_str());
    ASSERT_EQ(error, 0);
    const std::string communicateKey = json.GetStrOfObjs("CommunicateKey", "").c_str();
    // 2048 bits are 256 bytes and so 512 characters; a buffer sized for a 1024-bit key would hold
    // only half.
    EXPECT_EQ(communicateKey.size(), 512u) << "sized from the key";
    EXPECT_EQ(key.DecryptHex(communicateKey), cipher->GetKey());
    EXPECT_EQ(key.DecryptHex(json.GetStrOfObjs("UserName", "").c_str()), "admin");
}

TEST(NetIPBuilders, login_that_cannot_be_encrypted_is_not_built)
{
    // Before, a failed RSA encryption still sent a login of zeros.
    RsaTestKey& key = RsaTestKey::OfBits(1024);
    CProtocolNetIP parser(nullptr, kDeviceMax);
    // A 1024-bit key takes at most 128 bytes, and less with padding, so 200 characters cannot fit.
    const std::string longUser(200, 'u');
    struct Case {
        const char* name;
        std::string user;
        std::string publicKey;
        int keyExchange;
    };
    const std::vector<Case> cases = {
        {"user name longer than the key allows", longUser, key.PublicText(), 0},
        {"key text without a comma", "admin", "C0FFEE", 0},
        {"key exchange without an AES cipher", "admin", key.PublicText(), 1},
    };
    // The third row depends on this parser never having been given a cipher, as there is then no
    // session key to send. Each failure gives both a null packet and the error code.
    for (const Case& c : cases) {
        int sequence = -1;
        int error = 0;
        EXPECT_EQ(
            parser.BuildLogin(sequence, c.user.c_str(), "abc", nullptr, c.publicKey.c_str(), 0, c.keyExchange, &error),
            nullptr)
            << c.name;
        EXPECT_EQ(error, NETIP_ERR_LOGIN_ENCRYPT) << c.name;
    }
}

TEST(NetIPBuilders, whole_login_travels_under_the_fixed_key)
{
    CProtocolNetIP parser(nullptr, kDeviceMax);
    int sequence = -1;
    int error = 0;
    const std::string packet = Bytes(parser.BuildLogin(sequence, "admin", "abc", nullptr, nullptr, 1, 0, &error));
    const SNetIPHead head = HeadOf(packet);
    EXPECT_EQ(head.byte12, 99);
    EXPECT_EQ(head.msgId, 1000);
    const std::string text = BodyOf(packet);
    // The packet builder rewrites the session in JSON bodies; Base64 text holds no brace and has
    // to pass unchanged, or it could not be decrypted.
    EXPECT_EQ(text.find('{'), std::string::npos) << "Base64 text, left as it is by the packet builder";
    XData opened;
    ASSERT_GT(AesDecryptFromBase64(text.c_str(), static_cast<int>(text.size()), kFixedLoginKey, &opened, 0), 0);
    XBASIC::CUlvJson json(opened.Data());
    EXPECT_STREQ(json.GetStrOfObjs("UserName", "").c_str(), "admin");
    EXPECT_STREQ(json.GetStrOfObjs("PassWord", "").c_str(), "LkM7s2Ht");
    EXPECT_EQ(json.GetJson("SessionID"), nullptr);
}

TEST(NetIPBuilders, downgrade_is_refused_only_when_the_setting_asks)
{
    CProtocolNetIP parser(nullptr, kDeviceMax);
    // The offer has RSA off and carries no public key, so only a login without RSA can answer it.
    const char* offer =
        R"({ "DataEncryptionType" : { "AES" : 1 }, "LoginEncryptionType" : { "MD5" : 1, "RSA" : 0, "NONE" : 0 } })";
    int error = 1;
    EXPECT_FALSE(Bytes(parser.NegotiateLogin(offer, 0, 10004, "admin", "abc", &error)).empty()) << "off by default";
    EXPECT_EQ(error, 0);
    // Stays in force to the end of the test, so the three builds below all run under it. Only the
    // last, with a public key, may succeed.
    SettingScope require(SDK_ATTR_REQUIRE_ENCRYPTED_LOGIN, 1);
    EXPECT_EQ(parser.NegotiateLogin(offer, 0, 10004, "admin", "abc", &error), nullptr);
    EXPECT_EQ(error, NETIP_ERR_LOGIN_DOWNGRADE);
    int sequence = -1;
    EXPECT_EQ(parser.BuildLogin(sequence, "admin", "abc", nullptr, nullptr, 1, 0, &error), nullptr)
        << "the fixed key is no protection of its own";
    EXPECT_FALSE(Bytes(parser.BuildLogin(sequence, "admin", "abc", nullptr,
                                         RsaTestKey::OfBits(1024).PublicText().c_str(), 0, 0, &error))
                     .empty());
}

TEST(NetIPBuilders, negotiation_picks_the_login_form)
{
    RsaTestKey& key = RsaTestKey::OfBits(1024);
    struct Case {
        const char* types;
        bool rsa;
    };
    // RSA counts when it is a number other than 0 or true, but not as the text "0x1". With
    // numbers, NONE at 1 wins over RSA at 1, while the row of three true values still gives RSA.
    const std::vector<Case> cases = {
        {R"("RSA" : 1, "MD5" : 0, "NONE" : 0)", true},      {R"("RSA" : true, "MD5" : true, "NONE" : true)", true},
        {R"("RSA" : "0x1", "MD5" : 1, "NONE" : 0)", false}, {R"("RSA" : 0, "MD5" : 1, "NONE" : 0)", false},
        {R"("RSA" : 1, "MD5" : 0, "NONE" : 1)", false},
    };
    for (const Case& c : cases) {
        // A new parser for each row, because the cipher set up by an RSA row would remain and
        // spoil the check that the other rows have none.
        CProtocolNetIP parser(nullptr, kDeviceMax);
        const std::string offer = std::string(R"({ "DataEncryptionType" : { "AES" : 1 }, "LoginEncryptionType" : { )") +
            c.types + R"( }, "PublicKey" : ")" + key.PublicText() + R"(", "NotEncryptMsgID" : [ 1006 ] })";
        int error = 0;
        const std::string packet = Bytes(parser.NegotiateLogin(offer.c_str(), 0, 10008, "admin", "abc", &error));
        ASSERT_FALSE(packet.empty()) << c.types;
        EXPECT_EQ(HeadOf(packet).sequence, 10008u) << "answers under the reply key";
        XBASIC::CUlvJson json(BodyOf(packet).c_str());
        EXPECT_EQ(json.GetJson("CommunicateKey") != nullptr, c.rsa) << c.types;
        EXPECT_EQ(parser.GetDataEncDec() != nullptr, c.rsa) << c.types << ": the cipher comes with the key exchange";
        EXPECT_EQ(json.GetStrOfObjs("PassWord", "").length(), c.rsa ? 256u : 8u) << c.types;
    }
}

// The session number of the reply tells how to read it: at 99999 the offer is in clear, at 1099999
// it is under the fixed key. A refused claim, -70103, still leads to a login, whereas an offer
// that does not decrypt or any other session leads to none.
TEST(NetIPBuilders, probe_reply_decides_the_login)
{
    CProtocolNetIP parser(nullptr, kDeviceMax);
    const std::string offer = R"({ "LoginEncryptionType" : { "MD5" : 1 }, "Ret" : 100 })";
    struct Case {
        const char* name;
        int session;
        std::string body;
        int result;
        bool login;
        bool plain;
    };
    OS::SZString sealed;
    ASSERT_EQ(AesEncryptToBase64(offer.c_str(), static_cast<int>(offer.size()) + 1, kFixedLoginKey, sealed), 1);
    const std::vector<Case> cases = {
        {"claim not supported", 99999, R"({ "Ret" : 103 })", -70103, true, true},
        {"offer in clear", 99999, offer, 0, true, true},
        {"offer under the fixed key", 1099999, sealed.c_str(), 0, true, true},
        {"fixed key offer that does not decrypt", 1099999, "!!!!", 0, false, false},
        {"any other session", 0, offer, -70101, false, false},
    };
    for (const Case& c : cases) {
        CQHDevPTL reply(1414, c.body.c_str());
        reply.SetSessionID(c.session);
        // Ends at 0 even where no login is built, so a caller has to look at the packet and not
        // only at the error.
        int error = 1;
        const std::string packet = Bytes(parser.BuildProbeReplyLogin(&reply, c.result, 10004, "admin", "abc", &error));
        EXPECT_EQ(error, 0) << c.name;
        EXPECT_EQ(!packet.empty(), c.login) << c.name;
        if (!packet.empty()) {
            EXPECT_STREQ(XBASIC::CUlvJson(BodyOf(packet).c_str()).GetStrOfObjs("PassWord", "").c_str(), "LkM7s2Ht");
        }
    }
}

TEST(NetIPBuilders, new_session_drops_the_old_cipher_and_session)
{
    // Before, the cipher survived a reconnect and the probe went out under the old key.
    CProtocolNetIP parser(nullptr, kDeviceMax);
    parser.SetEncDec(1, "", 0, nullptr);
    parser.SetSessionID(77);
    parser.ResetSession();
    EXPECT_EQ(parser.GetDataEncDec(), nullptr);
    EXPECT_EQ(parser.GetSessionID(), 0);
    std::unique_ptr<CQHDevPTL> probe(NewMonitorClaimProbe());
    XData* packet = probe->Pack();
    // Copied beforehand because EncryptPacket works on the packet itself. Without a cipher it must
    // report 0 and leave the bytes alone, so the probe of a new session goes out in clear.
    const std::string before(packet->Data(), static_cast<std::size_t>(packet->Size()));
    EXPECT_EQ(parser.EncryptPacket(packet), 0);
    EXPECT_EQ(std::string(packet->Data(), static_cast<std::size_t>(packet->Size())), before);
}

TEST(NetIPBuilders, cipher_is_shared_between_parsers)
{
    CProtocolNetIP device(nullptr, kDeviceMax);
    CProtocolNetIP channel(nullptr, kDeviceMax);
    // Without a cipher there is nothing to share and the answer is null, so callers must check it
    // before using or releasing it.
    EXPECT_EQ(device.GetEncDecShareMsg(), nullptr);
    device.SetEncDec(1, R"({ "NotEncryptMsgID" : [ 1412 ] })", 0, nullptr);
    XMSG* share = device.GetEncDecShareMsg();
    ASSERT_NE(share, nullptr);
    // The message passes the key on, so the test compares key texts. SetDataEncDec further down
    // passes the cipher itself, and there the pointers must be equal.
    channel.SetEncDecByMsg(share);
    share->Release();
    EXPECT_STREQ(static_cast<CDataEncDecAES*>(channel.GetDataEncDec())->GetKey(),
                 static_cast<CDataEncDecAES*>(device.GetDataEncDec())->GetKey());
    CProtocolNetIP third(nullptr, kDeviceMax);
    third.SetDataEncDec(device.GetDataEncDec());
    EXPECT_EQ(third.GetDataEncDec(), device.GetDataEncDec());
}

// Blanks, tabs and line ends around the braces are allowed, any other character is not. The bare
// "{}" counts as incomplete while "{ } " passes, so this test cannot be used to recognise an empty
// object.
TEST(NetIPText, complete_json_test)
{
    const std::vector<std::pair<const char*, bool>> cases = {{"{}", false},
                                                             {"{ } ", true},
                                                             {"\r\n{ \"a\" : 1 }\n", true},
                                                             {"x{ \"a\" : 1 }", false},
                                                             {"{ \"a\" : 1 }x", false},
                                                             {"   {  ", false},
                                                             {"\t{ }\t\r\n", true},
                                                             {nullptr, false}};
    for (const auto& [text, complete] : cases)
        EXPECT_EQ(IsCompleteJson(text), complete) << (text ? text : "null");
}

// Lengths 16 and 20 are accepted and 17 is not; capitals fail. The plain test lets a $ through,
// the Hex one does not. The Hex test refuses a g among 16 characters but takes g to z among 20, so
// its digit rule holds for the short form only.
TEST(NetIPText, serial_number_tests)
{
    const std::vector<std::pair<const char*, bool>> serials = {{"0123456789abcdef", true},
                                                               {"0123456789abcdefghij", true},
                                                               {"01234567$9abcdef", true},
                                                               {"0123456789abcdefg", false},
                                                               {"0123456789ABCDEF", false},
                                                               {"192.168.1.10", false},
                                                               {"", false}};
    for (const auto& [text, serial] : serials)
        EXPECT_EQ(IsDevSerialNumber(text), serial) << text;
    EXPECT_FALSE(IsDevSerialNumber(nullptr));
    const std::vector<std::pair<const char*, bool>> hex = {{"0123456789abcdef", true},
                                                           {"0123456789abcdeg", false},
                                                           {"0123456789abcdefghiz", true},
                                                           {"0123456789abcdef$hij", false},
                                                           {"0123456789ABCDEF", false}};
    for (const auto& [text, serial] : hex)
        EXPECT_EQ(IsDevSerialNumberHex(text), serial) << text;
}

}  // namespace
