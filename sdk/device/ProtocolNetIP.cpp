/*
 * Cuts a device's byte stream into messages, opens and parses their bodies, and builds the
 * outgoing packets, above all the login. GetUnitLength sizes a unit; OnUnit then decrypts it with
 * the current cipher, reads its JSON and calls the user. Outgoing requests are printed as JSON and
 * end in BuildPacket, which puts the header in front. A reply to the encryption probe runs through
 * BuildProbeReplyLogin and NegotiateLogin to BuildLogin. Both directions share one cipher, and a
 * login that hands over its session key needs that cipher installed beforehand.
 */
#include "device/ProtocolNetIP.h"

#include "base/WipeSecret.h"
#include "base/XLog.h"
#include "device/LoginKey.h"
#include "device/PasswordHash.h"
#include "device/SDKAttr.h"
#include "json/UlvJson.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace ULVR_LIB {

namespace {

// Message ids whose bodies are media data, never read as JSON.
bool IsMediaData(int msgId)
{
    return msgId == 1412 || msgId == 1422 || msgId == 1426 || msgId == 1432 || msgId == 1433;
}

// "Ret" is read with this default, which stands for a missing member.
constexpr int kRetAbsent = -1203457653;
constexpr int kKeepAliveId = 1006;
constexpr int kLoginId = 1000;
// Goes into header byte 12 of the probe, of a login sealed as a whole and, depending on an SDK
// attribute, of the other logins.
constexpr int kLoginFlag = 99;
// Longer user names and login types are cut to these lengths, not refused.
constexpr int kMaxUserName = 511;
constexpr int kMaxLoginType = 63;

// A text of the login (the password hash, the printed request) that is wiped when it goes.
struct WipedText {
    WipedText() = default;
    // A copy would be a second block holding the secret, so the text is passed by reference.
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { XBASIC::WipeSecret(text); }
    std::string text;
};

// Prints a flat tree the way TransJsonToStr prints (indented) into out, then wipes the tree's texts
// and deletes it. Printed into a buffer of our own, so that no copy of a secret member is left in
// memory that the printer grew and freed. False when it does not print.
bool PrintWipeAndDelete(cJSON* root, std::size_t textBytes, WipedText& out)
{
    // Escapes take at most six characters per byte; the rest is names, blanks and braces.
    out.text.assign(textBytes * 6 + 1024, '\0');
    // For 100 text bytes the buffer has 1624; a tree that still does not fit makes the print fail,
    // and out is left empty.
    const bool printed = cJSON_PrintPreallocated(root, out.text.data(), static_cast<int>(out.text.size()), 1) != 0;
    // Only the top level is walked, so the tree must be flat: a text in a nested object would be
    // freed unwiped. The wipe has to come before cJSON_Delete, which frees the strings.
    for (cJSON* item = root->child; item != nullptr; item = item->next)
        if (item->valuestring != nullptr)
            XBASIC::WipeSecret(item->valuestring, std::strlen(item->valuestring));
    cJSON_Delete(root);
    // The buffer keeps its size: shrinking would move the text and free the old block unwiped.
    out.text.resize(printed ? std::strlen(out.text.c_str()) : 0);
    return printed;
}

// Prints and deletes a tree.
std::string PrintAndDelete(cJSON* root)
{
    // The copies made here are not wiped, so a tree with a secret goes through PrintWipeAndDelete
    // instead.
    OS::SZString printed;
    XBASIC::CUlvJson::TransJsonToStr(printed, root, "");
    cJSON_Delete(root);
    return printed.c_str();
}

// The format must take exactly one unsigned: "0x%010x" turns 99999 into "0x000001869f", 12
// characters that fit the buffer with their NUL.
std::string HexSession(const char* format, int sessionId)
{
    char text[24];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(sessionId));
    return text;
}

// The public-key text of RSA, or empty on failure (reported through *error).
std::string RsaHex(const char* plain, const char* publicKey, int* error)
{
    // Two hex digits for each of the 512 bytes of a 4096-bit modulus, and the NUL: 1025 bytes.
    char out[2 * 4096 / 8 + 1];
    const int result = RsaPublicEncryptHex(plain, publicKey, out, sizeof out);
    // *error is written on failure only, so a caller can make several calls in a row and test it
    // once at the end.
    if (result != 0) {
        *error = result == ENC_ERR_KEY_REFUSED ? NETIP_ERR_LOGIN_KEY_REFUSED : NETIP_ERR_LOGIN_ENCRYPT;
        return std::string();
    }
    return out;
}

