// The XSIP digest login: a client and the server side talking through a real stream and the XSIP
// framer, with wrong passwords, replays, forged digests, expired nonces and changed settings.
#include "platform/sys/clock.h"
#include "base/MD5.h"
#include "proto/PalvinPtl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace NSXPTL;
using namespace PalvinPtl;

namespace {

// The buffer has room for 32 hexadecimal digits and the terminator.
std::string Md5Of(const char* text)
{
    char out[33] = {0};
    OS::MD5HexString(out, text, 0);
    return out;
}

// The account store behind the server: it knows alice alone and supplies the MD5 of her password
// rather than the password. verdict is what CheckUser returns for her, so a test can play an owner
// that vouches for the user itself; results collects the statuses reported through OnLoginResult.
class Accounts : public IPalvinPtlUser {
public:
    int verdict = 0;
    std::vector<int> results;
    int CheckUser(CXSIPProtocol*, const char* user, SZString& hash, SZString&, SZString&, SZString& retEx) override
    {
        if (std::string(user) != "alice") {
            return -1;
        }
        hash = Md5Of("secret").c_str();
        retEx = "welcome";
        return verdict;
    }
    int OnLoginResult(CXSIPProtocol*, int status) override
    {
        results.push_back(status);
        return 0;
    }
};

// One direction of a stream: packed text written to a socket, read back through the framer.
class Wire : public IXSIPPtlParser {
public:
    Wire() : m_parser(this, 8000000) { ::socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds); }
    ~Wire() override
    {
        ::close(m_fds[0]);
        ::close(m_fds[1]);
        // Releases the references taken in Keep. Pointers returned by Carry are therefore valid as
        // long as the Wire lives, and callers do not release them.
        for (CXSIPProtocol* m : m_got) {
            m->Release();
        }
    }

    // Sends the message (taking and dropping a reference) and returns what arrived.
    CXSIPProtocol* Carry(CXSIPProtocol* msg)
    {
        // A freshly made message has no owner yet, so this reference keeps it alive while its text
        // is written. It is released after the write, because the text may belong to the message.
        msg->AddRef();
        int length = 0;
        const char* text = msg->ToString(&length);
        // Writing and reading happen on the same thread, so a message has to fit the socket's
        // buffer; otherwise the write would wait for a reader that never comes.
        EXPECT_EQ(length, ::write(m_fds[0], text, static_cast<std::size_t>(length)));
        msg->Release();
        std::size_t before = m_got.size();
        char buffer[4096];
        // One read may bring only part of a message, so input goes on until the framer has called
        // back and Keep has added an entry. The read blocks, so a message the framer never
        // delivers would leave the test waiting here.
        while (m_got.size() == before) {
            long n = ::read(m_fds[1], buffer, sizeof(buffer));
            if (n <= 0) {
                return nullptr;
            }
            m_parser.InputData(buffer, static_cast<int>(n));
        }
        return m_got.back();
    }

    int OnXSIPError(CXSIPPtlParser*, int, int) override { return -1; }
    int OnXSIPPacket(CXSIPPtlParser*, CXSIPProtocol* msg) override { return Keep(msg); }
    int OnXSIPResponse(CXSIPPtlParser*, CXSIPProtocol* msg) override { return Keep(msg); }

private:
    int Keep(CXSIPProtocol* msg)
    {
        msg->AddRef();
        m_got.push_back(msg);
        return 0;
    }

    int m_fds[2];
    CXSIPPtlParser m_parser;
    std::vector<CXSIPProtocol*> m_got;
};

struct Login {
    CPalvinPtl client;
    CPalvinPtl server{"realm1"};
    Accounts accounts;
    Wire up;
    Wire down;
    // Borrowed from up, which holds the reference; kept so that a test can send the same message
    // again.
    CXSIPProtocol* secondRegister = nullptr;

    Login() { server.SetUser(&accounts); }

    // The whole exchange; the status of the final answer.
    int Run(const char* user, const char* password)
    {
        // The first REGISTER carries no digest and is expected to draw a 401 with a nonce. A
        // different status ends the exchange and is returned as it is.
        CXSIPProtocol* first = up.Carry(client.CreateRegister("Client", 1, 0, 528, 0, 0));
        CXSIPProtocol* challenge = down.Carry(server.CheckLogin(first, 60));
        if (challenge->GetStatus() != 401) {
            return challenge->GetStatus();
        }
        int code = 0;
        // The answer uses the nonce from the challenge that came over the wire, so both sides work
        // from parsed text and not from shared objects. A code of 1 reports success.
        CXSIPProtocol* second = client.AnswerChallenge(&code, challenge, user, password, 1, 0, 528, 0, 0);
        EXPECT_EQ(1, code);
        secondRegister = up.Carry(second);
        return down.Carry(server.CheckLogin(secondRegister, 60))->GetStatus();
    }
};

}  // namespace

