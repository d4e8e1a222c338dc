// The login in each of its modes and the payload cipher, against a simulated device (tools/devsim)
// over loopback: devsim reads every form with its own code and records what it decrypted.
#include "DevsimPeer.h"
#include "NetIPTestOwner.h"
#include "SettingScope.h"
#include "device/ProtocolNetIP.h"
#include "device/SDKAttr.h"
#include "json/UlvJson.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace ULVR_LIB;
using sdktest::SettingScope;

// Session::Login's result when the device's answer to the probe calls for no login.
constexpr int kNoLoginSent = 1;

// One connection to the device with the SDK's parser on it.
class Session {
public:
    explicit Session(DevsimPeer& peer) : m_peer(peer) { }

    bool Connect() { return m_link.Connect(m_peer.Address(), m_peer.Port()); }
    CProtocolNetIP& Parser() { return m_parser; }
    NetIPTestOwner& Owner() { return m_owner; }

    // Sends a packet (taking over its XData) and waits until the device has answered with one message.
    const NetIPTestOwner::Received* Exchange(XData* packet)
    {
        if (!packet)
            return nullptr;
        packet->AddRef();
        const bool sent = m_link.Send(packet->Data(), packet->Size());
        packet->Release();
        const std::size_t before = m_owner.received.size();
        while (sent && m_owner.received.size() == before) {
            // Every exchange expects an answer, so the wait only guards a hang: a device making a
            // 2048-bit key in a sanitizer build on a busy machine takes many seconds.
            const std::string bytes = m_link.Receive(60000);
            if (bytes.empty())
                return nullptr;
            m_parser.InputData(bytes.data(), static_cast<int>(bytes.size()));
        }
        return sent ? &m_owner.received.back() : nullptr;
    }

    // Probe, login in the form the device's answer asks for, login reply. The login's result; when
    // no login went out *error, or kNoLoginSent when there is no error (-1: the device did not answer).
    int Login(const char* password, int* error)
    {
        *error = 0;
        std::unique_ptr<CQHDevPTL> probe(NewMonitorClaimProbe());
        XData* packed = probe->Pack();
        packed->AddRef();
        const int encrypted = m_parser.EncryptPacket(packed);
        const NetIPTestOwner::Received* answer = encrypted == 0 ? Exchange(packed) : nullptr;
        packed->Release();
        if (!answer)
            return -1;
        XData* login =
            m_parser.BuildProbeReplyLogin(answer->msg, answer->result, answer->replyKey, "admin", password, error);
        if (!login)
            return *error != 0 ? *error : kNoLoginSent;
        const NetIPTestOwner::Received* reply = Exchange(login);
        if (!reply || reply->msgId != 1001)
            return -1;
        if (reply->result == 0)
            m_parser.SetSessionID(reply->sessionId);
        return reply->result;
    }

    // A request sent as the device object sends it: built, then under the payload cipher.
    const NetIPTestOwner::Received* Request(int msgId, const char* body)
    {
        int sequence = -1;
        int length = static_cast<int>(std::strlen(body)) + 1;
        XData* packet = m_parser.BuildPacket(msgId, m_parser.GetSessionID(), body, length, 1, sequence, 0, 0, 0, 0);
        packet->AddRef();
        const NetIPTestOwner::Received* reply = m_parser.EncryptPacket(packet) == 0 ? Exchange(packet) : nullptr;
        packet->Release();
        return reply;
    }

private:
    DevsimPeer& m_peer;
    NetIPLink m_link;
    NetIPTestOwner m_owner;
    CProtocolNetIP m_parser{&m_owner, 4000000};
};

// The device's record, read by path.
struct Record {
    explicit Record(DevsimPeer& peer) : json(peer.Record().c_str()) { }
    // 1 true, 0 false, -1 absent.
    int Bool(const std::string& path) { return json.GetIntOfObjs(("record/" + path).c_str(), -1); }
    int Int(const std::string& path) { return json.GetIntOfObjs(("record/" + path).c_str(), -1); }
    std::string Str(const std::string& path) { return json.GetStrOfObjs(("record/" + path).c_str(), "").c_str(); }
    // The index of the last recorded message with this id, -1 when none.
    int LastMessage(int msgId)
    {
        cJSON* messages = json.GetJson("record/messages");
        int found = -1;
        for (int i = 0; i < XBASIC::CUlvJson::GetArraySize(messages); ++i)
            if (XBASIC::CUlvJson::GetValueToInt(XBASIC::CUlvJson::GetArrayItem(messages, i), "id", 0) == msgId)
                found = i;
        return found;
    }
    XBASIC::CUlvJson json;
};

