// The plain SIP message of the catalog protocol: its dialog fields from received text, responses and
// requests built from it, the REGISTER digest checked against Python's hashlib and against sipp's
// own check, and the id helpers.
#include "HttpPeers.h"
#include "proto/SIPCatalog.h"
#include "proto/SIPProtocol.h"
#include "proto/XSIPProtocol.h"
#include "support/loopback_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace NSXPTL;

namespace {

// Runs the Python checker with arguments (no shell) and returns what it printed.
std::string RunChecker(const std::vector<std::string>& args)
{
    // Each entry of args becomes one argv item of its own, so empty strings, blanks and quotes in
    // a test case reach the script unchanged.
    std::vector<std::string> argv{ULVAR_PYTHON3, ULVAR_SIP_CHECK_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

// A parsed message that the test owns.
struct Parsed {
    // The reference is taken before Parse, so the message is held from the start. A failed parse
    // does not throw; result keeps the code, and tests check it before they read fields.
    explicit Parsed(const std::string& text) : msg(new CSIPProtocol())
    {
        msg->AddRef();
        result = msg->Parse(text.c_str(), static_cast<int>(text.size()));
    }
    ~Parsed() { msg->Release(); }
    // Holds the one reference that the destructor gives back. A copy of this struct would release
    // it a second time, so keep each Parsed as a named local.
    CSIPProtocol* msg;
    int result = 0;
};

// Takes a reference for the time of packing and drops it again. CreateResponse and CreateRequest
// hand out messages without a reference, so for these the Release here is the last one and the
// pointer must not be used afterwards. A caller that needs the message later takes its own
// reference first.
std::string Pack(CSIPProtocol* msg)
{
    msg->AddRef();
    int length = 0;
    const char* text = msg->ToString(&length);
    // Copied by length, and before Release, because text may point into storage that goes away
    // with the message.
    std::string packed(text, static_cast<std::size_t>(length));
    msg->Release();
    return packed;
}

// Carries two Via lines, a Record-Route and a Route, so tests can check that repeated headers are
// echoed in order. From has a tag and To has none, which makes a response add one, and Expires is
// there as a header that a response must not copy.
const char kRegister[] = "REGISTER sip:34020000002000000001@3402000000 SIP/2.0\r\n"
                         "Via: SIP/2.0/UDP 127.0.0.1:5060;rport;branch=z9hG4bK1234abcd\r\n"
                         "Via: SIP/2.0/UDP 127.0.0.2:5070;branch=z9hG4bKsecond\r\n"
                         "Record-Route: <sip:proxy1@127.0.0.3;lr>\r\n"
                         "Route: <sip:proxy2@127.0.0.4;lr>\r\n"
                         "From: <sip:34020000001320000001@3402000000>;tag=fromtag77\r\n"
                         "To: <sip:34020000001320000001@3402000000>\r\n"
                         "Call-ID: 4711@127.0.0.1\r\n"
                         "CSeq: 5 REGISTER\r\n"
                         "Expires: 3600\r\n"
                         "Content-Length: 0\r\n\r\n";

// One TCP stream carrying SIP: packed messages out, whole parsed messages in.
class SipTcp {
public:
    // Takes over the socket: the destructor closes it, so the caller must not.
    explicit SipTcp(int socket) : m_socket(socket) { }
    ~SipTcp() { ::close(m_socket); }
    // The caller must hold a reference, since Pack takes and drops one. A short write counts as
    // failure and is not continued.
    bool Send(CSIPProtocol* msg)
    {
        std::string text = Pack(msg);
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the whole test program.
        return ::send(m_socket, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<long>(text.size());
    }
    // The next message (owned by the caller, one reference), or null after 10 s.
    CSIPProtocol* Next()
    {
        for (;;) {
            // Buffered bytes are tried before the socket is read. When one recv brings two
            // messages, the second is returned from here without waiting for data that may never
            // come.
            if (!m_buffer.empty()) {
                auto* msg = new CSIPProtocol();
                msg->AddRef();
                // Each try parses the buffer from its first byte into a fresh message. If the
                // message is not complete, it is released and the next try starts over with more
                // bytes.
                if (msg->Parse(m_buffer.c_str(), static_cast<int>(m_buffer.size())) == HTTP_FRAME_COMPLETE) {
                    // Removes just this message, so the next one starts at offset 0. With a head
                    // of 300 bytes and a body of 20, 320 bytes go; the head length has to include
                    // the blank line that ends the head.
                    m_buffer.erase(0, static_cast<std::size_t>(msg->GetHeadLength() + msg->GetContentLength()));
                    return msg;
                }
                msg->Release();
            }
            pollfd entry{m_socket, POLLIN, 0};
            char chunk[4096];
            // Zero is a timeout and -1 an error; both end the wait with null. The limit starts
            // anew for each chunk, not once for the whole message.
            if (::poll(&entry, 1, 60000) != 1) {
                return nullptr;
            }
            long n = ::recv(m_socket, chunk, sizeof(chunk), 0);
            // Zero means that the peer closed the stream, so an unfinished message in m_buffer can
            // no longer be completed.
            if (n <= 0) {
                return nullptr;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int m_socket;
    std::string m_buffer;
};

// The value of key in a "Digest a=\"b\",c=d" header.
std::string DigestParam(const std::string& header, const std::string& key)
{
    // Takes the first place where key= occurs and does not look at what stands before it, so key
    // must not be the tail of an earlier parameter name.
    std::size_t at = header.find(key + "=");
    if (at == std::string::npos) {
        return "";
    }
    at += key.size() + 1;
    // For realm="3402000000",nonce="n" and the key realm, at stands on the opening quote, and the
    // text between it and the next quote is returned.
    if (header[at] == '"') {
        return header.substr(at + 1, header.find('"', at + 1) - at - 1);
    }
    // A bare value ends at a comma or blank. If neither follows, find_first_of gives npos and
    // substr runs to the end of the header, as for algorithm=MD5 in last place.
    return header.substr(at, header.find_first_of(", ", at) - at);
}

}  // namespace

// The user in the request URI, 34020000002000000001, differs from the one in From, so the peer id
// is shown not to come from the start line.
TEST(SIPProtocol, a_request_gives_its_dialog_fields_and_the_from_user_as_peer)
{
    Parsed p(kRegister);
    ASSERT_EQ(HTTP_FRAME_COMPLETE, p.result);
    CSIPProtocol& m = *p.msg;
    EXPECT_STREQ("34020000001320000001", m.GetPeerId());
    EXPECT_STREQ("sip:34020000001320000001@3402000000", m.GetFromUri());
    EXPECT_STREQ("34020000001320000001", m.GetFromUser());
    EXPECT_STREQ("3402000000", m.GetFromHost());
    EXPECT_STREQ("fromtag77", m.GetFromTag());
    EXPECT_STREQ("sip:34020000001320000001@3402000000", m.GetToUri());
    // A missing tag reads as an empty string, not as null.
    EXPECT_STREQ("", m.GetToTag());
    EXPECT_EQ(5, m.GetCSeqNumber());
    // Only the first Via counts, and its text is cut at the first semicolon, so rport and branch
    // are not part of it.
    EXPECT_STREQ("SIP/2.0/UDP 127.0.0.1:5060", m.GetVia());
    EXPECT_STREQ("z9hG4bK1234abcd", m.GetBranch());
    EXPECT_EQ(HTTP_CODE_REGISTER, m.GetMethodCodeOf());
}

// From names alice and To names bob, so bob as peer shows that responses use the other header than
// requests do. A status line has no method; "7 REGISTER" in CSeq supplies both the number and the
// method.
TEST(SIPProtocol, a_response_takes_the_to_user_as_peer_and_the_method_from_cseq)
{
    Parsed p("SIP/2.0 401 Unauthorized\r\n"
             "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bKx\r\n"
             "From: <sip:alice@example>;tag=1\r\n"
             "To: <sip:bob@example>;tag=2\r\n"
             "Call-ID: c\r\nCSeq: 7 REGISTER\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(HTTP_FRAME_COMPLETE, p.result);
    EXPECT_EQ(401, p.msg->GetStatus());
    EXPECT_STREQ("bob", p.msg->GetPeerId());
    EXPECT_STREQ("REGISTER", p.msg->GetMethod());
    EXPECT_STREQ("2", p.msg->GetToTag());
    EXPECT_EQ(7, p.msg->GetCSeqNumber());
}

TEST(SIPProtocol, headers_that_are_missing_long_or_odd_leave_their_fields_empty)
{
    // 5 characters of "<sip:", 130 of user and 12 of "@host>;tag=t" make 147, over the limit of
    // 127. The whole value is then given up, its short tag included.
    const std::string longFrom = "<sip:" + std::string(130, 'u') + "@host>;tag=t";
    // The URI is read only when the value starts with an angle bracket, so a display name in front
    // leaves it empty. The tag is looked for separately: "sip:a@b;tag=x" has no readable URI but
    // still gives x. A URI without a user, sip:host, is kept while the user stays empty.
    struct Case {
        const char* name;
        std::string from;
        const char* user;
        const char* uri;
        const char* tag;
    } cases[] = {
        {"no angle brackets", "sip:a@b;tag=x", "", "", "x"},
        {"display name before the uri", "\"A\" <sip:a@b>", "", "", ""},
        {"longer than 127 characters", longFrom, "", "", ""},
        {"no user part", "<sip:host>;tag=y", "", "sip:host", "y"},
        {"empty brackets", "<>", "", "", ""},
    };
    for (const Case& c : cases) {
        // The Via has rport but no branch, and there is no CSeq, so these two fields are checked
        // for their empty values in every case.
        Parsed p("MESSAGE sip:x@y SIP/2.0\r\nFrom: " + c.from + "\r\nVia: SIP/2.0/UDP h;rport\r\n\r\n");
        ASSERT_EQ(HTTP_FRAME_COMPLETE, p.result) << c.name;
        EXPECT_STREQ(c.user, p.msg->GetFromUser()) << c.name;
        EXPECT_STREQ(c.uri, p.msg->GetFromUri()) << c.name;
        EXPECT_STREQ(c.tag, p.msg->GetFromTag()) << c.name;
        EXPECT_STREQ("", p.msg->GetBranch()) << c.name;
        // A missing CSeq gives 0 here, while the record of CXSIPProtocol uses -1 for it.
        EXPECT_EQ(0, p.msg->GetCSeqNumber()) << c.name;
    }
}

TEST(SIPProtocol, blanks_and_case_a_peer_may_put_in_via_parameters_still_give_the_branch)
{
    // Blanks around ';' and '=' are allowed in SIP, and parameter names ignore case.
    struct Case {
        const char* via;
        const char* sentBy;
        const char* branch;
    } cases[] = {
        {"SIP/2.0/UDP 127.0.0.1:5060;rport;branch=z9hG4bKa", "SIP/2.0/UDP 127.0.0.1:5060", "z9hG4bKa"},
        {"SIP/2.0/UDP 127.0.0.1:5060 ; rport ; branch = z9hG4bKb", "SIP/2.0/UDP 127.0.0.1:5060", "z9hG4bKb"},
        {"SIP/2.0/TCP 127.0.0.1:5060;\tBranch=z9hG4bKc ;received=127.0.0.2", "SIP/2.0/TCP 127.0.0.1:5060", "z9hG4bKc"},
        {"SIP/2.0/UDP 127.0.0.1;xbranch=z9hG4bKd", "SIP/2.0/UDP 127.0.0.1", ""},
    };
    // Blanks and tabs are trimmed on both sides of the separators, also at the end of the sent-by
    // part. The name must match whole: xbranch ends in branch but must not be taken for it.
    for (const Case& c : cases) {
        Parsed p(std::string("MESSAGE sip:x@y SIP/2.0\r\nVia: ") + c.via + "\r\nFrom: <sip:a@b>\r\n\r\n");
        ASSERT_EQ(HTTP_FRAME_COMPLETE, p.result) << c.via;
        EXPECT_STREQ(c.sentBy, p.msg->GetVia()) << c.via;
        EXPECT_STREQ(c.branch, p.msg->GetBranch()) << c.via;
    }
}

// The From header is already readable in each of these texts, yet peer and user stay empty: the
// dialog fields are filled only once the codec reports a complete message. In "body short" 3 of
// the 10 announced bytes have arrived.
TEST(SIPProtocol, an_incomplete_or_broken_message_passes_the_codec_result_through)
{
    struct Case {
        const char* name;
        const char* text;
        int result;
    } cases[] = {
        {"no head end", "MESSAGE sip:x@y SIP/2.0\r\nFrom: <sip:a@b>", HTTP_FRAME_NEED_HEAD},
        {"body short", "MESSAGE sip:x@y SIP/2.0\r\nFrom: <sip:a@b>\r\nContent-Length: 10\r\n\r\nabc",
         HTTP_FRAME_NEED_BODY},
        {"bad length", "MESSAGE sip:x@y SIP/2.0\r\nFrom: <sip:a@b>\r\nContent-Length: -5\r\n\r\n",
         HTTP_FRAME_BAD_LENGTH},
    };
    for (const Case& c : cases) {
        Parsed p(c.text);
        EXPECT_EQ(c.result, p.result) << c.name;
        EXPECT_STREQ("", p.msg->GetPeerId()) << c.name;
        EXPECT_STREQ("", p.msg->GetFromUser()) << c.name;
    }
}

TEST(SIPProtocol, a_response_echoes_the_dialog_and_tags_the_to_header_with_the_branch)
{
    Parsed p(kRegister);
    // The response comes without a reference; Pack takes the only one and drops it, so r is not
    // used after the next line.
    CSIPProtocol* r = p.msg->CreateResponse(401, "Unauthorized");
    std::string text = Pack(r);
    // The start line is pinned byte for byte, including the blank that follows the reason.
    EXPECT_EQ(0u, text.find("SIP/2.0 401 Unauthorized \r\n")) << text;
    // Listed in the order in which the response must write them. The two Via lines must keep their
    // order, since SIP answers travel back along them, and To comes last with the branch of the
    // first Via added as its tag.
    const char* expected[] = {"From: <sip:34020000001320000001@3402000000>;tag=fromtag77\r\n",
                              "Via: SIP/2.0/UDP 127.0.0.1:5060;rport;branch=z9hG4bK1234abcd\r\n",
                              "Via: SIP/2.0/UDP 127.0.0.2:5070;branch=z9hG4bKsecond\r\n",
                              "Record-Route: <sip:proxy1@127.0.0.3;lr>\r\n",
                              "Route: <sip:proxy2@127.0.0.4;lr>\r\n",
                              "Call-ID: 4711@127.0.0.1\r\n",
                              "CSeq: 5 REGISTER\r\n",
                              "To: <sip:34020000001320000001@3402000000>;tag=z9hG4bK1234abcd\r\n"};
    std::size_t at = 0;
    for (const char* line : expected) {
        std::size_t found = text.find(line);
        ASSERT_NE(std::string::npos, found) << line << text;
        // Each line must start after the one before it. The first one passes because the status
        // line stands in front, so its position is above 0.
        EXPECT_GT(found, at) << "out of order: " << line;
        at = found;
    }
    EXPECT_EQ(std::string::npos, text.find("Expires")) << text;

    // A To that carries a tag already is kept as it is.
    Parsed tagged(
        std::string(kRegister).replace(std::string(kRegister).find("To: <sip:34020000001320000001@3402000000>"), 41,
                                       "To: <sip:34020000001320000001@3402000000>;tag=old"));
    // The replaced text is the 41 characters of the To line without its line break: 4 for "To: "
    // and 37 for the address. A tag set earlier identifies the dialog, so a second one must not be
    // added.
    CSIPProtocol* again = tagged.msg->CreateResponse(200, "OK");
    EXPECT_STREQ("<sip:34020000001320000001@3402000000>;tag=old", again->GetHead("To"));
    // The response was returned without a reference; this pair takes one and gives it back, which
    // frees the message after the header has been compared.
    again->AddRef();
    again->Release();
}

// The text after the line break must be missing from the whole packed message, so it may not be
// joined to the status line either. Written out as given, it would become a header line.
TEST(SIPProtocol, a_reason_with_a_line_break_never_starts_a_header_of_its_own)
{
    Parsed p(kRegister);
    std::string text = Pack(p.msg->CreateResponse(200, "OK\r\nX-Injected: 1"));
    EXPECT_EQ(std::string::npos, text.find("X-Injected")) << text;
}

TEST(SIPProtocol, a_request_in_the_dialog_names_the_peer_and_carries_each_route_once)
{
    Parsed p(kRegister);
    p.msg->SetPeerAddress("127.0.0.9", 5062);
    // A number of 0 or more would be used as given, shown here with 9; -1 keeps the 5 of the
    // received CSeq. In both cases the method word changes from REGISTER to MESSAGE.
    struct Case {
        int n;
        const char* cseq;
    } cases[] = {{9, "9 MESSAGE"}, {-1, "5 MESSAGE"}};
    for (const Case& c : cases) {
        CSIPProtocol* request = p.msg->CreateRequest("MESSAGE", c.n);
        std::string text = Pack(request);
        EXPECT_EQ(0u, text.find("MESSAGE sip:34020000001320000001@127.0.0.9:5062 SIP/2.0\r\n")) << text;
        EXPECT_NE(std::string::npos, text.find(std::string("CSeq: ") + c.cseq + "\r\n")) << text;
        // The last pattern begins with a line break because "Route: <" alone would also be found
        // inside the Record-Route line and count as a second one.
        for (const char* once :
             {"Via: SIP/2.0/UDP 127.0.0.1", "Via: SIP/2.0/UDP 127.0.0.2", "Record-Route:", "\r\nRoute: <"}) {
            std::size_t first = text.find(once);
            ASSERT_NE(std::string::npos, first) << once;
            EXPECT_EQ(std::string::npos, text.find(once, first + 1)) << once << " twice in " << text;
        }
    }
}

TEST(SIPProtocol, the_register_digest_is_what_python_hashlib_computes)
{
    struct Case {
        const char* user;
        const char* realm;
        const char* password;
        const char* uri;
        const char* nonce;
    } cases[] = {
        {"34020000001320000001", "3402000000", "12345678", "sip:34020000002000000001@3402000000", "9bd055a3c4e1f2d7"},
        {"", "", "", "", ""},
        {"user with blanks", "realm:with:colons", "p\"w'd", "sip:a@b;transport=tcp", "n o n c e"},
    };
    // Room for 32 hex digits and the closing NUL.
    char out[33];
    for (const Case& c : cases) {
        SIP_DigestResponse(out, c.user, c.password, c.realm, c.uri, c.nonce);
        // The argument orders differ: the function takes the password before the realm, the script
        // after it. The script ends its output with a newline, so one is added to the expected
        // text.
        EXPECT_EQ(RunChecker({"digest", c.user, c.realm, c.password, c.uri, c.nonce}), std::string(out) + "\n")
            << c.user;
        char forwarded[33];
        // The static helper of the other codec must give the same digits for the same arguments.
        CXSIPProtocol::SipDigest(forwarded, c.user, c.password, c.realm, c.uri, c.nonce);
        EXPECT_STREQ(out, forwarded);
    }
}

// Both lengths, 300 and 600, are over 256. If either text were cut at a fixed buffer size, the
// digest would differ from the one that the script computes over the full text.
TEST(SIPProtocol, a_realm_and_nonce_longer_than_256_bytes_are_hashed_whole)
{
    const std::string realm(300, 'r');
    const std::string nonce(600, 'n');
    char out[33];
    SIP_DigestResponse(out, "u", "p", realm.c_str(), "sip:x", nonce.c_str());
    EXPECT_EQ(RunChecker({"digest", "u", realm, "p", "sip:x", nonce}), std::string(out) + "\n");
}

TEST(SIPProtocol, the_hex_of_a_digest_is_lower_case_and_forwarded_by_the_xsip_codec)
{
    // The values cover leading zeros (0x0f must give "0f"), letters in both halves, and bytes from
    // 0x80 up, which would give wrong digits if they were treated as signed.
    const unsigned char bytes[16] = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0xff,
                                     0x10, 0x20, 0x30, 0x40, 0x5a, 0xa5, 0x0f, 0xf0};
    char out[33];
    EXPECT_STREQ("00017f80abcdefff102030405aa50ff0", SIP_MD5ToHex(bytes, out));
    char forwarded[33];
    EXPECT_STREQ(out, CXSIPProtocol::HexOfDigest(bytes, forwarded));
}

TEST(SIPProtocol, ids_branches_domains_and_civil_codes)
{
    OS::SZString id;
    // The number is written first and filled up to ten characters: "42" and eight more. The return
    // value is the length.
    EXPECT_EQ(10, SIP_MakeNumericId(42, id));
    EXPECT_EQ(10u, id.length());
    EXPECT_EQ(0, std::strncmp(id.c_str(), "42", 2));

    struct IdCase {
        const char* text;
        // Only ASCII letters and digits pass. The limit is 32 characters: 26 letters and 6 digits
        // are accepted, the same with a seventh digit is not. Null and empty are refused, not
        // treated as an error.
        int valid;
    } ids[] = {{"a", 1},
               {"Az09", 1},
               {"", 0},
               {nullptr, 0},
               {"with blank", 0},
               {"dash-ed", 0},
               {"\xc3\xa9", 0},
               {"abcdefghijklmnopqrstuvwxyz012345", 1},
               {"abcdefghijklmnopqrstuvwxyz0123456", 0}};
    for (const IdCase& c : ids) {
        EXPECT_EQ(c.valid, SIP_IsValidId(c.text)) << (c.text != nullptr ? c.text : "(null)");
        EXPECT_EQ(c.valid, CXSIPProtocol::IsSimpleId(c.text));
    }

    OS::SZString branch;
    EXPECT_STREQ("z9hG4bKabc", SIP_MakeBranch(branch, "abc"));
    // Without an id, given as null or as an empty string, the part after the prefix is generated:
    // 7 characters of "z9hG4bK" and 16 more make 23. Two generated branches must differ, since the
    // branch tells transactions apart.
    SIP_MakeBranch(branch, nullptr);
    ASSERT_EQ(23u, branch.length());
    EXPECT_EQ(0, std::strncmp(branch.c_str(), "z9hG4bK", 7));
    OS::SZString other;
    SIP_MakeBranch(other, "");
    EXPECT_STRNE(branch.c_str(), other.c_str());

    // The starting "x" shows that the first nine digits of the id are added to what the string
    // already holds. The second call, with an id of 19 characters, must give the same text and not
    // a longer one.
    OS::SZString domain("x");
    EXPECT_STREQ("x340200000", SIP_GetDomainId(domain, "34020000001320000001"));
    EXPECT_STREQ("x340200000", SIP_GetDomainId(domain, "3402000000132000000"));

    // The code is made from the first three digit pairs, and trailing pairs of 00 are dropped: 34
    // 02 00 gives 3402, 34 02 01 gives 340201. Ids of 19 or 21 characters give an empty code.
    struct CivilCase {
        const char* id;
        const char* code;
    } civil[] = {{"34000000001320000001", "34"},
                 {"34020000001320000001", "3402"},
                 {"34020100001320000001", "340201"},
                 {"3402010000132000000", ""},
                 {"340201000013200000011", ""}};
    // Starts with other text so that the cases prove that it is replaced, and also emptied for an
    // id of the wrong length.
    OS::SZString code("stale");
    for (const CivilCase& c : civil) {
        EXPECT_STREQ(c.code, SIP_GetCivilCode(code, c.id)) << c.id;
    }
}

// sipp as the platform: it challenges our REGISTER, checks our digest with its own MD5 code, and
// takes a MESSAGE with a keep-alive body; its exit status says whether every step passed.
TEST(SIPProtocolSipp, sipp_accepts_our_register_digest_and_keepalive)
{
    const std::uint16_t port = port_outside_ephemeral_range();
    // "-t t1" uses one TCP connection and "-m 1" ends sipp after one call, so that Wait below gets
    // an exit status. Its own timeout of 120 s matches the limit given to Wait.
    Sipp sipp({"-sf", ULVAR_SIPP_SCENARIOS "/register_uas.xml", "-t", "t1", "-m", "1", "-i", "127.0.0.1", "-p",
               std::to_string(port), "-timeout", "120", "-nostdin"});
    // sipp needs some time before it listens, so the connection is tried until it succeeds or 60 s
    // have passed.
    int s = ConnectLoopbackWhenUp(port, 60000);
    ASSERT_GE(s, 0);
    SipTcp stream(s);
    const char* user = "34020000001320000001";
    const std::string uri = "sip:34020000002000000001@127.0.0.1:" + std::to_string(port);

    auto* first = new CSIPProtocol();
    // Our own reference keeps the message alive across both sends, because Pack gives back only
    // the one it took.
    first->AddRef();
    first->SetMethod("REGISTER");
    OS::SZString branch;
    SIP_MakeBranch(branch, nullptr);
    first->SetHead("Via", (std::string("SIP/2.0/TCP 127.0.0.1:5999;rport;branch=") + branch.c_str()).c_str());
    first->SetHead("From", "<sip:34020000001320000001@3402000000>;tag=reg1");
    first->SetHead("To", "<sip:34020000001320000001@3402000000>");
    first->SetHead("Call-ID", "register-1@127.0.0.1");
    first->SetHead("CSeq", "1 REGISTER");
    first->SetHead("Max-Forwards", "70");
    first->SetHead("Expires", "3600");
    first->SetUrl(uri.c_str(), nullptr, 0);
    ASSERT_TRUE(stream.Send(first));

    CSIPProtocol* challenge = stream.Next();
    ASSERT_NE(nullptr, challenge);
    EXPECT_EQ(401, challenge->GetStatus());
    EXPECT_STREQ("REGISTER", challenge->GetMethod());
    const std::string header = challenge->GetHead("WWW-Authenticate");
    const std::string realm = DigestParam(header, "realm");
    const std::string nonce = DigestParam(header, "nonce");
    // A wrong nonce would only show up later as a refused digest, so the test stops here instead.
    ASSERT_EQ("9bd055a3c4e1f2d7", nonce);

    char response[33];
    // The digest covers the URI, so the same string has to be used here, in the request line and
    // in the uri parameter of the Authorization header.
    SIP_DigestResponse(response, user, "12345678", realm.c_str(), uri.c_str(), nonce.c_str());
    // The repeated REGISTER is a new transaction of the same registration: CSeq goes up to 2 and
    // the branch is new, while Call-ID and the From tag stay. Setting a header again replaces its
    // old value.
    first->SetHead("CSeq", "2 REGISTER");
    SIP_MakeBranch(branch, nullptr);
    first->SetHead("Via", (std::string("SIP/2.0/TCP 127.0.0.1:5999;rport;branch=") + branch.c_str()).c_str());
    first->SetHead("Authorization",
                   (std::string("Digest username=\"") + user + "\",realm=\"" + realm + "\",nonce=\"" + nonce +
                    "\",uri=\"" + uri + "\",response=\"" + response + "\",algorithm=MD5")
                       .c_str());
    ASSERT_TRUE(stream.Send(first));
    CSIPProtocol* ok = stream.Next();
    ASSERT_NE(nullptr, ok);
    EXPECT_EQ(200, ok->GetStatus());

    // The keep-alive goes out as a request of the registered dialog.
    ok->SetPeerAddress("127.0.0.1", port);
    CSIPProtocol* keepalive = ok->CreateRequest("MESSAGE", 3);
    keepalive->AddRef();
    SIP_MakeBranch(branch, nullptr);
    // CreateRequest carries over the Via of the answered REGISTER. It is replaced so that the
    // MESSAGE has a branch of its own and sipp does not see it as part of the old transaction.
    keepalive->SetHead("Via", (std::string("SIP/2.0/TCP 127.0.0.1:5999;rport;branch=") + branch.c_str()).c_str());
    keepalive->SetHead("Content-Type", "Application/MANSCDP+xml");
    char body[512];
    keepalive->SetContent(SIP_BuildKeepalive(body, sizeof(body), user, 11));
    ASSERT_TRUE(stream.Send(keepalive));
    CSIPProtocol* answered = stream.Next();
    ASSERT_NE(nullptr, answered);
    EXPECT_EQ(200, answered->GetStatus());
    EXPECT_STREQ("MESSAGE", answered->GetMethod());
    // The 3 passed to CreateRequest comes back in the CSeq of the answer, which ties this 200 to
    // the keep-alive and not to the REGISTER.
    EXPECT_EQ(3, answered->GetCSeqNumber());
    EXPECT_EQ(0, sipp.Wait(120000));
    // Two of these were referenced by the test itself, and the three received ones came from Next
    // with one reference each, so each is released once.
    for (CSIPProtocol* m : {first, challenge, ok, keepalive, answered}) {
        m->Release();
    }
}

// sipp as the platform sends a catalog notify: we read it and answer with our response, which
// sipp must take as the answer to its transaction.
TEST(SIPProtocolSipp, sipp_takes_our_answer_to_its_catalog_message)
{
    std::uint16_t port = 0;
    // The listener has to be open before sipp starts, because sipp connects right away. The call
    // fills in port, which then goes into sipp's target address.
    int listener = listen_on_loopback(port, 4);
    ASSERT_GE(listener, 0);
    Sipp sipp({"-sf", ULVAR_SIPP_SCENARIOS "/catalog_uac.xml", "-t", "t1", "-m", "1", "-i", "127.0.0.1", "-p",
               std::to_string(port_outside_ephemeral_range()), "-timeout", "120", "-nostdin",
               "127.0.0.1:" + std::to_string(port)});
    pollfd entry{listener, POLLIN, 0};
    // The wait is bounded here because accept alone would block without end if sipp never
    // connected.
    ASSERT_EQ(1, ::poll(&entry, 1, 60000));
    SipTcp stream(::accept(listener, nullptr, nullptr));
    ::close(listener);

    CSIPProtocol* message = stream.Next();
    ASSERT_NE(nullptr, message);
    EXPECT_EQ(HTTP_CODE_MESSAGE, message->GetMethodCodeOf());
    EXPECT_STREQ("34020000002000000001", message->GetPeerId());
    EXPECT_EQ(20, message->GetCSeqNumber());
    EXPECT_EQ(0, std::strncmp(message->GetBranch(), "z9hG4bK", 7));
    TiXmlDocument doc;
    // The command is read in two ways, once through an XML document and once from the text alone,
    // and both must agree.
    EXPECT_EQ(SIP_CMD_CATALOG, SIP_GetXmlCmdType(message->GetContent(), doc));
    EXPECT_EQ(SIP_CMD_CATALOG, SIP_FindCmdType(message->GetContent()));
    CSIPProtocol* answer = message->CreateResponse(200, "OK");
    // Send packs the message and gives back the reference it took. Without this one the answer
    // would be gone before the Release at the end.
    answer->AddRef();
    ASSERT_TRUE(stream.Send(answer));
    EXPECT_EQ(0, sipp.Wait(120000));
    answer->Release();
    message->Release();
}