TEST(PalvinPtl, a_client_logs_in_with_the_right_password_over_a_stream)
{
    Login login;
    EXPECT_EQ(200, login.Run("alice", "secret"));
    // The 401 is not reported to the owner; only the final status is.
    EXPECT_EQ((std::vector<int>{200}), login.accounts.results);
    const char* auth = login.secondRegister->GetHead("Authorization");
    // The comparison stops where the nonce begins, since its value differs from run to run. Two
    // blanks follow Digest.
    EXPECT_EQ(0, std::strncmp(auth, "Digest  username=\"alice\",realm=\"realm1\",nonce=\"", 46)) << auth;
    EXPECT_NE(nullptr, std::strstr(auth, ",algorithm=RSA-MD5-V1"));
    EXPECT_STREQ("60", login.secondRegister->GetHead("Expires"));
    // The start line says LOGIN, yet the message counts as a REGISTER.
    EXPECT_EQ(HTTP_CODE_REGISTER, login.secondRegister->GetXKind());
    EXPECT_EQ(0, std::strncmp(login.secondRegister->GetHeadText(), "LOGIN sip:", 10));
}

TEST(PalvinPtl, wrong_passwords_unknown_users_and_replays_are_refused)
{
    // An unknown user gets the same 403 as a wrong password, so the status does not tell which of
    // the two was wrong.
    struct {
        const char* user;
        const char* password;
        int status;
    } cases[] = {{"alice", "wrong", 403}, {"alice", "", 403}, {"mallory", "secret", 403}, {"alice", "secret", 200}};
    for (const auto& c : cases) {
        // A new pair per row keeps one row's nonces and recorded results out of the next.
        Login login;
        EXPECT_EQ(c.status, login.Run(c.user, c.password)) << c.user << " " << c.password;
        // The same REGISTER sent again: its nonce was used up by the first attempt.
        EXPECT_EQ(403, login.down.Carry(login.server.CheckLogin(login.secondRegister, 60))->GetStatus()) << c.user;
    }
}

TEST(PalvinPtl, an_owner_that_accepts_without_checking_still_needs_the_digest)
{
    Login login;
    // With this verdict the owner accepts alice, but the digest made from the wrong password must
    // still lead to 403.
    login.accounts.verdict = 1;
    EXPECT_EQ(403, login.Run("alice", "wrong"));
    // The forged message carries a nonce that was really issued, so a refusal cannot be put down
    // to an unknown nonce: the empty response has to fail by itself.
    CXSIPProtocol* forged = login.client.CreateRegister("", 1, 0, 528, 0, 0);
    forged->AddRef();
    forged->SetHead(
        "Authorization",
        ("Digest username=\"alice\",nonce=\"" + std::string(CPalvinPtl::NewNonce().c_str()) + "\",response=\"\"")
            .c_str());
    CXSIPProtocol* answer = login.server.CheckLogin(forged, 60);
    // This answer does not pass through a Wire, so the test takes and drops the reference itself.
    answer->AddRef();
    EXPECT_EQ(403, answer->GetStatus());
    answer->Release();
    forged->Release();
}

TEST(PalvinPtl, the_server_answers_other_schemes_and_missing_headers)
{
    CPalvinPtl server;
    Accounts accounts;
    server.SetUser(&accounts);
    // A request with no Authorization header gets 404 here and not a challenge, unlike the message
    // CreateRegister makes. A scheme other than Digest gets 400.
    struct {
        const char* authorization;
        int status;
        const char* reason;
    } cases[] = {{nullptr, 404, "NOT FOUND"}, {"Basic abc", 400, "Unauthorized"}};
    for (const auto& c : cases) {
        CXSIPProtocol request;
        // The request lives on the stack, so this reference is taken and not given back; a
        // balanced pair of calls inside CheckLogin then cannot bring the count to zero.
        request.AddRef();
        if (c.authorization != nullptr) {
            request.SetHead("Authorization", c.authorization);
        }
        CXSIPProtocol* answer = server.CheckLogin(&request, 60);
        answer->AddRef();
        EXPECT_EQ(c.status, answer->GetStatus());
        EXPECT_STREQ(c.reason, answer->GetReason());
        answer->Release();
    }
}

