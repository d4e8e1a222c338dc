// One plain SIP message towards video-surveillance platforms that carry XML bodies (REGISTER with an
// RFC 2617 digest, MESSAGE with Query/Notify/Response bodies), its dialog fields, and the digest and
// identifier helpers of that protocol.
// No locks: a message belongs to the thread that builds or parses it; the free functions keep no state.
#pragma once

#include "proto/HttpPtl.h"

namespace NSXPTL {

class CSIPProtocol : public CHttpPtl {
public:
    CSIPProtocol();
    ~CSIPProtocol() override;

    // The codec's parse; on one complete message (1) the dialog fields are read from its headers.
    int Parse(const char* data, int length) override;
    // A response echoing From, Via, Record-Route, Route, Call-ID, CSeq and To (tagged); no reference
    // taken (the caller takes the first).
    CSIPProtocol* CreateResponse(int status, const char* reason) override;
    // A request inside this message's dialog towards the peer; n < 0 reuses this message's CSeq
    // number. No reference taken.
    CSIPProtocol* CreateRequest(const char* method, int n);

    // The user part of From for a request, of To for a response.
    const char* GetPeerId() const { return m_peerId.c_str(); }
    void SetPeerAddress(const char* host, int port);
    const char* GetPeerHost() const { return m_peerHost.c_str(); }
    int GetPeerPort() const { return m_peerPort; }
    const char* GetVia() const { return m_via.c_str(); }
    const char* GetBranch() const { return m_branch.c_str(); }
    const char* GetFromUri() const { return m_fromUri.c_str(); }
    const char* GetFromUser() const { return m_fromUser.c_str(); }
    const char* GetFromHost() const { return m_fromHost.c_str(); }
    const char* GetFromTag() const { return m_fromTag.c_str(); }
    const char* GetToUri() const { return m_toUri.c_str(); }
    const char* GetToUser() const { return m_toUser.c_str(); }
    const char* GetToHost() const { return m_toHost.c_str(); }
    const char* GetToTag() const { return m_toTag.c_str(); }
    int GetCSeqNumber() const { return m_cseq; }

private:
    SZString m_peerId;
    SZString m_peerHost;
    int m_peerPort = 0;
    SZString m_via;
    SZString m_branch;
    SZString m_fromUri;
    SZString m_fromUser;
    SZString m_fromHost;
    SZString m_fromTag;
    SZString m_toUri;
    SZString m_toUser;
    SZString m_toHost;
    SZString m_toTag;
    int m_cseq = 0;
};

}  // namespace NSXPTL

// The RFC 2617 digest response of a REGISTER (algorithm MD5, no qop) as 32 lower-case hex
// characters into out (33 bytes). Returns out.
char* SIP_DigestResponse(char* out, const char* user, const char* password, const char* realm, const char* uri,
                         const char* nonce);
// 16 bytes as 32 lower-case hex characters into out (33 bytes). Returns out.
char* SIP_MD5ToHex(const unsigned char* bytes, char* out);
// "%d%09lld" of the number and the current time in milliseconds, cut to 10 characters; returns 10.
int SIP_MakeNumericId(int number, OS::SZString& out);
// 1 for 1 to 32 ASCII letters or digits, else 0.
int SIP_IsValidId(const char* text);
// "z9hG4bK" and the text, or 16 random letters and digits for a null or empty text.
const char* SIP_MakeBranch(OS::SZString& out, const char* text);
// Appends the first 9 characters of a 20-character id (nothing for other ids).
const char* SIP_GetDomainId(OS::SZString& out, const char* id);
// The civil code of a 20-character id (2, 4 or 6 leading characters); empty for other ids.
const char* SIP_GetCivilCode(OS::SZString& out, const char* id);
