// The NETIP protocol of one device connection: cuts the device's byte stream into messages,
// decrypts and reads each one and hands it to the owner (IDataParserUser::OnDPProtocol), and builds
// the packets the owner sends: any packet, the login in each of its modes, the keep-alive, the
// requests and the replies to device requests. Not locked: used by its owner's message thread only;
// the free functions keep no state and may run on any thread.
#pragma once

#include "device/DevProtocol.h"
#include "device/QHDevPTL.h"

#include <ctime>

namespace ULVR_LIB {

// Result codes of the login builders, beside the device's own (RetToError).
enum : int {
    // The login could not be encrypted (the device's public key is unusable, the login too long for
    // it, or AES failed); nothing is sent.
    NETIP_ERR_LOGIN_ENCRYPT = -99971,
    // The device's answer would downgrade the login to the bare password hash while the SDK-wide
    // setting requires an encrypted login; nothing is sent.
    NETIP_ERR_LOGIN_DOWNGRADE = -99972,
    // The device's public key is refused: its modulus is above 4096 bits or its exponent is no odd
    // number from 3 to 65537; nothing is sent.
    NETIP_ERR_LOGIN_KEY_REFUSED = -99975,
};

// Header session ids of the device's answer to the encryption probe.
enum : int {
    NETIP_PROBE_SESSION = 99999,
    NETIP_PROBE_SESSION_FIXED_KEY = 1099999,
};

// One media-channel request, read field by field by BuildChannelRequest.
struct SNetIPChannelRequest {
    int kind = 0;  // 0 live, 1 playback, 2 download, 3 talk, 5 playback of a file list
    int action = 0;  // 0 Stop, 1 Start, 2 Claim, 3 Pause, 4 Continue, 5 Fast, 6 Slow, 7 Locate
    int channel = 0;
    int streamType = 0;  // 0 to 2; others count as 1
    int byTime = 0;
    int value = 0;
    const char* fileName = "";
    std::time_t startTime = 0;
    std::time_t endTime = 0;
    int orderType = 0;
    int fileCount = 0;
    const char* fileList = "";  // items split at ","
};

class CProtocolNetIP : public CDevProtocol {
public:
    CProtocolNetIP(IDataParserUser* user, int max);

    int GetHeadLen() override { return kNetIPHeadLen; }
    // A new packet (count 0): the header from the arguments, then the body. A JSON body (json set,
    // text not empty) that parses gets "SessionID" as "0x%010x" of sessionId (except in the login,
    // 1000) and is printed in the indented form; other bodies go as they are.
    XData* BuildPacket(int msgId, int sessionId, const char* body, int& bodyLength, int json, int& sequence, int byte12,
                       int byte13, int byte2, int byte3) override;
    // 0 for "Ret" 100, r - 70000 for a negative r, -r - 70000 otherwise (saturated at the int range).
    int RetToError(int ret) override;
    XData* BuildKeepAlive(int& sequence) override;
    // The login request (message 1000). With a public key text ("modulus,exponent") user name and
    // password hash travel under it, and with keyExchange the current cipher's session key as
    // "CommunicateKey"; with wholeEncrypt the whole request travels under the fixed login key.
    XData* BuildLogin(int& sequence, const char* user, const char* password, const char* loginType,
                      const char* publicKey, int wholeEncrypt, int keyExchange, int* error) override;
    XData* BuildCmd1002(int& sequence) override;

    // The login that answers the device's reply 1414 to the encryption probe: its header session id
    // and result decide the form (plain, negotiated from the clear offer, or from the offer under
    // the fixed login key). Null when none is to be sent: *error is then 0 (the login waits for the
    // next connection attempt) or a NETIP_ERR_ code.
    XData* BuildProbeReplyLogin(CQHDevPTL* reply, int result, int replyKey, const char* user, const char* password,
                                int* error);
    // The login for an offer text (mode 1: it came under the fixed login key): RSA, with an AES
    // payload cipher installed first when the offer asks for one, or the plain login.
    XData* NegotiateLogin(const char* offer, int mode, int sequence, const char* user, const char* password,
                          int* error);

    XData* BuildAlarmSubscribe(int& sequence);
    XData* BuildAlarmUnsubscribe(int& sequence);
    // Null when the body cannot be made.
    XData* BuildPTZControl(int& sequence, int channel, int step, const char* command, int preset);
    XData* BuildChannelRequest(int& sequence, const SNetIPChannelRequest& request);
    // The answer to an actively registering device's login (1009): "CommunicateKey" is the cipher's
    // session key under the public key, left out without key text or cipher. Null when the key
    // text is given but the session key cannot be encrypted under it. The caller owns the reply.
    CQHDevPTL* MakeLoginReply(CQHDevPTL* request, int code, const char* publicKey);

protected:
    int GetUnitLength(const char* data, int n) override;
    int OnUnit(const char* unit, int n) override;

private:
    XData* BuildNamedRequest(int msgId, int& sequence);
    XData* BuildPlainLogin(int& sequence, const char* user, const char* password, int* error);
};

CProtocolNetIP* CreateProtocolNetIP(IDataParserUser* user, int max);

// True for a text of at least 4 characters whose first character that is no blank, tab, CR or LF is
// "{" and whose last such character (NUL also skipped) is "}".
bool IsCompleteJson(const char* text);
// Exactly 16 or 20 characters of 0-9, a-z and '$'.
bool IsDevSerialNumber(const char* text);
// Exactly 16 characters of 0-9 and a-f, or 20 of 0-9 and a-z.
bool IsDevSerialNumberHex(const char* text);
// The encryption probe 1413: a monitor claim with session id 99999 and header byte 12 = 99. The
// caller owns it.
CQHDevPTL* NewMonitorClaimProbe();
// A copy of the request's reply (MakeReply) with the body { "Name", "Ret" : code, "SessionID" }.
CQHDevPTL* MakeReplyWithRet(CQHDevPTL* request, int code);
CQHDevPTL* NewUpgradeStartMsg();
// 2002 when first is set, else 2004.
CQHDevPTL* NewReqVersionMsg(int first, const char* versionDate, const char* versionName, int length);
CQHDevPTL* NewFileReadMsg(int readSize);
// "Main" 0, "Extra1" 1, "Third" 2, "Extra1" any other.
const char* GetStreamTypeName(int index);
// "0x%02X%02X%02X%02X" of d, c, b, a for a.b.c.d; the empty text for anything else. out holds 11
// bytes.
char* IPToHexText(const char* address, char* out);
// { "Name": name, name: the parsed JSON text, "SessionID": "0x%x" } and its NUL into buffer. 0, or -1
// when the text does not parse.
int MakeNamedJsonBody(XData* buffer, const char* name, const char* json, int sessionId);

}  // namespace ULVR_LIB
