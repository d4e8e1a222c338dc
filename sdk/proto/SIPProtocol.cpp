/*
 * Turns SIP messages into dialog fields and dialog fields back into messages, on top of the
 * CHttpPtl codec. Parse lets the codec frame the message, then splits From, To, CSeq and Via into
 * members that the two Create methods read. CreateResponse copies the dialog headers into a new
 * message, and CreateRequest starts from such a response and overwrites its start line and CSeq.
 * Parse therefore has to run first, and SetPeerAddress before CreateRequest, because Parse does
 * not fill in the peer's host and port. The free functions behind the class compute digests and
 * identifiers from their arguments alone.
 */
#include "proto/SIPProtocol.h"

#include "base/MD5.h"
#include "base/OSUtils.h"
#include "strings/StrUtils.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace NSXPTL {

namespace {

// The longest From or To header that is split into its parts.
constexpr std::size_t kMaxPartyLength = 127;

// Reads "<uri>;tag=..." of a From or To header into its parts; parts it does not hold are left empty.
void SplitParty(const char* value, SZString& uri, SZString& user, SZString& host, SZString& tag)
{
    uri = "";
    user = "";
    host = "";
    tag = "";
    std::size_t n = std::strlen(value);
    if (n < 1 || n > kMaxPartyLength) {
        return;
    }
    char first[kMaxPartyLength + 1] = {0};
    char second[kMaxPartyLength + 1] = {0};
    // The width 127 in both formats has to stay one below the buffer size, which leaves room for
    // the NUL.
    if (std::sscanf(value, "<%127[^>]", first) == 1) {
        uri = first;
    }
    first[0] = 0;
    // Both conversions must succeed, so user and host are set together or stay empty together.
    if (std::sscanf(value, "<sip:%127[^@]@%127[^>]>", first, second) == 2) {
        user = first;
        host = second;
    }
    const char* tagAt = std::strstr(value, ";tag=");
    if (tagAt != nullptr) {
        tag = tagAt + 5;
    }
}

// The text from first to end without the blanks a peer may put around ';' and '='.
std::string Trimmed(const char* first, const char* end)
{
    while (first < end && (*first == ' ' || *first == '\t')) {
        ++first;
    }
    while (end > first && (end[-1] == ' ' || end[-1] == '\t')) {
        --end;
    }
    return std::string(first, end);
}

// Copies with AddHead because a message may carry several Via or Route headers; setting the name
// again would not express a list, and a response needs each Via to find its way back.
void AddEvery(const CHttpPtl& from, CHttpPtl& to, const char* name)
{
    const HttpPairList& heads = from.GetHeads();
    for (auto cursor = heads.cbegin(); cursor != heads.cend(); ++cursor) {
        const char* value = from.FindNextHead(cursor, heads.cend(), name, nullptr);
        if (value == nullptr) {
            break;
        }
        to.AddHead(name, value);
    }
}

}  // namespace

CSIPProtocol::CSIPProtocol()
{
    SetVersionToken("SIP/2.0");
}

CSIPProtocol::~CSIPProtocol() = default;

void CSIPProtocol::SetPeerAddress(const char* host, int port)
{
    m_peerHost = host != nullptr ? host : "";
    m_peerPort = port;
}

int CSIPProtocol::Parse(const char* data, int length)
{
    // An incomplete or refused message returns here with the dialog fields unchanged.
    int r = CHttpPtl::Parse(data, length);
    if (r != HTTP_FRAME_COMPLETE) {
        return r;
    }
    SplitParty(GetHead("From"), m_fromUri, m_fromUser, m_fromHost, m_fromTag);
    SplitParty(GetHead("To"), m_toUri, m_toUser, m_toHost, m_toTag);
    const char* cseq = GetHead("CSeq");
    m_cseq = std::atoi(cseq);
    // A response has no method in its start line, so it is taken from CSeq: "1 REGISTER" gives
    // number 1 and method REGISTER.
    if (GetMethodCodeOf() == HTTP_CODE_SIP) {
        m_peerId = m_toUser.c_str();
        const char* blank = std::strchr(cseq, ' ');
        if (blank != nullptr && blank[1] != 0) {
            SetMethod(blank + 1);
        }
    } else {
        m_peerId = m_fromUser.c_str();
    }
    m_via = "";
    m_branch = "";
    const char* via = GetHead("Via");
    for (const char* item = via; *item != 0;) {
        const char* end = strchrnul(item, ';');
        // The search ends with the item, so an item without a value, such as "rport", does not
        // pick up the '=' of the next one.
        const auto* eq = static_cast<const char*>(std::memchr(item, '=', static_cast<std::size_t>(end - item)));
        if (item == via) {
            m_via = Trimmed(item, end).c_str();
        } else if (eq != nullptr && strcasecmp(Trimmed(item, eq).c_str(), "branch") == 0) {
            m_branch = Trimmed(eq + 1, end).c_str();
        }
        if (*end == 0) {
            break;
        }
        item = end + 1;
    }
    return HTTP_FRAME_COMPLETE;
}