TEST(PalvinPtl, nonces_are_known_once_and_expire_after_thirty_seconds)
{
    SZString nonce = CPalvinPtl::NewNonce();
    // Checking a nonce uses it up, so the same text is unknown the second time.
    EXPECT_EQ(NONCE_OK, CPalvinPtl::CheckNonce(nonce.c_str()));
    EXPECT_EQ(NONCE_UNKNOWN, CPalvinPtl::CheckNonce(nonce.c_str()));
    SZString other = CPalvinPtl::NewNonce();
    // A nonce is a counter, a dash and a second part. Keeping the counter and changing the rest
    // finds the entry but not its time, which gives a different result from a counter never
    // issued.
    std::string wrongTime = std::string(CPalvinPtl::NonceCounterText(other.c_str()).c_str()) + "-1";
    EXPECT_EQ(NONCE_TIME_DIFFERS, CPalvinPtl::CheckNonce(wrongTime.c_str()));
    EXPECT_EQ(NONCE_UNKNOWN, CPalvinPtl::CheckNonce("garbage"));
    SZString old = CPalvinPtl::NewNonce();
    // Moves the clock 31 seconds on without waiting, just past the 30-second life. After the purge
    // the nonce is reported as unknown, like one that was never made.
    sys::advance_tick_for_test(31000);
    CPalvinPtl::PurgeNonces();
    EXPECT_EQ(NONCE_UNKNOWN, CPalvinPtl::CheckNonce(old.c_str()));
    EXPECT_STREQ("", CPalvinPtl::NonceCounterText("").c_str());
}

TEST(PalvinPtl, digests_are_64_characters_and_keyed_by_the_first_nonce_character)
{
    for (const char* password : {"", "a", "a much longer password than the others"}) {
        SZString response;
        ASSERT_EQ(1, CPalvinPtl::MakeDigestResponse("r", "5-abc", "u", password, response));
        // 64 base64 characters stand for 48 bytes, three AES blocks, so no padding sign is needed.
        // The length is the same for an empty, a short and a long password.
        EXPECT_EQ(64u, response.length());
        EXPECT_EQ(nullptr, std::strchr(response.c_str(), '='));
    }
    SZString a;
    SZString b;
    SXSIPLoginSettings settings = GetLoginSettings();
    // The configured key has 15 characters, and the first character of the nonce makes it 16, the
    // size of an AES-128 key. The rest is ignored, so 7-aaaa and 7-bbbb encrypt alike.
    CPalvinPtl::AesCbcEncryptBase64("same text", 9, (std::string(settings.digestKey.c_str()) + "7-aaaa").c_str(), a);
    CPalvinPtl::AesCbcEncryptBase64("same text", 9, (std::string(settings.digestKey.c_str()) + "7-bbbb").c_str(), b);
    EXPECT_STREQ(a.c_str(), b.c_str());
    XData plain;
    // The result is the size of the padded block, not of the text: 9 characters come back as 16
    // bytes. The string comparison below holds because a zero byte follows the text.
    EXPECT_EQ(16,
              CPalvinPtl::DecryptTextBase64(a.c_str(), (std::string(settings.digestKey.c_str()) + "7").c_str(), plain));
    EXPECT_STREQ("same text", plain.Data());
}

TEST(PalvinPtl, the_login_values_are_settings_with_the_old_defaults)
{
    SXSIPLoginSettings defaults = GetLoginSettings();
    EXPECT_STREQ("Server@XServer", defaults.defaultUser.c_str());
    EXPECT_STREQ("QtrLinkHostKey3106", defaults.defaultPassword.c_str());
    EXPECT_EQ(15u, defaults.digestKey.length());
    // A key of five characters is refused; the keys accepted further down have 15.
    EXPECT_EQ(-1, SetLoginSettings(nullptr, nullptr, "short"));

    // Without a user name the client logs in as the default user.
    CPalvinPtl client;
    CXSIPProtocol challenge;
    challenge.AddRef();
    // The value starts with a stray quote before Digest and must still be understood.
    challenge.SetHead("WWW-Authenticate", "\"Digest realm=\"r\",nonce=\"3-ff\"");
    int code = 0;
    CXSIPProtocol* request = client.AnswerChallenge(&code, &challenge, nullptr, nullptr, 0, 0, 0, 0, 0);
    ASSERT_NE(nullptr, request);
    request->AddRef();
    EXPECT_NE(nullptr, std::strstr(request->GetHead("Authorization"), "username=\"Server@XServer\""));
    SZString expected;
    // The expected digest is made with an empty user name and still matches the one sent for the
    // default user, so the name does not enter it.
    CPalvinPtl::MakeDigestResponse("r", "3-ff", "", "QtrLinkHostKey3106", expected);
    EXPECT_NE(nullptr, std::strstr(request->GetHead("Authorization"), expected.c_str()));
    request->Release();

    // Another digest key on the server alone: the client's digest no longer matches.
    ASSERT_EQ(0, SetLoginSettings(nullptr, nullptr, "AnotherKey12345"));
    // The settings are shared by the whole process, so the digest is made while the other key is
    // set and checked after the default is back. Putting it back also keeps later tests on the
    // default key.
    SZString nonce = CPalvinPtl::NewNonce();
    SZString withOther;
    CPalvinPtl::MakeDigestResponse("", nonce.c_str(), "", "secret", withOther);
    ASSERT_EQ(0, SetLoginSettings(nullptr, nullptr, defaults.digestKey.c_str()));
    // The check takes the MD5 of the password where MakeDigestResponse took the password itself; a
    // mismatch gives -100.
    EXPECT_EQ(-100, CPalvinPtl::CheckDigestResponse(withOther.c_str(), "", nonce.c_str(), "", Md5Of("secret").c_str()));
}

