// The network change without login, without the network: the settings text as the device reads it,
// and which datagrams count as the answer of the device asked.
#include "device/ModifyDevNetCommon.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cjson/cJSON.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ULVR_LIB::ENetCommonAnswer;

// Every other member stays zero from the braces. An empty text leaves that MAC unset, which the
// last check of the file relies on.
ULVR_DevNetCommonParam Asked(const char* mac, const char* dvrMac = "")
{
    ULVR_DevNetCommonParam p{};
    std::snprintf(p.szMAC, sizeof p.szMAC, "%s", mac);
    std::snprintf(p.szDvrMac, sizeof p.szDvrMac, "%s", dvrMac);
    return p;
}

// Four different bytes, so a reader that took them in the wrong order would get 0x04030201 and
// turn the accepted cases into Other.
constexpr std::uint32_t kSequence = 0x01020304;

// Builds a 20-byte header followed by the body and a NUL. The numbers go in low byte first: the
// sequence at offset 8, the id at 14, the body length at 16. Id 1533 (0x05FD) becomes the bytes FD
// 05.
std::string Datagram(int id, const std::string& body, int announced = -1, std::uint32_t sequence = kSequence)
{
    std::string d(20, '\0');
    d[0] = static_cast<char>(0xFF);
    for (int i = 0; i < 4; ++i)
        d[8 + i] = static_cast<char>((sequence >> (8 * i)) & 0xFF);
    d[14] = static_cast<char>(id & 0xFF);
    d[15] = static_cast<char>(id >> 8);
    // By default the length counts the closing NUL as well. A value of 0 or more goes in
    // unchecked, so a case can announce a length that differs from what is sent.
    const unsigned length = announced >= 0 ? static_cast<unsigned>(announced) : static_cast<unsigned>(body.size() + 1);
    for (int i = 0; i < 4; ++i)
        d[16 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return d + body + '\0';
}

TEST(ModifyDevNetCommon, settings_text_lists_the_members_in_the_device_s_order_with_addresses_in_hex)
{
    ULVR_DevNetCommonParam p{};
    std::memset(p.szHostName, 'h', sizeof p.szHostName);  // no NUL: cut at the field's end
    // inet_addr keeps network order, so on a little-endian host the bytes C0 A8 01 0A read as the
    // number 0x0A01A8C0, which is the text expected below.
    p.uHostIP = inet_addr("192.168.1.10");
    p.uSubmask = 0xFFFFFF00u;
    p.nTCPPort = 34567;
    p.nTCPMaxConn = 7;
    // A 2 rather than a 1 shows that the member is written as JSON true and not as its number.
    p.bUseHSDownLoad = 2;
    std::snprintf(p.szMAC, sizeof p.szMAC, "00:12:2c:00:00:01");
    std::snprintf(p.szPassword, sizeof p.szPassword, "pw");
    p.nEncryptType = 1;
    const std::string text = ULVR_LIB::NetCommonRequestText(p);
    cJSON* root = cJSON_Parse(text.c_str());
    ASSERT_NE(root, nullptr) << text;
    std::vector<std::string> keys;
    // cJSON links the members in the order of the text, so this walk sees the order, which a
    // lookup by name would hide.
    for (cJSON* item = root->child; item != nullptr; item = item->next)
        keys.emplace_back(item->string);
    const std::vector<std::string> order{"HostName",      "HostIP",  "Submask", "GateWay",  "HttpPort", "TCPPort",
                                         "TCPMaxConn",    "SSLPort", "UDPPort", "MonMode",  "MaxBps",   "TransferPlan",
                                         "UseHSDownLoad", "MAC",     "DvrMac",  "Username", "Password", "EncryptType"};
    EXPECT_EQ(keys, order);
    EXPECT_EQ(std::string(cJSON_GetObjectItem(root, "HostName")->valuestring), std::string(64, 'h'));
    EXPECT_STREQ(cJSON_GetObjectItem(root, "HostIP")->valuestring, "0x0A01A8C0");
    EXPECT_STREQ(cJSON_GetObjectItem(root, "Submask")->valuestring, "0xFFFFFF00");
    // A member that was never set is still listed, with its zero padded to eight digits.
    EXPECT_STREQ(cJSON_GetObjectItem(root, "GateWay")->valuestring, "0x00000000");
    EXPECT_EQ(cJSON_GetObjectItem(root, "TCPPort")->valueint, 34567);
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(root, "UseHSDownLoad")));
    EXPECT_STREQ(cJSON_GetObjectItem(root, "Password")->valuestring, "pw");
    EXPECT_EQ(cJSON_GetObjectItem(root, "EncryptType")->valueint, 1);
    // JSON escapes line breaks inside strings, so a raw one can only come from the formatting
    // between members.
    EXPECT_NE(text.find('\n'), std::string::npos) << "the formatted form";
    cJSON_Delete(root);
}

