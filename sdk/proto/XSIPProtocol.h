// XSIP, the SDK's SIP-shaped text protocol towards its service peers: one message (start line,
// SIP header record, XCID Call-ID and JSON body on top of the HTTP-family codec), the stream framer
// that cuts messages out of a TCP stream, and the builder and classifier of one session.
// No locks: a message, framer or builder belongs to the thread of the object that owns it (a
// message's const readers too: its JSON body is read on first use); the process-wide application
// and run ids are set once, when the application starts.
#pragma once

#include "base/DataParser.h"
#include "json/UlvJson.h"
#include "proto/HttpPtl.h"

#include <string>

namespace NSXPTL {

// Passed as Ret: the JSON body gets no "Ret" member.
constexpr int kXSIPNoRet = -22032913;
// Parse result of a unit that is no XSIP message.
constexpr int kXSIPParseFailed = -99994;

// Message types of a received MESSAGE, by its body's "Name".
enum : int {
    XSIP_KEEPALIVE = 600,
    XSIP_CATALOG = 601,
    XSIP_RECORD_INFO = 602,
    XSIP_NET_SHARE_DATA = 603,
    XSIP_NET_LOG = 604,
    XSIP_NET_LOG_LOGIN = 605,
    XSIP_NET_LOG_GET_LIST = 606,
    XSIP_NET_LOG_SELECT = 607,
    XSIP_LOG_CLIENT_REGISTER = 608,
    XSIP_LOG_CLIENT_SET = 609,
    XSIP_LOG_CLIENT_STATE = 610,
    XSIP_NET_GET_CONFIG = 109,
    XSIP_NET_SET_CONFIG = 110,
    XSIP_NET_SHARE_NOTIFY = 614,
};

// The SIP header record of a message.
struct SXSIPRecord {
    SZString remoteUser;
    SZString requestUri;
    SZString uriUser;
    SZString uriHost;
    SZString via;
    SZString viaTransport{"SIP/2.0/TCP"};
    SZString viaFirst;
    SZString branch;
    SZString callId;
    SZString from;
    SZString fromUser;
    SZString fromHost;
    SZString fromTag;
    SZString to;
    SZString toUser;
    SZString toHost;
    SZString toTag;
    int cseq = -1;
    SZString viaHost;
    int viaPort = 0;
    SZString remoteHost;
    int remotePort = 0;
    SZString appId;
    SZString runId;
    SZString userId;
    int senderHandle = 0;
    int second = 0;
    int msgId = 0;
    int fourth = 0;
    int pendingReplyId = 0;
};

class CXSIPProtocol : public CHttpPtl {
public:
    CXSIPProtocol();
    ~CXSIPProtocol() override;

    // 1, or kXSIPParseFailed when the bytes are no complete message.
    int Parse(const char* data, int length) override;
    const char* ToString(int* length) override;
    CHttpPtl* CreateResponse(int status, const char* reason) override;

    // A response echoing this request's Via, Record-Route, Route, record and Call-ID; no reference
    // taken (the caller takes the first).
    CXSIPProtocol* NewResponse(int status, const char* reason);
    CXSIPProtocol* NewResponseWithParams(int status, const char* reason, const char* sParam, int nParam1, int nParam2,
                                         int nParam3, int lParam);
    CXSIPProtocol* NewResponseWithBody(int status, const char* reason, const char* body);
    CXSIPProtocol* NewResponseWithJson(cJSON* node);

    XBASIC::CUlvJson* GetJsonBody();
    XBASIC::CUlvJson* ReloadJsonBody();
    const char* GetSParam(const char* def);
    int GetNParam1(int def);
    int GetNParam2(int def);
    int GetNParam3(int def);
    int GetLParam(int def);

    void SetCallIdNumbers(int senderHandle, int second, int msgId, int fourth, int pendingReplyId);
    int SetJsonXmsg(int objectId, int sessionId, const char* name, const char* sParam, int nParam1, int nParam2,
                    int nParam3, int lParam);
    int SetJsonXmsgEx(int objectId, int sessionId, const char* name, int ret, const char* strRet, const char* sParam,
                      int nParam1, int nParam2, int nParam3, int lParam);
    static int SetJsonBody(CXSIPProtocol* msg, int objectId, int sessionId, const char* name, const char* text, int ret,
                           const char* strRet);
    static void SetSipAppInfo(const char* appId, const char* runId);
    static SZString MakeBranch(const char* text);
    // "%d%09lld" of the number and the current milliseconds, cut to 10 characters; returns 10.
    static int MakeTimeId(int number, SZString& out);
    // 1 for 1 to 32 ASCII letters or digits.
    static int IsSimpleId(const char* text);
    // The 16 bytes as 32 lower-case hex characters into out (33 bytes); returns out.
    static char* HexOfDigest(const unsigned char* bytes, char* out);
    // The RFC 2617 digest response of a SIP REGISTER (MD5, no qop) into out (33 bytes); returns out.
    static char* SipDigest(char* out, const char* user, const char* password, const char* realm, const char* uri,
                           const char* nonce);