// Why no login was sent, as logged; the codes' one table.
const struct {
    int code;
    const char* text;
} kLoginErrors[] = {
    {NETIP_ERR_LOGIN_ENCRYPT, "the login could not be encrypted (device key unusable or login too long for it)"},
    {NETIP_ERR_LOGIN_DOWNGRADE, "the device offers no encrypted login and an encrypted login is required"},
    {NETIP_ERR_LOGIN_KEY_REFUSED,
     "the device's public key is refused (modulus above 4096 bits or exponent not an odd number from 3 to 65537)"},
};

// Logs why nothing is sent and returns null.
XData* LoginNotSent(int error)
{
    // A code that is not in the table is not logged, but the result is null all the same.
    for (const auto& e : kLoginErrors)
        if (e.code == error)
            XB_Log(__FILE__, __LINE__, 6, XBASIC::GetLogTag(), "", "", "", "CProtocolNetIP::BuildLogin[%d]: %s\r\n",
                   error, e.text);
    return nullptr;
}

// Byte 12 of the plain login, decided once for the life of the process at its first plain login.
int PlainLoginFlag()
{
    // The local static is initialized once, so a change of the attribute after that has no effect
    // on later logins.
    static const int flag = GetSDKIntAttr(SDK_ATTR_ENCRYPTED_LOGIN, 1) == 1 ? kLoginFlag : 0;
    return flag;
}

}  // namespace

CDevProtocol::CDevProtocol(IDataParserUser* user, int max) : CDataParser(user, max) { }

CDevProtocol::~CDevProtocol()
{
    SetDataEncDec(nullptr);
}

void CDevProtocol::SetDataEncDec(CDataEncDec* cipher)
{
    // The new cipher is retained before the old one is released; in the other order, setting the
    // cipher already held could destroy it.
    if (cipher)
        cipher->AddRef();
    if (m_cipher)
        m_cipher->Release();
    m_cipher = cipher;
}

CDataEncDec* CDevProtocol::SetEncDec(int kind, const char* config, int value, const char* key)
{
    CDataEncDec* cipher = NewDataEncDec(kind, config, value, key);
    SetDataEncDec(cipher);
    // Drops the creation reference, since SetDataEncDec took its own. The returned pointer is
    // therefore borrowed and is good only while this cipher stays installed.
    cipher->Release();
    return cipher;
}

// The message carries the cipher's kind in param1, its configuration as the string, the value in
// param2 and the key in pData. A null message leaves the present cipher in place.
CDataEncDec* CDevProtocol::SetEncDecByMsg(XMSG* msg)
{
    if (!msg)
        return nullptr;
    return SetEncDec(msg->param1, msg->GetStr(), msg->param2, msg->pData);
}

XMSG* CDevProtocol::GetEncDecShareMsg()
{
    return m_cipher ? m_cipher->MakeShareMsg() : nullptr;
}

// Forgets the cipher and the session id together, so that the next login starts in clear. The
// sequence counter is not touched here and runs on.
void CDevProtocol::ResetSession()
{
    Reset();
    SetDataEncDec(nullptr);
    m_sessionId = 0;
}

// Steps by 4, which leaves the low two bits free for the rounding of reply numbers in OnUnit. The
// sum is made in 64 bits and restarts at 10000, itself a multiple of 4, before it could overflow
// an int.
int CDevProtocol::NextSequence()
{
    const long long next = static_cast<long long>(m_sequence) + 4;
    m_sequence = next > INT_MAX ? 10000 : static_cast<int>(next);
    return m_sequence;
}

// Without a cipher the packet stays as it is and the result is 0. The builders here do not call
// this; they return their packets unencrypted.
int CDevProtocol::EncryptPacket(XData* packet)
{
    return m_cipher ? m_cipher->Encrypt(packet) : 0;
}

CProtocolNetIP::CProtocolNetIP(IDataParserUser* user, int max) : CDevProtocol(user, max) { }

CProtocolNetIP* CreateProtocolNetIP(IDataParserUser* user, int max)
{
    return new CProtocolNetIP(user, max);
}