TEST(NetIPLoginWithDevsim, every_mode_logs_in_and_the_payload_cipher_works_both_ways)
{
    struct Case {
        const char* name;
        const char* encryption;
        bool whole;
        bool rsa;
        bool sessionKey;
    };
    const Case cases[] = {
        {"claim not supported: plain login", R"({"answer": "none"})", false, false, false},
        {"clear offer of RSA and AES", R"({"answer": "clear"})", false, true, true},
        {"offer under the fixed key", R"({"answer": "fixed_key"})", true, true, true},
        {"RSA without payload encryption", R"({"answer": "clear", "aes": false})", false, true, false},
        {"RSA and MD5 offered: plain login", R"({"answer": "clear", "md5": true})", false, false, false},
        {"fixed key, MD5 only: plain login", R"({"answer": "fixed_key", "rsa": false, "md5": true})", false, false,
         false},
        {"all three types, 2048-bit key", R"({"answer": "clear", "md5": true, "none": true, "key_bits": 2048})", false,
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DevsimPeer peer;
        ASSERT_TRUE(peer.Start(std::string(R"("encryption": )") + c.encryption)) << peer.Error();
        Session session(peer);
        ASSERT_TRUE(session.Connect());
        int error = 0;
        ASSERT_EQ(session.Login("secret", &error), 0) << peer.Record();
        EXPECT_NE(session.Parser().GetSessionID(), 0);

        const NetIPTestOwner::Received* info =
            session.Request(1020, R"({ "Name" : "SystemInfo", "SessionID" : "0x0" })");
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->msgId, 1021);
        EXPECT_EQ(info->result, 0);
        const std::string serial = XBASIC::CUlvJson(info->body.c_str()).GetStrOfObjs("SystemInfo/SerialNo", "").c_str();
        EXPECT_EQ(serial.substr(0, 3), "SIM") << "the answer decrypted";
        int sequence = -1;
        XData* keepAlive = session.Parser().BuildKeepAlive(sequence);
        keepAlive->AddRef();
        session.Parser().EncryptPacket(keepAlive);
        ASSERT_NE(session.Exchange(keepAlive), nullptr);
        keepAlive->Release();

        Record record(peer);
        EXPECT_EQ(record.Int("logins[0]/ret"), 100);
        EXPECT_EQ(record.Bool("logins[0]/form_ok"), 1);
        EXPECT_EQ(record.Bool("logins[0]/whole_encrypted"), c.whole);
        EXPECT_EQ(record.Bool("logins[0]/rsa"), c.rsa);
        EXPECT_EQ(record.Bool("logins[0]/session_key"), c.sessionKey);
        EXPECT_EQ(record.Str("logins[0]/user"), "admin");
        const int request = record.LastMessage(1020);
        ASSERT_GE(request, 0);
        const std::string entry = "messages[" + std::to_string(request) + "]";
        EXPECT_EQ(record.Str(entry + "/body/Name"), "SystemInfo") << "devsim read the request";
        EXPECT_EQ(record.Bool(entry + "/encrypted"), c.sessionKey ? 1 : -1);
        const int keep = record.LastMessage(1006);
        ASSERT_GE(keep, 0);
        EXPECT_EQ(record.Bool("messages[" + std::to_string(keep) + "]/encrypted"), -1) << "1006 stays in clear";
        EXPECT_EQ(record.Str("messages[" + std::to_string(keep) + "]/body/Name"), "KeepAlive");
    }
}

