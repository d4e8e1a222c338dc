// The XSIP digest login ("RSA-MD5-V1"): the client's two REGISTER steps, the server's answers with
// its process-wide nonce table, the digest and its check, and the AES-128-CBC and Base64 steps
// they use. The digest keeps the protocol's peers able to log in; it is no secure login (a fixed
// key, MD5, a zero IV): anyone who sees one exchange can test passwords against it offline.
// Client and server operations run on the owning worker's thread; the nonce table and the login
// settings are guarded by locks of their own (any thread).
#pragma once

#include "base/XData.h"
#include "proto/XSIPProtocol.h"

#include <cstdint>

namespace PalvinPtl {

using NSXPTL::CXSIPProtocol;
using OS::SZString;

// The login's built-in values, kept as settings with their historical defaults: the user and
// password a client logs in with when it is given no user name, and the 15-character text that
// both sides put before the nonce to make the digest key. Never logged.
struct SXSIPLoginSettings {
    SZString defaultUser;
    SZString defaultPassword;
    SZString digestKey;
};
SXSIPLoginSettings GetLoginSettings();
// Null arguments keep the current value; a digest key must have 15 characters (-1 otherwise,
// nothing changed). 0 on success.
int SetLoginSettings(const char* defaultUser, const char* defaultPassword, const char* digestKey);

// The register method word of every client ("LOGIN" at start; the client worker switches it).
SZString GetRegisterMethod();
void SetRegisterMethod(const char* word);

// Registration information a device sends in its JSON body.
struct SRegInfo {
    SZString deviceId;
    SZString ip;
    int port = 0;
    SZString loginName;
    SZString loginPassword;
    int kind = 0;
    int type = 0;
    SZString serialNumber;
    SZString registrationNumber;
    SZString longitude;
    SZString latitude;
    SZString regionNumber;
    int channels = 0;
    int digitalChannels = 0;
    int alarmInputs = 0;
    int manufacturer = 0;
    int supplier = 0;
    SZString registrationSource;
};

// The server's owner: who may log in and with which password hash.
class IPalvinPtlUser {
public:
    virtual ~IPalvinPtlUser() = default;
    // < 0 rejects the user, >= 0 asks for the digest check against passwordHash (32 lower-case hex
    // characters of MD5 of the password). The server always checks the digest.
    virtual int CheckUser(CXSIPProtocol* request, const char* user, SZString& passwordHash, SZString& textA,
                          SZString& textB, SZString& loginRetEx) = 0;
    virtual int OnLoginResult(CXSIPProtocol* response, int status)
    {
        (void)response;
        (void)status;
        return 0;
    }
};

// Results of CheckNonce.
enum : int { NONCE_OK = 0, NONCE_TIME_DIFFERS = 254, NONCE_UNKNOWN = 255 };

class CPalvinPtl : public NSXPTL::CXSIPPtlUser {
public:
    // A user name holding "Capability", "," or "=" never logs in: the server reads a REGISTER naming
    // "Capability" as a new capability request, and cuts the digest's pairs at "," and "=". Such a
    // name is refused with this code (bad argument) before it is sent.
    static constexpr int kUserNameUnusable = -99999;

    explicit CPalvinPtl(const char* realm = "");
    // Whether the digest can carry the user name (see kUserNameUnusable).
    static bool IsUsableUserName(const char* user);

    const char* GetWorkTypeName(int number, SZString& out) override;

    // Client: the first REGISTER (capability only).
    CXSIPProtocol* CreateRegister(const char* clientType, int senderHandle, int second, int msgId, int fourth,
                                  int pendingReplyId);
    // Client: the REGISTER answering a 401. *code: 1, -99994 for no usable challenge (null),
    // kUserNameUnusable (null) for a user name the digest cannot carry, or a negative cipher result
    // (the request is still returned; the caller checks the code first).
    CXSIPProtocol* AnswerChallenge(int* code, CXSIPProtocol* challenge, const char* user, const char* password,
                                   int senderHandle, int second, int msgId, int fourth, int pendingReplyId);
    // Server: the answer to a REGISTER (no reference taken): 401 with a fresh nonce for the
    // capability, 200 for a valid digest over a nonce issued here and not used before, 403 for a
    // wrong digest, an unknown, expired or replayed nonce or a rejected user, 400 or 404 otherwise.
    CXSIPProtocol* CheckLogin(CXSIPProtocol* request, int expires);
    void SetUser(IPalvinPtlUser* user) { m_user = user; }

    static int MakeDigestResponse(const char* realm, const char* nonce, const char* user, const char* password,
                                  SZString& response);
    // 0 match, -100 mismatch, -1 missing parts or a response that does not decode.
    static int CheckDigestResponse(const char* response, const char* realm, const char* nonce, const char* ignored,
                                   const char* passwordHash);

    static SZString NewNonce();
    static int CheckNonce(const char* nonce);
    static void PurgeNonces();
    static SZString NonceCounterText(const char* nonce);

    static int ParseRegInfo(SRegInfo& info, const char* json);

    static int EncryptTextBase64(const char* text, const char* key, SZString& out);
    static int DecryptTextBase64(const char* text, const char* key, XData& out);
    static int AesCbcEncryptBase64(const char* data, int n, const char* key, SZString& out);
    static int AesCbcDecryptBase64(const char* text, int n, const char* key, XData& out, int spare);
    static int AesCbcEncrypt(const char* data, int n, const char* key, XData& out);
    static int AesCbcDecrypt(const char* data, int n, const char* key, char* out);

private:
    SZString m_realm;
    IPalvinPtlUser* m_user = nullptr;
};

}  // namespace PalvinPtl