TEST(PalvinPtl, challenges_without_digest_or_nonce_give_no_request)
{
    // Three ways to fail: an empty header, another scheme, and a Digest without the nonce that an
    // answer needs. Each must give both a null request and the error code.
    for (const char* value : {"", "Basic realm=\"r\"", "Digest realm=\"r\""}) {
        CPalvinPtl client;
        CXSIPProtocol challenge;
        challenge.AddRef();
        challenge.SetHead("WWW-Authenticate", value);
        int code = 0;
        EXPECT_EQ(nullptr, client.AnswerChallenge(&code, &challenge, "u", "p", 0, 0, 0, 0, 0)) << value;
        EXPECT_EQ(kXSIPParseFailed, code) << value;
    }
}

// Before, such a name was sent: the server took "Capability" in the second REGISTER for a new
// capability request and challenged again for ever, and cut "," and "=" out of the name.
TEST(PalvinPtl, user_names_the_digest_cannot_carry_are_refused_before_any_answer_goes)
{
    Login login;
    CXSIPProtocol* first = login.up.Carry(login.client.CreateRegister("Client", 1, 0, 528, 0, 0));
    CXSIPProtocol* challenge = login.down.Carry(login.server.CheckLogin(first, 60));
    ASSERT_EQ(401, challenge->GetStatus());
    // The word is refused anywhere in a name, and the comma and the equals sign are refused
    // because they separate fields in the header. One challenge serves all five attempts, since no
    // answer is sent that could use up its nonce.
    for (const char* user : {"Capability", "myCapabilityUser", "a,b", "a=b", ","}) {
        int code = 0;
        EXPECT_EQ(nullptr, login.client.AnswerChallenge(&code, challenge, user, "secret", 1, 0, 528, 0, 0)) << user;
        EXPECT_EQ(CPalvinPtl::kUserNameUnusable, code) << user;
        EXPECT_FALSE(CPalvinPtl::IsUsableUserName(user)) << user;
    }
    // The match on the word respects case, so "capability" passes. An empty name passes too.
    for (const char* user : {"alice", "capability", "a;b", ""})
        EXPECT_TRUE(CPalvinPtl::IsUsableUserName(user)) << user;
    EXPECT_TRUE(login.accounts.results.empty()) << "nothing reached the server's check";
}

TEST(PalvinPtl, registration_information_kinds)
{
    // In the first two rows the type is the same, so the source of twenty zeros takes precedence
    // over it and gives 100. Manufacturer 6 gives 100 without any source. Otherwise the type
    // decides: 5 gives 9 and 1 gives 0. Text that is not JSON gives -1.
    struct {
        const char* json;
        int kind;
    } cases[] = {
        {"{\"registrationSource\":\"00000000000000000000\",\"manufacturer\":0,\"type\":5}", 100},
        {"{\"registrationSource\":\"12\",\"manufacturer\":0,\"type\":5}", 9},
        {"{\"manufacturer\":6}", 100},
        {"{\"manufacturer\":0,\"type\":1}", 0},
        {"not json", -1},
    };
    for (const auto& c : cases) {
        SRegInfo info;
        EXPECT_EQ(c.kind, CPalvinPtl::ParseRegInfo(info, c.json)) << c.json;
    }
    SRegInfo info;
    // Checks the fields copied into info; the kind returned for this text is not looked at.
    CPalvinPtl::ParseRegInfo(info, "{\"deviceid\":\"d1\",\"port\":34567,\"channelnum\":4}");
    EXPECT_STREQ("d1", info.deviceId.c_str());
    EXPECT_EQ(34567, info.port);
    EXPECT_EQ(4, info.channels);
}
