/*
 * Builds, reads and cuts SIP messages with JSON bodies that travel over a byte stream.
 * CXSIPPtlParser finds each message in the stream, has a CXSIPProtocol parse it and passes it to
 * its receiver. A message keeps its dialog fields in one record: Parse fills it from the headers,
 * NewResponse copies it, and ToString writes headers from it. The body is parsed only when first
 * asked for, and its tree is owned by the message. CXSIPPtlUser holds both ends' addresses and the
 * CSeq counter, and fills the record of new requests; the handles it puts into the Call-ID come
 * back in the response and tell whom it answers.
 */
#include "proto/XSIPProtocol.h"

#include "platform/sys/random.h"
#include "proto/SIPProtocol.h"
#include "strings/StrUtils.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <strings.h>

namespace NSXPTL {

namespace {

// The process-wide ids written into built Call-IDs; set once at application start.
SZString& AppId()
{
    // Allocated once and not deleted, so the text stays usable while static objects are destroyed
    // at exit.
    static auto* id = new SZString("SIPAPPID");
    return *id;
}

SZString& RunId()
{
    static auto* id = new SZString("SIPRUNID");
    return *id;
}

// Letters and digits for tags and branches, from a per-thread store of the kernel's random bytes
// refilled a block at a time: a read for every message would cost more than the rest of its packing.
// Writes n (at most 32) of them and a NUL into text; returns text.
char* Random(int n, char* text)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int kBlock = 1024;
    struct SPool {
        unsigned char bytes[kBlock];
        int used = kBlock;
    };
    // One pool for each thread, so no lock is needed. It starts with used equal to kBlock, which
    // makes the first call fill it.
    static thread_local SPool pool;
    n = n < 32 ? n : 32;
    // The caller's buffer needs n + 1 bytes.
    text[n] = 0;
    for (int i = 0; i < n; ++i) {
        if (pool.used == kBlock) {
            // When the kernel gives no bytes the whole text is written anew by the other
            // generator. The pool still counts as used up, so the next call tries the kernel
            // again.
            if (!sys::random_bytes(pool.bytes, sizeof(pool.bytes))) {
                return OS::RandomStr(text, n);
            }
            pool.used = 0;
        }
        text[i] = alphabet[pool.bytes[pool.used++] % 62];
    }
    return text;
}

// One piece of a joined text: a text as "%s" writes it (null as empty) or an int as "%d" does.
struct SPiece {
    // The pointer is only borrowed: the text must live until the Join call it is passed to has
    // returned.
    SPiece(const char* t) : text(t != nullptr ? t : "") { }  // NOLINT: converts like a text
    SPiece(const SZString& t) : text(t.c_str()) { }  // NOLINT: converts like a text
    SPiece(int value)  // NOLINT: converts like a number
    {
        // std::to_chars writes no NUL, so the length is kept beside the digits. The longest int,
        // "-2147483648", takes 11 of the 12 bytes; text stays null and marks the piece as a
        // number.
        digits = static_cast<int>(std::to_chars(number, number + sizeof(number), value).ptr - number);
    }
    const char* text = nullptr;
    char number[12];
    int digits = 0;
};

// The pieces one after the other into out, which keeps its room from one text to the next.
const char* Join(std::string& out, std::initializer_list<SPiece> pieces)
{
    // Cleared before the pieces are read, so no piece may point into out itself.
    out.clear();
    for (const SPiece& piece : pieces) {
        if (piece.text != nullptr) {
            out.append(piece.text);
        } else {
            out.append(piece.number, static_cast<std::size_t>(piece.digits));
        }
    }
    return out.c_str();
}

// A branch: the magic prefix every SIP peer looks for, then text or 16 random characters.
void SetBranch(SZString& out, const char* text)
{
    if (text != nullptr && *text != 0) {
        std::string branch;
        out = Join(branch, {"z9hG4bK", text});
        return;
    }
    // Seven characters of prefix, 16 random ones and the NUL that Random writes.
    char branch[7 + 16 + 1] = "z9hG4bK";
    Random(16, branch + 7);
    out = branch;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char small[256];
    va_list copy;
    // The first pass uses up its argument list, and a text too long for the small buffer needs a
    // second pass over the same arguments.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    std::string out;
    if (n >= 0 && n < static_cast<int>(sizeof(small))) {
        out = small;
    } else if (n >= 0) {
        // vsnprintf also writes a NUL, so the string is made one longer for the call and cut back
        // after it. A negative n, a format error, leaves the result empty.
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(&out[0], out.size(), format, args);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(args);
    return out;
}

// The two fields of "sip:user@host" (or "<sip:user@host>"), when the text has that form.
void SplitSipUri(const char* text, const char* prefix, SZString& user, SZString& host)
{
    std::size_t m = std::strlen(prefix);
    if (std::strncmp(text, prefix, m) != 0) {
        return;
    }
    const char* u = text + m;
    const char* at = std::strchr(u, '@');
    if (at == nullptr || at == u) {
        return;
    }
    const char* h = at + 1;
    const char* end = h + std::strcspn(h, ">");
    if (end == h) {
        return;
    }
    user.SetValueLen(u, static_cast<int>(at - u));
    host.SetValueLen(h, static_cast<int>(end - h));
}

// Gives root exactly this item under key and takes ownership of it. Adding without the test would
// leave two members of the same name, of which a reader finds the first.
void SetMember(cJSON* root, const char* key, cJSON* item)
{
    if (cJSON_GetObjectItemCaseSensitive(root, key) != nullptr) {
        cJSON_ReplaceItemInObjectCaseSensitive(root, key, item);
    } else {
        cJSON_AddItemToObject(root, key, item);
    }
}

struct SNameType {
    const char* name;
    int type;
};
// The body's Name and the type GetMsgType reports for it. Whole names are compared, ignoring case,
// so "NetLog" does not catch "NetLog_Login" and the order does not matter.
const SNameType kMessageNames[] = {
    {"Keepalive", XSIP_KEEPALIVE},
    {"Catalog", XSIP_CATALOG},
    {"RecordInfo", XSIP_RECORD_INFO},
    {"NetShareData", XSIP_NET_SHARE_DATA},
    {"NetLog", XSIP_NET_LOG},
    {"NetLog_Login", XSIP_NET_LOG_LOGIN},
    {"NetLog_GetList", XSIP_NET_LOG_GET_LIST},
    {"NetLog_Select", XSIP_NET_LOG_SELECT},
    {"LogClientRegister", XSIP_LOG_CLIENT_REGISTER},
    {"LogClientSet", XSIP_LOG_CLIENT_SET},
    {"LogClientState", XSIP_LOG_CLIENT_STATE},
    {"NetGetConfig", XSIP_NET_GET_CONFIG},
    {"NetSetConfig", XSIP_NET_SET_CONFIG},
    {"NetShareNotify", XSIP_NET_SHARE_NOTIFY},
};

}  // namespace

CXSIPProtocol::CXSIPProtocol()
{
    SetProtocol("SIP", "2.0");
    SetVersionToken("SIP/2.0");
}

// The message owns the parsed body; m_param points into that tree and is not freed by itself.
CXSIPProtocol::~CXSIPProtocol()
{
    delete m_body;
}

void CXSIPProtocol::SetMethodWord(const char* word)
{
    m_methodWord = word != nullptr ? word : "";
}

// Fills the record from one complete message; any other result of the codec becomes
// kXSIPParseFailed. Header texts are stored whole as well as in parts, and ToString prefers the
// whole text, so a parsed header is written back as it came.
int CXSIPProtocol::Parse(const char* data, int length)
{
    if (CHttpPtl::Parse(data, length) != HTTP_FRAME_COMPLETE) {
        return kXSIPParseFailed;
    }
    SXSIPRecord& r = m_record;
    r.requestUri = GetPath();
    SplitSipUri(r.requestUri.c_str(), "sip:", r.uriUser, r.uriHost);
    // The first header of each name the record reads, found in one walk (names ignore case).
    static const char* const kNames[] = {"Via", "From", "To", "CSeq", "Call-ID"};
    const char* values[5];
    FindHeads(kNames, 5, values);
    const char* viaValue = values[0];
    const char* fromValue = values[1];
    const char* toValue = values[2];
    const char* cseq = values[3];
    const char* callIdValue = values[4];
    r.via = viaValue != nullptr ? viaValue : "";
    const char* via = r.via.c_str();
    // A Via has a blank between the protocol and the address. Without one, viaFirst and branch are
    // not touched.
    const char* blank = std::strchr(via, ' ');
    if (blank != nullptr && blank != via) {
        // Items between ';': the first is the sent-by part, the last "branch=" one names the branch.
        const char* branch = nullptr;
        const char* branchEnd = nullptr;
        for (const char* item = via;;) {
            const char* itemEnd = strchrnul(item, ';');
            if (item == via) {
                r.viaFirst.SetValueLen(item, static_cast<int>(itemEnd - item));
            }
            if (itemEnd - item >= 7 && std::memcmp(item, "branch=", 7) == 0) {
                branch = item + 7;
                branchEnd = itemEnd;
            }
            if (*itemEnd == 0) {
                break;
            }
            item = itemEnd + 1;
        }
        if (branch != nullptr) {
            r.branch.SetValueLen(branch, static_cast<int>(branchEnd - branch));
        }
    }
    struct {
        SZString* text;
        SZString* user;
        SZString* host;
        SZString* tag;
        const char* value;
    } parties[] = {{&r.from, &r.fromUser, &r.fromHost, &r.fromTag, fromValue},
                   {&r.to, &r.toUser, &r.toHost, &r.toTag, toValue}};
    // From and To have the same form, so one loop fills both sets of fields. The tag is everything
    // behind ";tag=" up to the end of the header.
    for (auto& party : parties) {
        *party.text = party.value != nullptr ? party.value : "";
        if (party.text->length() != 0) {
            SplitSipUri(party.text->c_str(), "<sip:", *party.user, *party.host);
            const char* tag = std::strstr(party.text->c_str(), ";tag=");
            if (tag != nullptr) {
                *party.tag = tag + 5;
            }
        }
    }
    if (cseq != nullptr) {
        r.cseq = std::atoi(cseq);
        // "7 MESSAGE" gives number 7 and the word MESSAGE. In a response this is the only place
        // that names the method, and ToString needs the word to write CSeq again.
        const char* space = std::strchr(cseq, ' ');
        if (space != nullptr && space[1] != 0) {
            m_methodWord = space + 1;
        }
    }
    // The other side is the one that sent this message: the addressee of the original request when
    // it is a response, else the sender.
    r.remoteUser = GetXKind() == HTTP_CODE_SIP ? r.toUser.c_str() : r.fromUser.c_str();
    r.callId = callIdValue != nullptr ? callIdValue : "";
    ReadXcid(r.callId.c_str());
    // The old tree goes together with m_param, which points into it. The body text is only copied
    // here and parsed by LoadParsedBody, so a message whose body nobody reads costs no JSON parse.
    delete m_body;
    m_body = nullptr;
    m_param = nullptr;
    m_parsedBody = GetContent();
    m_bodyPending = true;
    return 1;
}

// Recovers from the Call-ID what XcidCallId wrote into it. "XCID_app_run_cam_5_0_12_0_9" gives the
// ids "app", "run" and "cam", senderHandle 5, second 0, msgId 12, fourth 0 and pendingReplyId 9. A
// Call-ID of another form leaves the record's ids and numbers alone.
void CXSIPProtocol::ReadXcid(const char* callId)
{
    if (std::strncmp(callId, "XCID_", 5) != 0) {
        return;
    }
    // "XCID_app_run_user_n4_n5_n6_n7_n8" and anything after a ninth '_': the starts of items 1 to
    // 8 and the end of item 8.
    const char* starts[10] = {callId};
    int items = 1;
    const char* p = callId;
    // Each round steps past one '_' and notes where the next item starts; starts[0] is the "XCID"
    // word itself.
    while (items < 10 && (p = std::strchr(p, '_')) != nullptr) {
        starts[items++] = ++p;
    }
    // Item 8 must have a start, which takes eight separators. Nothing has been stored before this
    // test, so a short Call-ID changes nothing.
    if (items < 9) {
        return;
    }
    SXSIPRecord& r = m_record;
    // The next item's start less one for the '_' is this item's end.
    r.appId.SetValueLen(starts[1], static_cast<int>(starts[2] - starts[1] - 1));
    r.runId.SetValueLen(starts[2], static_cast<int>(starts[3] - starts[2] - 1));
    r.userId.SetValueLen(starts[3], static_cast<int>(starts[4] - starts[3] - 1));
    // Each number ends at its '_', where the number reader stops as well.
    SetCallIdNumbers(std::atoi(starts[4]), std::atoi(starts[5]), std::atoi(starts[6]), std::atoi(starts[7]),
                     std::atoi(starts[8]));
}

// With ownIds the application and run ids come from the record, so a response repeats those of the
// requester; a request carries the ids of this process.
const char* CXSIPProtocol::XcidCallId(bool ownIds, std::string& out) const
{
    const SXSIPRecord& r = m_record;
    return Join(out,
                {"XCID_", ownIds ? r.appId.c_str() : AppId().c_str(), "_", ownIds ? r.runId.c_str() : RunId().c_str(),
                 "_", r.userId, "_", r.senderHandle, "_", r.second, "_", r.msgId, "_", r.fourth, "_",
                 r.pendingReplyId});
}

// Completes the headers from the record and then has the codec write the message. For each header
// a whole text in the record wins over the single parts. Missing parts of a request are filled
// into the record itself, so a second call writes the same From tag instead of a new one.
const char* CXSIPProtocol::ToString(int* length)
{
    SXSIPRecord& r = m_record;
    bool sipResponse = GetXKind() == HTTP_CODE_SIP;
    // Scratch room shared by the Join calls below: a result points into it and holds only until
    // the next Join.
    std::string text;
    text.reserve(128);
    // These defaults belong to a request; a response has its start line from SetResponse.
    if (!sipResponse) {
        if (r.viaTransport.length() == 0) {
            r.viaTransport = "SIP/2.0/TCP";
        }
        if (r.fromTag.length() == 0) {
            char tag[11];
            r.fromTag = Random(10, tag);
        }
        if (m_methodWord.length() == 0) {
            m_methodWord = "MESSAGE";
        }
        if (r.from.length() == 0 && r.fromUser.length() == 0 && r.uriUser.length() != 0) {
            r.from = r.uriUser.c_str();
        }
        if (r.to.length() == 0 && r.toUser.length() == 0) {
            r.toUser = Join(text, {GetHost(), ":", GetPort()});
        }
        // The word is what CSeq will name, so the start line is given the same one; in a request
        // the two have to agree.
        SetMethod(m_methodWord.c_str());
        SetPath(r.requestUri.length() != 0 ? r.requestUri.c_str() : Join(text, {"sip:", r.uriUser, "@", r.uriHost}));
    }
    // A Via already among the headers is kept. In a response these are the ones NewResponse
    // copied, and they lead it back along the request's path.
    if (*GetHead("Via", "") == 0) {
        if (r.via.length() != 0) {
            SetHead("Via", r.via.c_str());
        } else if (r.branch.length() != 0) {
            SetHead("Via", Join(text, {r.viaTransport, " ", r.viaHost, ":", r.viaPort, ";rport;branch=", r.branch}));
        } else if (r.viaHost.length() != 0 && r.viaPort > 0) {
            SetHead("Via", Join(text, {r.viaTransport, " ", r.viaHost, ":", r.viaPort, ";rport"}));
        }
    }
    // A received Call-ID is repeated unchanged, which lets the requester match the response.
    // Otherwise one is built as soon as the user id or one of the numbers is set; with none of
    // them this method sets no Call-ID.
    if (r.callId.length() != 0) {
        SetHead("Call-ID", r.callId.c_str());
    } else if (r.userId.length() != 0 || r.senderHandle != 0 || r.second != 0 || r.msgId != 0 || r.fourth != 0 ||
               r.pendingReplyId != 0) {
        SetHead("Call-ID", XcidCallId(sipResponse, text));
    }
    if (r.from.length() != 0) {
        SetHead("From", r.from.c_str());
    } else if (r.fromTag.length() != 0) {
        SetHead("From", Join(text, {"<sip:", r.fromUser, "@", r.fromHost, ">;tag=", r.fromTag}));
    } else if (r.fromUser.length() != 0) {
        SetHead("From", Join(text, {"<sip:", r.fromUser, "@", r.fromHost, ">"}));
    }
    if (r.to.length() != 0) {
        if (std::strstr(r.to.c_str(), "tag=") != nullptr || r.toTag.length() == 0) {
            SetHead("To", r.to.c_str());
        } else {
            SetHead("To", Join(text, {r.to, ";tag=", r.toTag}));
        }
    } else if (r.toTag.length() != 0) {
        SetHead("To", Join(text, {"<sip:", r.toUser, "@", r.toHost, ">;tag=", r.toTag}));
    } else if (r.toUser.length() != 0) {
        SetHead("To", Join(text, {"<sip:", r.toUser, "@", r.toHost, ">"}));
    }
    // A response names the method of its request in CSeq, as every SIP peer expects.
    if (r.cseq > 0 || m_methodWord.length() != 0) {
        SetHead("CSeq", Join(text, {r.cseq, " ", m_methodWord}));
    }
    // Last, because the codec writes the headers as they stand now.
    return CHttpPtl::ToString(length);
}

// Answers this message with its own dialog fields: the record is copied whole, and ToString later
// writes From, To, Call-ID and CSeq from it. The new message has no reference yet.
CXSIPProtocol* CXSIPProtocol::NewResponse(int status, const char* reason)
{
    auto* response = new CXSIPProtocol();
    for (const char* name : {"Via", "Record-Route", "Route"}) {
        // Walks all headers for each name, so several Via or Route headers are copied in the order
        // they arrived.
        for (const SHttpPair& pair : GetHeads()) {
            if (strcasecmp(pair.name.c_str(), name) == 0) {
                response->AddHead(name, pair.value.c_str());
            }
        }
    }
    response->m_record = m_record;
    // SIP wants a tag in the To of a response. One already given by the request names an existing
    // dialog and is kept.
    if (response->m_record.toTag.length() == 0) {
        char tag[11];
        response->m_record.toTag = Random(10, tag);
    }
    // Makes ToString treat the message as a response, which leaves out the request defaults and
    // writes the requester's ids in a built Call-ID.
    response->SetXKind(HTTP_CODE_SIP);
    response->m_methodWord = m_methodWord.c_str();
    // The answer uses an encoding the requester said it accepts.
    response->SetCompress(GetAcceptEncoding());
    response->SetResponse(status, reason);
    return response;
}

CHttpPtl* CXSIPProtocol::CreateResponse(int status, const char* reason)
{
    CXSIPProtocol* response = NewResponse(status, reason);
    // Set after NewResponse, whose constructor call has put in the SIP protocol.
    response->SetProtocol("HTTP", "1.1");
    return response;
}

CXSIPProtocol* CXSIPProtocol::NewResponseWithParams(int status, const char* reason, const char* sParam, int nParam1,
                                                    int nParam2, int nParam3, int lParam)
{
    // The session id and the name come from the received body, so it has to be read before they
    // are passed on. The requester's handle from the Call-ID goes back as the ObjectID.
    LoadParsedBody();
    CXSIPProtocol* response = NewResponse(status, reason);
    response->SetJsonXmsgEx(m_record.senderHandle, m_sessionId, m_name.c_str(), status, reason, sParam, nParam1,
                            nParam2, nParam3, lParam);
    return response;
}

CXSIPProtocol* CXSIPProtocol::NewResponseWithBody(int status, const char* reason, const char* body)
{
    // Loads m_name and m_sessionId, which the answer repeats; the name also decides under which
    // key the body is wrapped.
    LoadParsedBody();
    CXSIPProtocol* response = NewResponse(status, reason);
    SetJsonBody(response, m_record.senderHandle, m_sessionId, m_name.c_str(), body, status, reason);
    return response;
}

// The node is only printed and stays the caller's. A null node gives a response with status
// -100000 and no body.
CXSIPProtocol* CXSIPProtocol::NewResponseWithJson(cJSON* node)
{
    LoadParsedBody();
    if (node == nullptr) {
        return NewResponse(-100000, "ERROR");
    }
    CXSIPProtocol* response = NewResponse(0, "");
    char* text = cJSON_Print(node);
    SetJsonBody(response, m_record.senderHandle, m_sessionId, m_name.c_str(), text, 0, "");
    // SetJsonBody works on its own parse of the text, so the printed copy can be freed at once.
    cJSON_free(text);
    return response;
}

// Replaces m_body without freeing it, so the callers make sure that it is null. In
// {"Name":"Login","Login":{"sParam":"a"}} the Name selects the member that becomes m_param, here
// {"sParam":"a"}; the pointer is valid as long as m_body.
void CXSIPProtocol::LoadBody(const char* text) const
{
    m_body = new XBASIC::CUlvJson(text);
    cJSON* root = m_body->GetJson(nullptr);
    m_name = XBASIC::CUlvJson::GetValueToStr(root, "Name", "").c_str();
    m_ret = XBASIC::CUlvJson::GetValueToInt(root, "Ret", 0);
    m_strRet = XBASIC::CUlvJson::GetValueToStr(root, "StrRet", "").c_str();
    m_sessionId = XBASIC::CUlvJson::GetValueToInt(root, "SessionID", 0);
    m_objectId = XBASIC::CUlvJson::GetValueToInt(root, "ObjectID", 0);
    m_param =
        root != nullptr && m_name.length() != 0 ? cJSON_GetObjectItemCaseSensitive(root, m_name.c_str()) : nullptr;
}

void CXSIPProtocol::LoadParsedBody() const
{
    if (m_bodyPending) {
        // Cleared first, so the text is read once. A message that was built and not parsed is
        // never pending and returns at once.
        m_bodyPending = false;
        LoadBody(m_parsedBody.c_str());
        // The tree holds what the text said: the copy need not stay beside the content.
        m_parsedBody.PointToStr(nullptr);
    }
}

// A parsed message gives the body it was received with, a built one the content it has at the
// first call. The tree is kept, so a later change of the content shows only after ReloadJsonBody.
// The result belongs to the message and ends with the next reload, parse or destruction.
XBASIC::CUlvJson* CXSIPProtocol::GetJsonBody()
{
    LoadParsedBody();
    if (m_body == nullptr) {
        LoadBody(GetContent());
    }
    return m_body;
}

XBASIC::CUlvJson* CXSIPProtocol::ReloadJsonBody()
{
    // Dropping the pending mark makes GetJsonBody read the present content rather than the text
    // kept by Parse; m_body must be null for it to read at all.
    m_bodyPending = false;
    delete m_body;
    m_body = nullptr;
    m_param = nullptr;
    return GetJsonBody();
}

const char* CXSIPProtocol::GetSParam(const char* def)
{
    GetJsonBody();
    cJSON* item = m_param != nullptr ? cJSON_GetObjectItemCaseSensitive(m_param, "sParam") : nullptr;
    // cJSON_IsString is false for null too, so a missing member and one of another type both give
    // def. The text lies in the body tree and lives as long as it.
    return cJSON_IsString(item) ? item->valuestring : def;
}

int CXSIPProtocol::GetNParam1(int def)
{
    // m_param is set only once the body has been read; the same holds for the getters below.
    GetJsonBody();
    return XBASIC::CUlvJson::GetValueToInt(m_param, "nParam1", def);
}

int CXSIPProtocol::GetNParam2(int def)
{
    GetJsonBody();
    return XBASIC::CUlvJson::GetValueToInt(m_param, "nParam2", def);
}

int CXSIPProtocol::GetNParam3(int def)
{
    GetJsonBody();
    return XBASIC::CUlvJson::GetValueToInt(m_param, "nParam3", def);
}

int CXSIPProtocol::GetLParam(int def)
{
    GetJsonBody();
    return XBASIC::CUlvJson::GetValueToInt(m_param, "lParam", def);
}

// The numbers reach the Call-ID only while the record has no whole callId, which ToString prefers.
void CXSIPProtocol::SetCallIdNumbers(int senderHandle, int second, int msgId, int fourth, int pendingReplyId)
{
    m_record.senderHandle = senderHandle;
    m_record.second = second;
    m_record.msgId = msgId;
    m_record.fourth = fourth;
    m_record.pendingReplyId = pendingReplyId;
}

int CXSIPProtocol::SetJsonXmsg(int objectId, int sessionId, const char* name, const char* sParam, int nParam1,
                               int nParam2, int nParam3, int lParam)
{
    // kXSIPNoRet and the empty text keep Ret and StrRet from being added to the body.
    return SetJsonXmsgEx(objectId, sessionId, name, kXSIPNoRet, "", sParam, nParam1, nParam2, nParam3, lParam);
}

// Builds the parameter object and leaves the envelope to SetJsonBody. Name "Login", sParam "a",
// nParam1 2 and session 10 give a body with "Login":{"sParam":"a","nParam1":2}, "Name":"Login" and
// "SessionID":"0x0000000a".
int CXSIPProtocol::SetJsonXmsgEx(int objectId, int sessionId, const char* name, int ret, const char* strRet,
                                 const char* sParam, int nParam1, int nParam2, int nParam3, int lParam)
{
    SetHead("Content-Type", "json_xmsg");
    cJSON* payload = cJSON_CreateObject();
    if (sParam != nullptr && *sParam != 0) {
        cJSON_AddStringToObject(payload, "sParam", sParam);
    }
    const struct {
        const char* key;
        int value;
    } numbers[] = {{"nParam1", nParam1}, {"nParam2", nParam2}, {"nParam3", nParam3}, {"lParam", lParam}};
    for (const auto& n : numbers) {
        // A zero is left out, so the reader's GetNParam1 and its like fall back to their def; a
        // def other than 0 hides that zero was sent.
        if (n.value != 0) {
            cJSON_AddNumberToObject(payload, n.key, n.value);
        }
    }
    char* text = cJSON_Print(payload);
    cJSON_Delete(payload);
    int r = SetJsonBody(this, objectId, sessionId, name, text, ret, strRet);
    cJSON_free(text);
    return r;
}

// Puts text into the envelope of Name, SessionID, ObjectID, Ret and StrRet and makes it the
// content of msg. The result is 0 in every case; when the text is empty, is not JSON or cannot be
// wrapped, the content stays as it was.
int CXSIPProtocol::SetJsonBody(CXSIPProtocol* msg, int objectId, int sessionId, const char* name, const char* text,
                               int ret, const char* strRet)
{
    if (msg == nullptr || text == nullptr || *text == 0) {
        return 0;
    }
    cJSON* root = nullptr;
    // A plain search for the three quoted keys. A text that has them counts as a finished envelope
    // and is not wrapped again, though SessionID and the other fields are still replaced below.
    bool complete = std::strstr(text, "\"ObjectID\"") != nullptr && std::strstr(text, "\"Name\"") != nullptr &&
        std::strstr(text, "\"SessionID\"") != nullptr;
    if (complete) {
        root = cJSON_Parse(text);
    } else if (name != nullptr && *name != 0) {
        root = cJSON_Parse(text);
        // A text that already has a member called name is used as it is; anything else, an array
        // or a number included, is put under that name. With name "Login", [1,2] becomes
        // {"Login":[1,2]}.
        if (root != nullptr && (!cJSON_IsObject(root) || cJSON_GetObjectItemCaseSensitive(root, name) == nullptr)) {
            cJSON* wrapper = cJSON_CreateObject();
            // The wrapper takes ownership of the old root, so only the wrapper is deleted later.
            cJSON_AddItemToObject(wrapper, name, root);
            root = wrapper;
        }
        if (root != nullptr) {
            SetMember(root, "Name", cJSON_CreateString(name));
        }
    }
    if (root == nullptr || !cJSON_IsObject(root)) {
        // Reached with null as well, which cJSON_Delete accepts.
        cJSON_Delete(root);
        return 0;
    }
    char session[16];
    // The session id travels as text of eight hex digits: 10 becomes "0x0000000a". The cast writes
    // a negative id as its 32 bits, -1 as "0xffffffff".
    std::snprintf(session, sizeof(session), "0x%08x", static_cast<unsigned>(sessionId));
    SetMember(root, "SessionID", cJSON_CreateString(session));
    // With objectId 0 an ObjectID already in the text stays.
    if (objectId != 0) {
        SetMember(root, "ObjectID", cJSON_CreateNumber(objectId));
    }
    if (ret != kXSIPNoRet) {
        SetMember(root, "Ret", cJSON_CreateNumber(ret));
    }
    if (strRet != nullptr && *strRet != 0) {
        SetMember(root, "StrRet", cJSON_CreateString(strRet));
    }
    char* printed = cJSON_Print(root);
    cJSON_Delete(root);
    msg->SetContent(printed);
    cJSON_free(printed);
    return 0;
}

// There is no lock, so this has to be done before other threads build messages. Neither id may
// contain '_', which separates the items of the Call-ID and would shift those behind it.
void CXSIPProtocol::SetSipAppInfo(const char* appId, const char* runId)
{
    AppId() = appId != nullptr ? appId : "";
    RunId() = runId != nullptr ? runId : "";
}

SZString CXSIPProtocol::MakeBranch(const char* text)
{
    SZString branch;
    SetBranch(branch, text);
    return branch;
}

int CXSIPProtocol::MakeTimeId(int number, SZString& out)
{
    return SIP_MakeNumericId(number, out);
}

int CXSIPProtocol::IsSimpleId(const char* text)
{
    return SIP_IsValidId(text);
}

char* CXSIPProtocol::HexOfDigest(const unsigned char* bytes, char* out)
{
    return SIP_MD5ToHex(bytes, out);
}

char* CXSIPProtocol::SipDigest(char* out, const char* user, const char* password, const char* realm, const char* uri,
                               const char* nonce)
{
    return SIP_DigestResponse(out, user, password, realm, uri, nonce);
}

// The parser registers itself as the listener of its base, so errors arrive in OnDPError and are
// passed on to the receiver.
CXSIPPtlParser::CXSIPPtlParser(IXSIPPtlParser* receiver, int maxUnit) : CDataParser(this, maxUnit), m_receiver(receiver)
{
}

// Tells the base how long the unit at data is: a positive length, 0 to wait for more bytes, or a
// negative value when no unit starts here.
int CXSIPPtlParser::GetUnitLength(const char* data, int n)
{
    // Bytes that cannot begin a start line begin no unit: resynchronise instead of gluing them to
    // the message behind them.
    int start = CHttpPtl::BeginsStartLine(data, n);
    if (start <= 0) {
        return start;
    }
    int head = 0;
    int body = 0;
    int r = CheckHttpMessage(data, n, &head, &body);
    // The head alone fixes the length, so it is given while the body is still arriving: a head of
    // 200 bytes announcing 50 gives 250.
    if (r == HTTP_FRAME_COMPLETE || r == HTTP_FRAME_NEED_BODY) {
        return head + body;
    }
    // A chunked body without its end yet says nothing of the unit's length: wait for more.
    return r == HTTP_FRAME_NEED_CHUNKS ? 0 : r;
}

int CXSIPPtlParser::FindUnitStart(const char* data, int n)
{
    // The unit at the first byte was refused already: the nearest start word behind it.
    const char* nearest = nullptr;
    for (const char* word : {"SIP/2.", "MESSAGE ", "REGISTER ", "INVITE ", "LOGIN "}) {
        // Starting one byte further on means that a word found moves the stream forward by at
        // least one byte.
        const char* start = n > 1 ? OS::MemFindStr(data + 1, n - 1, word) : nullptr;
        if (start != nullptr && (nearest == nullptr || start < nearest)) {
            nearest = start;
        }
    }
    if (nearest != nullptr) {
        return static_cast<int>(nearest - data);
    }
    // Nothing to resume at: skip all but the last bytes, which may hold the first part of a word.
    constexpr int kKeep = 8;
    // The longest word, "REGISTER ", has nine characters, so at most eight of them can be waiting
    // at the end. Of 100 bytes 92 are skipped; with eight or fewer nothing is skipped yet.
    return n > kKeep ? n - kKeep : 0;
}

int CXSIPPtlParser::OnUnit(const char* data, int n)
{
    auto* msg = new CXSIPProtocol();
    // This reference covers the callback only. A receiver that keeps the message must take its
    // own, because the one here is released below.
    msg->AddRef();
    // The codec reads the unit as a C string: it gets a copy with its NUL.
    std::string unit(data, static_cast<std::size_t>(n));
    // A unit that does not parse, or has no known kind, is dropped without a call to the receiver.
    if (msg->Parse(unit.c_str(), n) == 1 && msg->GetXKind() != HTTP_CODE_NONE && m_receiver != nullptr) {
        int kind = msg->GetXKind();
        // The range test relies on the start-line kinds of responses being numbered together from
        // HTTP_CODE_HTTP to HTTP_CODE_RTSP. New kinds must respect that.
        if (kind >= HTTP_CODE_HTTP && kind <= HTTP_CODE_RTSP) {
            m_receiver->OnXSIPResponse(this, msg);
        } else {
            m_receiver->OnXSIPPacket(this, msg);
        }
    }
    msg->Release();
    return 0;
}

int CXSIPPtlParser::OnDPError(CDataParser*, int error, int value)
{
    return m_receiver != nullptr ? m_receiver->OnXSIPError(this, error, value) : 0;
}

int CXSIPPtlParser::OnDPProtocol(CDataParser*, const char*, int, int, int, CXPtl*, int, int, const char*)
{
    // Nothing to do: messages reach the receiver through OnUnit.
    return 0;
}

void CXSIPPtlUser::SetLocal(const char* userId, const char* address, const char* ip, int port)
{
    if (userId != nullptr) {
        m_localUserId = userId;
    }
    if (ip != nullptr) {
        m_localIp = ip;
        m_localPort = port;
    }
    if (address != nullptr) {
        m_localAddress = address;
    } else if (port > 0 || m_localIp.length() != 0) {
        std::string text;
        m_localAddress = Join(text, {m_localIp, ":", port});
    }
}

void CXSIPPtlUser::SetRemote(const char* userId, const char* address, const char* host, int port)
{
    // Unlike SetLocal, null empties the user id and the host. An empty address counts as not given
    // here and is made from host and port.
    m_remoteUserId = userId != nullptr ? userId : "";
    m_remoteHost = host != nullptr ? host : "";
    m_remotePort = port;
    if (address != nullptr && *address != 0) {
        m_remoteAddress = address;
    } else if (port > 0 || m_remoteHost.length() != 0) {
        std::string text;
        m_remoteAddress = Join(text, {m_remoteHost, ":", port});
    }
}

// Fills the record of a new request from the two ends; ToString turns it into headers later.
// SetLocal and SetRemote must have run, as their fields are copied now. No reference is taken: the
// caller takes the first, as OnUnit does.
CXSIPProtocol* CXSIPPtlUser::CreateRequest(int senderHandle, int second, int msgId, int fourth, int pendingReplyId,
                                           const char* method)
{
    auto* msg = new CXSIPProtocol();
    msg->SetHead("Content-Type", "json");
    msg->SetHead("Accept-Encoding", "gzip, deflate");
    if (m_compress != 0) {
        msg->SetCompress(m_compress);
    }
    // The usual start value in SIP, which stops a message from circling between proxies.
    msg->SetHeadInt("Max-Forwards", 70);
    SXSIPRecord& r = msg->Record();
    r.cseq = NextCSeq();
    // Set both on the codec and as the word that ToString writes into CSeq.
    msg->SetMethod(method);
    msg->SetMethodWord(method);
    // The peer repeats the Call-ID in its response, where ReadXcid recovers these numbers and so
    // finds the waiting sender.
    msg->SetCallIdNumbers(senderHandle, second, msgId, fourth, pendingReplyId);
    r.userId = m_localUserId.c_str();
    r.uriUser = m_remoteUserId.c_str();
    r.uriHost = m_remoteAddress.c_str();
    r.viaTransport = "SIP/2.0/TCP";
    r.viaFirst = m_localAddress.c_str();
    // A fresh branch for each request, because SIP matches a response to its transaction by it.
    SetBranch(r.branch, nullptr);
    r.fromUser = m_localUserId.c_str();
    r.fromHost = m_localAddress.c_str();
    char tag[11];
    r.fromTag = Random(10, tag);
    r.toUser = m_remoteUserId.c_str();
    r.toHost = m_remoteAddress.c_str();
    r.remoteHost = m_remoteHost.c_str();
    r.remotePort = m_remotePort;
    r.viaHost = m_localIp.c_str();
    r.viaPort = m_localPort;
    return msg;
}

int CXSIPPtlUser::NextCSeq()
{
    // The highest number is tested before adding, since signed overflow is undefined; 0x7FFFFFFF
    // is followed by 1.
    m_cseq = m_cseq == 0x7FFFFFFF ? 1 : m_cseq + 1;
    if (m_cseq < 0) {
        m_cseq = 1;
    }
    return m_cseq;
}

// Refines the codec's kind by the Name in the body: a MESSAGE named "Keepalive" gives
// XSIP_KEEPALIVE. Without a JSON object, without a name or with a name not in the table the plain
// kind is returned.
int CXSIPPtlUser::GetMsgType(CXSIPProtocol* msg, int* session)
{
    int dummy = 0;
    int* out = session != nullptr ? session : &dummy;
    *out = 0;
    int kind = msg->GetXKind();
    if (msg->GetContentLength() < 0) {
        return kind;
    }
    if (kind == HTTP_CODE_MESSAGE) {
        const char* body = msg->GetContent();
        // Looks at the first byte only, which spares a body of another format the JSON parse.
        if (*body != '{') {
            return kind;
        }
        XBASIC::CUlvJson* json = msg->GetJsonBody();
        cJSON* root = json->GetJson(nullptr);
        SZString name = XBASIC::CUlvJson::GetValueToStr(root, "Name", "");
        msg->SetMsgName(name.c_str());
        if (name.length() == 0) {
            return kind;
        }
        *out = XBASIC::CUlvJson::GetValueToInt(root, "SessinID", 0);
        for (const SNameType& entry : kMessageNames) {
            if (strcasecmp(entry.name, name.c_str()) == 0) {
                return entry.type;
            }
        }
        return kind;
    }
    if (kind == HTTP_CODE_REGISTER) {
        // Remembers what the registering peer accepts; CreateRequest compresses later messages to
        // it accordingly.
        m_compress = msg->GetAcceptEncoding();
    }
    return kind;
}

const char* CXSIPPtlUser::GetFunTypeName(int number, SZString& out)
{
    // Padded to at least three digits: 7 gives "EFunType007" and 1000 gives "EFunType1000".
    out = Format("EFunType%03d", number).c_str();
    return out.c_str();
}

const char* CXSIPPtlUser::GetWorkTypeName(int number, SZString& out)
{
    out = Format("ServerWorkType%03d", number).c_str();
    return out.c_str();
}

const char* CXSIPPtlUser::MethodName(int index)
{
    // Callers choose by position, so a new method goes at the end and the bound 6 below grows with
    // it. An index outside the table gives MESSAGE.
    static const char* const names[] = {"MESSAGE", "GET_PARAMETER", "SET_PARAMETER", "OPTIONS", "SUBSCRIBE", "NOTIFY"};
    return index >= 0 && index < 6 ? names[index] : "MESSAGE";
}

}  // namespace NSXPTL