TEST(NetIPLoginWithDevsim, wrong_password_under_rsa_is_refused_by_the_device)
{
    DevsimPeer peer;
    ASSERT_TRUE(peer.Start(R"("encryption": {"answer": "clear"})")) << peer.Error();
    Session session(peer);
    ASSERT_TRUE(session.Connect());
    int error = 0;
    EXPECT_EQ(session.Login("wrong", &error), -70203);
    Record record(peer);
    EXPECT_EQ(record.Int("logins[0]/ret"), 203);
    EXPECT_EQ(record.Bool("logins[0]/form_ok"), 1) << "the form was right, the password was not";
}

TEST(NetIPLoginWithDevsim, required_encryption_refuses_a_device_that_offers_no_rsa)
{
    SettingScope require(SDK_ATTR_REQUIRE_ENCRYPTED_LOGIN, 1);
    for (const char* offer : {R"({"answer": "clear", "rsa": false, "md5": true})", R"({"answer": "none"})"}) {
        SCOPED_TRACE(offer);
        DevsimPeer peer;
        ASSERT_TRUE(peer.Start(std::string(R"("encryption": )") + offer)) << peer.Error();
        Session session(peer);
        ASSERT_TRUE(session.Connect());
        int error = 0;
        EXPECT_EQ(session.Login("secret", &error), NETIP_ERR_LOGIN_DOWNGRADE);
        Record record(peer);
        EXPECT_EQ(record.LastMessage(1000), -1) << "no login went out";
        EXPECT_EQ(record.LastMessage(1413), 0);
    }
}

// A device that offers a key too large or with a costly exponent gets no login: before, each such
// key cost tens of milliseconds per encryption, two or three per login.
TEST(NetIPLoginWithDevsim, key_too_large_or_with_a_large_exponent_is_refused_before_any_login)
{
    const std::string modulus4096(1024, 'F');
    struct Case {
        const char* name;
        std::string publicKey;
    };
    const Case cases[] = {
        {"4096-bit modulus, exponent of 4000 bits", modulus4096 + "," + std::string(1000, 'F')},
        {"exponent 65539", std::string(256, 'F') + ",10003"},
        {"exponent 1", std::string(256, 'F') + ",1"},
        {"modulus of 4100 bits", std::string(1025, 'F') + ",10001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DevsimPeer peer;
        ASSERT_TRUE(peer.Start(R"("encryption": {"answer": "clear", "public_key": ")" + c.publicKey + R"("})"))
            << peer.Error();
        Session session(peer);
        ASSERT_TRUE(session.Connect());
        int error = 0;
        EXPECT_EQ(session.Login("secret", &error), NETIP_ERR_LOGIN_KEY_REFUSED);
        Record record(peer);
        EXPECT_EQ(record.LastMessage(1413), 0);
        EXPECT_EQ(record.LastMessage(1000), -1) << "no login went out";
    }
}

TEST(NetIPLoginWithDevsim, new_connection_starts_without_the_old_session_key)
{
    DevsimPeer peer;
    ASSERT_TRUE(peer.Start(R"("encryption": {"answer": "clear"})")) << peer.Error();
    Session first(peer);
    ASSERT_TRUE(first.Connect());
    int error = 0;
    ASSERT_EQ(first.Login("secret", &error), 0);
    ASSERT_NE(first.Parser().GetDataEncDec(), nullptr);

    // The device restarted: a new connection knows no key. A probe under the old key is not
    // understood (what happened before the cipher was dropped on reconnect).
    {
        Session kept(peer);
        ASSERT_TRUE(kept.Connect());
        kept.Parser().SetDataEncDec(first.Parser().GetDataEncDec());
        EXPECT_EQ(kept.Login("secret", &error), kNoLoginSent);
    }
    Session fresh(peer);
    ASSERT_TRUE(fresh.Connect());
    fresh.Parser().SetDataEncDec(first.Parser().GetDataEncDec());
    fresh.Parser().SetSessionID(first.Parser().GetSessionID());
    fresh.Parser().ResetSession();
    EXPECT_EQ(fresh.Login("secret", &error), 0);
    Record record(peer);
    EXPECT_EQ(record.Str("probes[0]/answer"), "clear");
    EXPECT_EQ(record.Str("probes[1]/answer"), "refused");
    EXPECT_EQ(record.Str("probes[2]/answer"), "clear");
}

}  // namespace