// The length of the unit at the front of the data: 0 until a whole header is there, -1 when the
// first byte is not the 0xFF that starts a header.
int CProtocolNetIP::GetUnitLength(const char* data, int n)
{
    if (n < kNetIPHeadLen)
        return 0;
    if (static_cast<unsigned char>(data[0]) != 0xFF)
        return -1;
    // The body length is an unsigned 32-bit value from the peer, so the sum is made in 64 bits and
    // capped; a plain int could turn negative.
    const long long length = kNetIPHeadLen + static_cast<long long>(ReadNetIPHead(data).bodyLength);
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

int CProtocolNetIP::OnUnit(const char* unit, int n)
{
    const SNetIPHead head = ReadNetIPHead(unit);
    // Rounds the reply's sequence to the request's multiple of 4: 9999, 10000, 10001 and 10002 all
    // give 10000.
    const int replyKey = static_cast<int>((head.sequence + 1) & ~3u);
    int result = 0;
    int sessionFromBody = 0;
    OS::SZString name;

    auto* msg = new CQHDevPTL();
    // Our own reference keeps the message alive through the callback; it is released at the end,
    // so a user that keeps the message needs a reference of its own.
    msg->AddRef();
    msg->SetHead(unit);
    int b = static_cast<int>(head.bodyLength);
    if (b > 0) {
        bool decrypted = false;
        if (m_cipher) {
            auto* buffer = new XData();
            buffer->AddRef();
            // The plain text is written behind room for a header, which the next lines fill from
            // the unit, so a deciphered message has the same layout as a clear one.
            const int c = m_cipher->Decrypt(unit, n, buffer, kNetIPHeadLen);
            if (c > 0) {
                std::memcpy(buffer->Data(), unit, kNetIPHeadLen);
                msg->SetData(buffer);
                msg->SetDeciphered();
                b = c;
                decrypted = true;
            }
            buffer->Release();
        }
        // Without a cipher, or when decryption yields nothing, the body is passed on as received.
        // It is marked undecipherable only if the cipher seals this message id, because other ids
        // may come in clear.
        if (!decrypted) {
            msg->SetBody(unit + kNetIPHeadLen, b);
            if (m_cipher && m_cipher->Seals(head.msgId))
                msg->SetUndecipherable();
        }
    }
    // Read back from the message, not from the unit, so that a decrypted body is the one parsed.
    const char* body = msg->GetBody();
    if (b > 0 && body && !IsMediaData(head.msgId) && IsCompleteJson(body)) {
        XBASIC::CUlvJson json;
        if (json.Parse(body) == 0) {
            // A body without "Ret" leaves the result at 0, the same as success.
            const int ret = XBASIC::CUlvJson::ToInt(json.GetJson("Ret"), kRetAbsent);
            if (ret != kRetAbsent)
                result = RetToError(ret);
            name = json.GetStrOfObjs("Name", "");
            msg->SetName(name.c_str());
            const OS::SZString session = json.GetStrOfObjs("SessionID", "");
            unsigned value = 0;
            // A missing text or one without the 0x form leaves 0; "0x0000001f" gives 31.
            if (session.length() > 0 && std::sscanf(session.c_str(), "0x%x", &value) == 1)
                sessionFromBody = static_cast<int>(value);
        }
    }
    if (User())
        User()->OnDPProtocol(this, msg->GetBody(), msg->GetBodyLen(), head.msgId, replyKey, msg, result,
                             sessionFromBody, name.c_str());
    msg->Release();
    return 0;
}

XData* CProtocolNetIP::BuildPacket(int msgId, int sessionId, const char* body, int& bodyLength, int json, int& sequence,
                                   int byte12, int byte13, int byte2, int byte3)
{
    // -1 asks for a fresh number, which is also written back so that the caller can match the
    // reply to it.
    if (sequence == -1)
        sequence = NextSequence();
    if (bodyLength < 0)
        bodyLength = 0;
    // Declared out here because body may point into it until the copy into the packet.
    std::string printed;
    if (body && json && body[0]) {
        XBASIC::CUlvJson document;
        if (document.Parse(body) == 0) {
            cJSON* root = document.GetJson(nullptr);
            if (msgId != kLoginId) {
                // The old member is removed first, so that the object does not end up with two
                // "SessionID" members.
                cJSON_DeleteItemFromObject(root, "SessionID");
                XBASIC::CUlvJson::SetValue(root, "SessionID", HexSession("0x%010x", sessionId).c_str());
            }
            OS::SZString text;
            XBASIC::CUlvJson::TransJsonToStr(text, root, "");
            printed = text.c_str();
            body = printed.c_str();
            // Replaces the caller's length too; the terminating NUL counts as part of the body on
            // the wire.
            bodyLength = static_cast<int>(printed.size()) + 1;
        }
    }
    const std::size_t size = static_cast<std::size_t>(kNetIPHeadLen) + static_cast<std::size_t>(bodyLength);
    // The zeroed extra byte lies outside the packet's size and ends the body with a NUL even if
    // the caller's length left it out.
    char* packet = new (std::nothrow) char[size + 1]();
    if (!packet)
        return nullptr;
    SNetIPHead head;
    head.reserved2 = static_cast<std::uint8_t>(byte2);
    head.reserved3 = static_cast<std::uint8_t>(byte3);
    head.sessionId = static_cast<std::uint32_t>(sessionId);
    head.sequence = static_cast<std::uint32_t>(sequence);
    head.byte12 = static_cast<std::uint8_t>(byte12);
    head.byte13 = static_cast<std::uint8_t>(byte13);
    head.msgId = static_cast<std::uint16_t>(msgId);
    head.bodyLength = static_cast<std::uint32_t>(bodyLength);
    std::memcpy(packet, &head, kNetIPHeadLen);
    if (body && bodyLength > 0)
        std::memcpy(packet + kNetIPHeadLen, body, static_cast<std::size_t>(bodyLength));
    // The login carries the password hash: its bytes are wiped when the packet goes.
    if (msgId == kLoginId)
        return new XBASIC::CSecretData(packet, static_cast<int>(size), 0);
    auto* data = new XData();
    data->SetData(packet, static_cast<int>(size), 0);
    return data;
}

// 103 and -103 both become -70103, the value BuildProbeReplyLogin tests for; 100 becomes 0. The
// 64-bit step keeps the negation and the offset from overflowing.
int CProtocolNetIP::RetToError(int ret)
{
    if (ret == 100)
        return 0;
    const long long code = ret < 0 ? static_cast<long long>(ret) - 70000 : -static_cast<long long>(ret) - 70000;
    return code < INT_MIN ? INT_MIN : static_cast<int>(code);
}

XData* CProtocolNetIP::BuildKeepAlive(int& sequence)
{
    cJSON* root = cJSON_CreateObject();
    XBASIC::CUlvJson::SetValue(root, "Name", "KeepAlive");
    // Only a placeholder: BuildPacket replaces it with the current session id, as it does for any
    // JSON body but the login's.
    XBASIC::CUlvJson::SetValue(root, "SessionID", "0x0000000000");
    const std::string text = PrintAndDelete(root);
    int length = static_cast<int>(text.size()) + 1;
    return BuildPacket(kKeepAliveId, m_sessionId, text.c_str(), length, 1, sequence, 0, 0, 0, 0);
}

// The body is the same for each of these requests, with an empty name; the message id alone tells
// them apart.
XData* CProtocolNetIP::BuildNamedRequest(int msgId, int& sequence)
{
    cJSON* root = cJSON_CreateObject();
    XBASIC::CUlvJson::SetValue(root, "Name", "");
    XBASIC::CUlvJson::SetValue(root, "SessionID", HexSession("0x%010X", m_sessionId).c_str());
    const std::string text = PrintAndDelete(root);
    int length = static_cast<int>(text.size()) + 1;
    return BuildPacket(msgId, m_sessionId, text.c_str(), length, 1, sequence, 0, 0, 0, 0);
}

XData* CProtocolNetIP::BuildCmd1002(int& sequence)
{
    return BuildNamedRequest(1002, sequence);
}

XData* CProtocolNetIP::BuildAlarmSubscribe(int& sequence)
{
    return BuildNamedRequest(1500, sequence);
}

XData* CProtocolNetIP::BuildAlarmUnsubscribe(int& sequence)
{
    return BuildNamedRequest(1502, sequence);
}

XData* CProtocolNetIP::BuildLogin(int& sequence, const char* user, const char* password, const char* loginType,
                                  const char* publicKey, int wholeEncrypt, int keyExchange, int* error)
{
    int failure = 0;
    if (!error)
        error = &failure;
    *error = 0;
    // Taken before anything can fail, so a login that is not sent has still used up its number.
    if (sequence == -1)
        sequence = NextSequence();
    const bool rsa = publicKey && publicKey[0];
    // Checked before the password is hashed. An offer of RSA with an empty key text counts as no
    // encryption here and is refused as well.
    if (!rsa && GetSDKIntAttr(SDK_ATTR_REQUIRE_ENCRYPTED_LOGIN, 0) != 0) {
        *error = NETIP_ERR_LOGIN_DOWNGRADE;
        return LoginNotSent(*error);
    }
    OS::SZString prefix;
    const int prefixMode = GetLoginPwdPrefix(prefix);
    const bool hasPrefix = prefix.length() > 0;
    // Room for the prefix and the hash under the largest key, so that the text is never moved
    // (which would leave an unwiped copy behind).
    WipedText passwordField;
    passwordField.text.reserve(prefix.length() + 2 * 4096 / 8 + 1);
    char hash[9];
    EncryptPasswordMD5(hash, password);
    passwordField.text.assign(hash);
    XBASIC::WipeSecret(hash, sizeof hash);
    std::string userName = std::string(user ? user : "").substr(0, kMaxUserName);
    std::string communicateKey;
    if (rsa) {
        // The session key comes from the installed cipher, so an AES cipher must be set before
        // this call; with none, or one of another kind, the login fails.
        if (keyExchange) {
            auto* aes = dynamic_cast<CDataEncDecAES*>(m_cipher);
            if (!aes) {
                *error = NETIP_ERR_LOGIN_ENCRYPT;
                return LoginNotSent(*error);
            }
            communicateKey = RsaHex(aes->GetKey(), publicKey, error);
        }
        // Mode 1 puts the prefix under the key together with the hash; mode 0 puts it in clear
        // before the sealed text, further down. With prefix "ab" and hash "12345678", mode 1
        // encrypts "ab12345678", while mode 0 sends "ab" and then the hex of the encrypted hash.
        if (prefixMode == 1 && hasPrefix)
            passwordField.text.insert(0, prefix.c_str());
        userName = RsaHex(userName.c_str(), publicKey, error);
        // Copied into the reserved room: assigning the temporary would free the hash's block unwiped.
        const std::string sealedPassword = RsaHex(passwordField.text.c_str(), publicKey, error);
        passwordField.text.assign(sealedPassword.c_str());
        // One test covers the session key, the user name and the password, because RsaHex leaves
        // *error alone when it succeeds.
        if (*error != 0)
            return LoginNotSent(*error);
        if (prefixMode == 0 && hasPrefix)
            passwordField.text.insert(0, prefix.c_str());
    } else if (hasPrefix) {
        passwordField.text.insert(0, prefix.c_str());
    }

    cJSON* root = cJSON_CreateObject();
    XBASIC::CUlvJson::SetValue(root, "EncryptType", "MD5");
    // The shortened temporary lives until the end of this call, so its c_str() stays valid while
    // SetValue reads it.
    XBASIC::CUlvJson::SetValue(root, "LoginType",
                               loginType && loginType[0] ? std::string(loginType).substr(0, kMaxLoginType).c_str()
                                                         : "DVRIP-ULVR");
    XBASIC::CUlvJson::SetValue(root, "UserName", userName.c_str());
    XBASIC::CUlvJson::SetValue(root, "PassWord", passwordField.text.c_str());
    if (!communicateKey.empty())
        XBASIC::CUlvJson::SetValue(root, "CommunicateKey", communicateKey.c_str());
    WipedText text;
    // The size adds up the variable texts; the fixed names and values go into the 1024 bytes of
    // slack. The tree is gone after this call, whether it printed or not.
    if (!PrintWipeAndDelete(root, userName.size() + passwordField.text.size() + communicateKey.size() + kMaxLoginType,
                            text)) {
        *error = NETIP_ERR_LOGIN_ENCRYPT;
        return LoginNotSent(*error);
    }
    int length = static_cast<int>(text.text.size()) + 1;

    // The text is printed already as the packet builder would print it: the builder is not asked
    // to read it again (which would leave copies of it behind).
    if (wholeEncrypt) {
        OS::SZString sealed;
        // The length includes the NUL, so the terminator is encrypted too and the receiver gets a
        // terminated text back.
        if (AesEncryptToBase64(text.text.c_str(), length, kFixedLoginKey, sealed) != 1) {
            *error = NETIP_ERR_LOGIN_ENCRYPT;
            return LoginNotSent(*error);
        }
        int sealedLength = static_cast<int>(sealed.length()) + 1;
        return BuildPacket(kLoginId, 0, sealed.c_str(), sealedLength, 0, sequence, kLoginFlag, 0, 0, 0);
    }
    // A login whose fields alone are under RSA also ends here and takes the same flag as a plain
    // one.
    return BuildPacket(kLoginId, 0, text.text.c_str(), length, 0, sequence, PlainLoginFlag(), 0, 0, 0);
}

XData* CProtocolNetIP::NegotiateLogin(const char* offer, int mode, int sequence, const char* user, const char* password,
                                      int* error)
{
    // A null or unreadable offer leaves all the options off and so leads to the plain login.
    XBASIC::CUlvJson json(offer ? offer : "");
    const bool aes = json.GetIntOfObjs("DataEncryptionType/AES", 0) != 0;
    const bool md5 = json.GetIntOfObjs("LoginEncryptionType/MD5", 0) != 0;
    const bool rsa = json.GetIntOfObjs("LoginEncryptionType/RSA", 0) != 0;
    const bool none = json.GetIntOfObjs("LoginEncryptionType/NONE", 0) != 0;
    const OS::SZString publicKey = json.GetStrOfObjs("PublicKey", "");
    // RSA is used only if MD5 and NONE are both offered or both absent: RSA alone or all three
    // give the RSA login, RSA with just MD5 gives the plain one.
    if (rsa && ((!md5 && !none) || (md5 && none))) {
        // Must precede BuildLogin, which reads the session key from this cipher. From here on
        // OnUnit also tries it on incoming bodies.
        if (aes)
            SetEncDec(1, offer, 0, nullptr);
        return BuildLogin(sequence, user, password, nullptr, publicKey.c_str(), mode == 1, aes, error);
    }
    return BuildLogin(sequence, user, password, nullptr, nullptr, 0, 0, error);
}

XData* CProtocolNetIP::BuildProbeReplyLogin(CQHDevPTL* reply, int result, int replyKey, const char* user,
                                            const char* password, int* error)
{
    if (error)
        *error = 0;
    if (!reply)
        return nullptr;
    const char* body = reply->GetBody() ? reply->GetBody() : "";
    // The session id in the reply's header, not its message id, tells whether the offer is in
    // clear or under the fixed key; any other id gives no login.
    switch (reply->GetSessionID()) {
    case NETIP_PROBE_SESSION:
        // This is "Ret" 103 after RetToError. No offer is read, and the login takes a fresh
        // sequence number instead of the probe's.
        if (result == -70103) {
            int sequence = -1;
            return BuildLogin(sequence, user, password, nullptr, nullptr, 0, 0, error);
        }
        return NegotiateLogin(body, 0, replyKey, user, password, error);
    case NETIP_PROBE_SESSION_FIXED_KEY: {
        XData opened;
        // The offer is opened behind header-sized room, hence the offset when it is read. If it
        // does not open, null is returned with *error still 0.
        if (AesDecryptFromBase64(body, reply->GetBodyLen(), kFixedLoginKey, &opened, kNetIPHeadLen) <= 0)
            return nullptr;
        return NegotiateLogin(opened.Data() + kNetIPHeadLen, 1, replyKey, user, password, error);
    }
    default:
        return nullptr;
    }
}

// A cheap screen before the real parser, looking only at length and outer braces: "{}" is too
// short, "{}" followed by CR LF passes, and so does "{abc}", which Parse then has to judge.
bool IsCompleteJson(const char* text)
{
    if (!text)
        return false;
    const std::size_t length = std::strlen(text);
    if (length < 4)
        return false;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t first = 0;
    while (first < length && blank(text[first]))
        ++first;
    std::size_t last = length;
    while (last > 0 && blank(text[last - 1]))
        --last;
    // A text of blanks only moves first up to length, and the first test then keeps text[first]
    // from being read as a brace.
    return first < length && text[first] == '{' && last > 0 && text[last - 1] == '}';
}

bool IsDevSerialNumber(const char* text)
{
    if (!text)
        return false;
    const std::size_t length = std::strlen(text);
    if (length != 16 && length != 20)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        // Upper-case letters are refused, so a caller must not pass a serial number in capitals.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '$'))
            return false;
    }
    return true;
}

CQHDevPTL* NewMonitorClaimProbe()
{
    auto* probe = new CQHDevPTL(
        1413,
        "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"Claim\", \"Parameter\" : { \"Channel\" "
        ": 0, "
        "\"CombinMode\" : \"CONNECT_ALL\", \"StreamType\" : \"Main\", \"TransMode\" : \"TCP\" } }, "
        "\"SessionID\" : \"0x1\" }");
    // The header carries this id although the body says "0x1"; BuildProbeReplyLogin looks for the
    // same value in the answer.
    probe->SetSessionID(NETIP_PROBE_SESSION);
    probe->SetHeadByte12(kLoginFlag);
    return probe;
}

}  // namespace ULVR_LIB