CSIPProtocol* CSIPProtocol::CreateResponse(int status, const char* reason)
{
    auto* response = new CSIPProtocol();
    response->m_peerId = m_peerId.c_str();
    response->m_peerHost = m_peerHost.c_str();
    response->m_peerPort = m_peerPort;
    response->m_cseq = m_cseq;
    response->SetHead("From", GetHead("From"));
    for (const char* name : {"Via", "Record-Route", "Route"}) {
        AddEvery(*this, *response, name);
    }
    response->SetHead("Call-ID", GetHead("Call-ID"));
    response->SetHead("CSeq", GetHead("CSeq"));
    const char* to = GetHead("To");
    if (*to != 0) {
        // The tag is the request's branch, so answering the same request again gives the same To
        // tag. The whole header is held to 255 characters.
        if (std::strstr(to, "tag=") == nullptr) {
            response->SetHead("To", (std::string(to) + ";tag=" + m_branch.c_str()).substr(0, 255).c_str());
        } else {
            response->SetHead("To", to);
        }
    }
    char line[256];
    std::snprintf(line, sizeof(line), "SIP/2.0 %d %s", status, reason != nullptr ? reason : "");
    // A status line written where the request line goes: no method word, the line as the path
    // (a reason with a line break is refused: it would start a header of its own).
    response->SetMethod("");
    response->SetUrl(line, nullptr, 0);
    return response;
}

CSIPProtocol* CSIPProtocol::CreateRequest(const char* method, int n)
{
    // The response supplies the dialog headers; its empty method, CSeq and status line are all
    // replaced below, so these calls must come after it.
    CSIPProtocol* request = CreateResponse(200, "OK");
    request->SetMethod(method);
    const int number = n < 0 ? m_cseq : n;
    request->m_cseq = number;
    request->SetHead("CSeq", (std::to_string(number) + " " + (method != nullptr ? method : "")).c_str());
    char path[128];
    std::snprintf(path, sizeof(path), "sip:%s@%s:%d", m_peerId.c_str(), m_peerHost.c_str(), m_peerPort);
    request->SetUrl(path, nullptr, 0);
    return request;
}

}  // namespace NSXPTL

namespace {

std::string Md5Hex(const std::string& text)
{
    char out[33] = {0};
    OS::MD5HexString(out, text.data(), static_cast<int>(text.size()));
    return out;
}

std::string Text(const char* s)
{
    return s != nullptr ? s : "";
}

}  // namespace

char* SIP_DigestResponse(char* out, const char* user, const char* password, const char* realm, const char* uri,
                         const char* nonce)
{
    if (out == nullptr) {
        return nullptr;
    }
    // The whole texts are hashed: a long realm or nonce cut short would give a response no server
    // accepts.
    const std::string ha1 = Md5Hex(Text(user) + ":" + Text(realm) + ":" + Text(password));
    const std::string ha2 = Md5Hex("REGISTER:" + Text(uri));
    const std::string response = Md5Hex(ha1 + ":" + Text(nonce) + ":" + ha2);
    // 32 hex digits and the NUL.
    std::memcpy(out, response.c_str(), 33);
    return out;
}

char* SIP_MD5ToHex(const unsigned char* bytes, char* out)
{
    if (bytes == nullptr || out == nullptr) {
        return out;
    }
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // The high half of each byte comes first: 0xa5 is written as "a5".
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    out[32] = 0;
    return out;
}

int SIP_MakeNumericId(int number, OS::SZString& out)
{
    char id[48];
    std::snprintf(id, sizeof(id), "%d%09" PRIu64, number, OS::GetCurrentTimeMs());
    // Millisecond time has 13 digits today, so the cut falls inside the text: number 7 at
    // 1700000000123 gives "7170000000".
    id[10] = 0;
    out = id;
    return 10;
}

int SIP_IsValidId(const char* text)
{
    if (text == nullptr) {
        return 0;
    }
    std::size_t n = std::strlen(text);
    if (n < 1 || n > 32) {
        return 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        // Explicit ranges keep the test independent of the locale, which isalnum is not.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            return 0;
        }
    }
    return 1;
}

const char* SIP_MakeBranch(OS::SZString& out, const char* text)
{
    if (text != nullptr && *text != 0) {
        out = (std::string("z9hG4bK") + text).c_str();
        return out.c_str();
    }
    char branch[7 + 16 + 1] = "z9hG4bK";
    OS::RandomStr(branch + 7, 16);
    out = branch;
    return out.c_str();
}

const char* SIP_GetDomainId(OS::SZString& out, const char* id)
{
    if (id != nullptr && std::strlen(id) == 20) {
        // Unlike SIP_GetCivilCode this does not clear out, so text already in it stays in front,
        // also when the id is refused.
        out.append(id, 9);
    }
    return out.c_str();
}

const char* SIP_GetCivilCode(OS::SZString& out, const char* id)
{
    out = "";
    if (id == nullptr || std::strlen(id) != 20) {
        return out.c_str();
    }
    int keep = 6;
    // The longer run of zeros is tested first because it also satisfies the test for "00". An id
    // starting "340000" keeps "34", "340200" keeps "3402" and "340203" keeps all six.
    if (std::memcmp(id + 2, "0000", 4) == 0) {
        keep = 2;
    } else if (std::memcmp(id + 4, "00", 2) == 0) {
        keep = 4;
    }
    out.SetValueLen(id, keep);
    return out.c_str();
}