    SXSIPRecord& Record() { return m_record; }
    const SXSIPRecord& Record() const { return m_record; }
    // The method word (the request's method, or for a response the method of its CSeq).
    const char* GetMethodWord() const { return m_methodWord.c_str(); }
    void SetMethodWord(const char* word);
    int GetXKind() const { return GetMethodCodeOf(); }
    void SetXKind(int kind) { SetMethodCode(kind); }
    const char* GetMsgName() const { return m_msgName.c_str(); }
    void SetMsgName(const char* name) { m_msgName = name != nullptr ? name : ""; }
    // The body's members; a parsed body is read on the first of these calls.
    const char* GetName() const
    {
        LoadParsedBody();
        return m_name.c_str();
    }
    int GetSessionId() const
    {
        LoadParsedBody();
        return m_sessionId;
    }
    int GetObjectId() const
    {
        LoadParsedBody();
        return m_objectId;
    }
    int GetRet() const
    {
        LoadParsedBody();
        return m_ret;
    }
    const char* GetStrRet() const
    {
        LoadParsedBody();
        return m_strRet.c_str();
    }
    cJSON* GetParamNode() const
    {
        LoadParsedBody();
        return m_param;
    }

private:
    // The "XCID_" Call-ID of the record written into out; returns its text.
    const char* XcidCallId(bool ownIds, std::string& out) const;
    // Reads the JSON body kept by Parse, once.
    void LoadParsedBody() const;
    void LoadBody(const char* text) const;
    // The record's ids and numbers from an "XCID_" Call-ID of nine or more '_'-separated items.
    void ReadXcid(const char* callId);

    SXSIPRecord m_record;
    SZString m_methodWord;
    SZString m_msgName;
    // The JSON body and its members. Parse keeps the received body's text and reads it on first use
    // (a message handled by its head alone never pays for its JSON); the members are what that text
    // held, whatever content is set afterwards.
    mutable XBASIC::CUlvJson* m_body = nullptr;
    mutable SZString m_name;
    mutable int m_sessionId = 0;
    mutable int m_objectId = 0;
    mutable cJSON* m_param = nullptr;
    mutable int m_ret = 0;
    mutable SZString m_strRet;
    mutable bool m_bodyPending = false;
    mutable SZString m_parsedBody;
};

class CXSIPPtlParser;

// The receiver of a framer. Messages are referenced only for the call: keep one with AddRef.
class IXSIPPtlParser {
public:
    virtual ~IXSIPPtlParser() = default;
    virtual int OnXSIPError(CXSIPPtlParser* parser, int error, int value) = 0;
    virtual int OnXSIPPacket(CXSIPPtlParser* parser, CXSIPProtocol* msg) = 0;
    virtual int OnXSIPResponse(CXSIPPtlParser* parser, CXSIPProtocol* msg) = 0;
};

// Cuts XSIP messages out of a TCP stream. The owner feeds received bytes through InputData and
// calls Reset when its connection closes.
class CXSIPPtlParser : public CDataParser, public IDataParserUser {
public:
    CXSIPPtlParser(IXSIPPtlParser* receiver, int maxUnit);

    int OnDPError(CDataParser* parser, int error, int value) override;
    int OnDPProtocol(CDataParser* parser, const char* body, int bodyLength, int msgId, int replyKey, CXPtl* msg,
                     int result, int sessionId, const char* name) override;

protected:
    int GetUnitLength(const char* data, int n) override;
    int FindUnitStart(const char* data, int n) override;
    int OnUnit(const char* data, int n) override;

private:
    IXSIPPtlParser* m_receiver;
};

// The message builder and classifier of one session: local and remote identities, CSeq numbers.
class CXSIPPtlUser {
public:
    CXSIPPtlUser() = default;
    virtual ~CXSIPPtlUser() = default;

    virtual void SetLocal(const char* userId, const char* address, const char* ip, int port);
    virtual void SetRemote(const char* userId, const char* address, const char* host, int port);
    // A new request without a reference taken.
    virtual CXSIPProtocol* CreateRequest(int senderHandle, int second, int msgId, int fourth, int pendingReplyId,
                                         const char* method);
    virtual int NextCSeq();
    virtual int GetMsgType(CXSIPProtocol* msg, int* session);
    virtual const char* GetFunTypeName(int number, SZString& out);
    virtual const char* GetWorkTypeName(int number, SZString& out);
    int GetCompressMode() const { return m_compress; }
    void SetCompressMode(int mode) { m_compress = mode; }
    // 0 MESSAGE, 1 GET_PARAMETER, 2 SET_PARAMETER, 3 OPTIONS, 4 SUBSCRIBE, 5 NOTIFY; else MESSAGE.
    static const char* MethodName(int index);

    const char* LocalUserId() const { return m_localUserId.c_str(); }
    const char* LocalAddress() const { return m_localAddress.c_str(); }
    const char* RemoteAddress() const { return m_remoteAddress.c_str(); }

protected:
    void SetCSeqCounter(int value) { m_cseq = value; }

private:
    SZString m_localUserId;
    SZString m_localAddress;
    SZString m_localIp;
    int m_localPort = 0;
    SZString m_remoteUserId;
    SZString m_remoteAddress;
    SZString m_remoteHost;
    int m_remotePort = 0;
    int m_cseq = 0;
    int m_compress = 0;
};

}  // namespace NSXPTL