TEST(ModifyDevNetCommon, only_the_answer_of_the_device_asked_counts)
{
    // Capitals and dashes here against small letters, colons or no separators in the cases: the
    // comparison has to look at the hex digits alone.
    const ULVR_DevNetCommonParam asked = Asked("00:12:2C:00:00:01", "00-12-2c-00-00-02");
    // An announced length of 5 cuts the body to {"Ret, which no longer parses, while 100000 is
    // limited to the bytes that came. Sequence 0 passes as not echoed, but any other wrong number
    // makes the datagram Other.
    const struct {
        const char* name;
        std::string datagram;
        ENetCommonAnswer kind;
        int ret;
    } cases[] = {
        {"accepted", Datagram(1533, R"({"Ret": 100, "MAC": "00:12:2c:00:00:01"})"), ENetCommonAnswer::Answer, 100},
        {"refused", Datagram(1533, R"({"Ret": 203, "MAC": "00122c000001"})"), ENetCommonAnswer::Answer, 203},
        {"named by DvrMac", Datagram(1533, R"({"Ret": 100, "MAC": "00:12:2c:00:00:02"})"), ENetCommonAnswer::Answer,
         100},
        {"no Ret", Datagram(1533, R"({"MAC": "00:12:2c:00:00:01"})"), ENetCommonAnswer::Answer, 0},
        {"another device", Datagram(1533, R"({"Ret": 100, "MAC": "00:12:2c:00:00:03"})"), ENetCommonAnswer::Other, 0},
        {"no MAC", Datagram(1533, R"({"Ret": 100})"), ENetCommonAnswer::Other, 0},
        {"MAC not a text", Datagram(1533, R"({"Ret": 100, "MAC": 5})"), ENetCommonAnswer::Other, 0},
        {"our own request", Datagram(1532, R"({"Ret": 100, "MAC": "00:12:2c:00:00:01"})"), ENetCommonAnswer::Other, 0},
        {"a search answer", Datagram(1531, R"({"Ret": 100, "MAC": "00:12:2c:00:00:01"})"), ENetCommonAnswer::Other, 0},
        {"not NETIP", std::string("\x01") + Datagram(1533, "{}").substr(1), ENetCommonAnswer::Other, 0},
        {"shorter than a header", std::string("\xFF\0\0", 3), ENetCommonAnswer::Other, 0},
        {"no JSON", Datagram(1533, "get lost"), ENetCommonAnswer::Unreadable, 0},
        {"body announced longer than sent", Datagram(1533, R"({"Ret": 100, "MAC": "00:12:2c:00:00:01"})", 100000),
         ENetCommonAnswer::Answer, 100},
        {"echoes no sequence number", Datagram(1533, R"({"Ret": 100, "MAC": "00:12:2c:00:00:01"})", -1, 0),
         ENetCommonAnswer::Answer, 100},
        {"answers an earlier request", Datagram(1533, R"({"Ret": 100, "MAC": "00:12:2c:00:00:01"})", -1, kSequence - 1),
         ENetCommonAnswer::Other, 0},
        {"body announced shorter than sent", Datagram(1533, R"({"Ret": 100, "MAC": "00:12:2c:00:00:01"})", 5),
         ENetCommonAnswer::Unreadable, 0},
    };
    for (const auto& c : cases) {
        // Starts at -1 so that an expected 0 proves the call sets the result even when it rejects
        // the datagram.
        int ret = -1;
        EXPECT_EQ(ULVR_LIB::ReadNetCommonAnswer(c.datagram.data(), static_cast<int>(c.datagram.size()), asked,
                                                kSequence, ret),
                  c.kind)
            << c.name;
        EXPECT_EQ(ret, c.ret) << c.name;
    }
    int ret = -1;
    const std::string accepted = Datagram(1533, R"({"Ret": 100, "MAC": "00:12:2c:00:00:01"})");
    // The same datagram is accepted in the first case, so only the empty MACs of the record make
    // the difference here.
    EXPECT_EQ(ULVR_LIB::ReadNetCommonAnswer(accepted.data(), static_cast<int>(accepted.size()), Asked("", ""),
                                            kSequence, ret),
              ENetCommonAnswer::Other)
        << "a record that names no device hears no answer";
}

}  // namespace
