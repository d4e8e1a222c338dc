/*
 * Carries out a login by challenge and digest, for both the asking and the answering side.
 * CreateRegister announces the capability, CheckLogin answers it with a 401 holding a new nonce,
 * AnswerChallenge turns that nonce and the password into an encrypted digest, and CheckLogin then
 * compares it with the hash its user object supplies. Issued nonces and the login settings are
 * shared by the whole process, each behind its own mutex. Both sides need the same digest key
 * text, since it is part of the AES key. The AES and Base64 helpers at the end also serve plain
 * texts, and ParseRegInfo reads registration data from JSON.
 */
#include "proto/PalvinPtl.h"

#include "base/Base64.h"
#include "base/MD5.h"
#include "base/TickClock.h"
#include "json/UlvJson.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <mbedtls/aes.h>

namespace PalvinPtl {

namespace {

// SetLoginSettings refuses a digest key of any other length.
constexpr int kDigestKeyLength = 15;
constexpr std::uint64_t kNonceLifeMs = 30000;
constexpr std::uint64_t kPurgeEveryMs = 1000;
constexpr int kNonceCounterWindow = 1000;
// CheckLogin looks for the word "Capability" to tell this first request from one that carries a
// digest.
const char kCapability[] = "\"Capability algorithm=RSA-MD5-V1;\"";

// The lock covers both the values and the register method. Readers get copies, so no reference to
// these strings leaves the lock.
struct SSettings {
    std::mutex lock;
    SXSIPLoginSettings values{SZString("Server@XServer"), SZString("QtrLinkHostKey3106"), SZString("XsipDigestKey15")};
    SZString registerMethod{"LOGIN"};
};

// Touched by worker threads until the process ends: never destroyed.
SSettings& Settings()
{
    static auto* settings = new SSettings();
    return *settings;
}

// Maps the counter of each nonce handed out to the tick at which it was issued. An entry leaves
// the table when its nonce is accepted or when PurgeLocked finds it too old or too far behind.
struct SNonceTable {
    std::mutex lock;
    int counter = 0;
    std::map<int, std::uint64_t> issued;
    std::uint64_t lastPurge = 0;
    bool purged = false;
};

SNonceTable& Nonces()
{
    static auto* table = new SNonceTable();
    return *table;
}

// The caller must hold the table's lock. The first call only starts the clock, and later ones do
// nothing until more than a second has passed, so the walk over the table stays rare even under
// many logins.
void PurgeLocked(SNonceTable& t)
{
    std::uint64_t now = OS::GetTickMs();
    if (!t.purged) {
        t.purged = true;
        t.lastPurge = now;
        return;
    }
    if (now - t.lastPurge <= kPurgeEveryMs) {
        return;
    }
    t.lastPurge = now;
    for (auto it = t.issued.begin(); it != t.issued.end();) {
        // Computed in 64 bits so that the difference of two ints cannot overflow. With the counter
        // at 1500, entry 499 is 1001 behind and goes, while 500 stays if it is young enough. After
        // the counter has wrapped to 1, the old high entries give a large negative distance and go
        // as well.
        long long distance = static_cast<long long>(t.counter) - it->first;
        if (now - it->second > kNonceLifeMs || distance > kNonceCounterWindow || distance < -kNonceCounterWindow) {
            it = t.issued.erase(it);
        } else {
            ++it;
        }
    }
}

std::string Md5Hex(const std::string& text)
{
    // Room for 32 hex digits and the closing zero.
    char out[33] = {0};
    OS::MD5HexString(out, text.c_str(), static_cast<int>(text.size()));
    return out;
}

// The digest key text: the shared fixed text, then the nonce (at most 255 characters in all).
std::string KeyText(const char* nonce)
{
    std::string key = GetLoginSettings().digestKey.c_str();
    key += nonce != nullptr ? nonce : "";
    return key.substr(0, 255);
}

// The "key=value" pairs of a comma-separated list; a pair without exactly one "=" is dropped.
std::map<std::string, std::string> CommaPairs(const char* text)
{
    std::map<std::string, std::string> pairs;
    std::string item;
    auto take = [&pairs](std::string piece) {
        std::size_t eq = piece.find('=');
        // A value that itself holds "=" makes its pair disappear, so whatever is sent in such a
        // list must avoid that character.
        if (eq == std::string::npos || piece.find('=', eq + 1) != std::string::npos) {
            return;
        }
        auto trim = [](std::string s) {
            std::size_t a = s.find_first_not_of(" \t\r\n");
            std::size_t b = s.find_last_not_of(" \t\r\n");
            s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
            return s;
        };
        std::string key = trim(piece.substr(0, eq));
        std::string value = trim(piece.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // The challenge built in CheckLogin has a quote in front of its first word, so a key can
        // arrive with a stray leading quote.
        if (!key.empty() && key.front() == '"') {
            key.erase(0, 1);
        }
        // When a key occurs twice, the later value wins.
        pairs[key] = value;
    };
    for (const char* p = text; *p != 0; ++p) {
        if (*p == ',') {
            take(item);
            item.clear();
        } else {
            item += *p;
        }
    }
    // No comma follows the last pair, so it is taken here.
    take(item);
    return pairs;
}

// The length must be a multiple of 16, which both callers ensure by rounding up. The result is 0
// on success, -2 when the key cannot be set, and otherwise the error from mbedtls.
int Cbc(int mode, const unsigned char* in, std::size_t n, const char* key, unsigned char* out)
{
    unsigned char keyBytes[16] = {0};
    std::size_t keyLength = std::strlen(key);
    // AES-128 takes exactly 16 bytes: a shorter key is filled up with zeros and a longer one is
    // cut.
    std::memcpy(keyBytes, key, keyLength < 16 ? keyLength : 16);
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    int set = mode == MBEDTLS_AES_ENCRYPT ? mbedtls_aes_setkey_enc(&aes, keyBytes, 128)
                                          : mbedtls_aes_setkey_dec(&aes, keyBytes, 128);
    if (set != 0) {
        mbedtls_aes_free(&aes);
        return -2;
    }
    // mbedtls overwrites this array while it works, so each call starts with its own.
    unsigned char iv[16] = {0};
    int r = mbedtls_aes_crypt_cbc(&aes, mode, n, iv, in, out);
    mbedtls_aes_free(&aes);
    return r;
}

}  // namespace

SXSIPLoginSettings GetLoginSettings()
{
    SSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.values;
}

// A null argument leaves that setting as it is. The key length is checked first, so a refused call
// changes nothing.
int SetLoginSettings(const char* defaultUser, const char* defaultPassword, const char* digestKey)
{
    if (digestKey != nullptr && std::strlen(digestKey) != kDigestKeyLength) {
        return -1;
    }
    SSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.lock);
    if (defaultUser != nullptr) {
        s.values.defaultUser = defaultUser;
    }
    if (defaultPassword != nullptr) {
        s.values.defaultPassword = defaultPassword;
    }
    if (digestKey != nullptr) {
        s.values.digestKey = digestKey;
    }
    return 0;
}

SZString GetRegisterMethod()
{
    SSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.registerMethod;
}

void SetRegisterMethod(const char* word)
{
    SSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.lock);
    // Null brings back the default word.
    s.registerMethod = word != nullptr ? word : "LOGIN";
}

CPalvinPtl::CPalvinPtl(const char* realm) : m_realm(realm != nullptr ? realm : "") { }

// The name is placed in the Authorization text. A "," or "=" would break the pairs when CommaPairs
// splits them, and "Capability" would make CheckLogin take the login for a first request and send
// another challenge.
bool CPalvinPtl::IsUsableUserName(const char* user)
{
    const char* name = user != nullptr ? user : "";
    return std::strstr(name, "Capability") == nullptr && std::strpbrk(name, ",=") == nullptr;
}

const char* CPalvinPtl::GetWorkTypeName(int number, SZString& out)
{
    static const char* const names[] = {"Client", "WEB", "CMS", "MTSS", "XProxy"};
    // Numbers 1 to 5 are named here, for example 2 is "WEB". The base class handles the others.
    if (number >= 1 && number <= 5) {
        out = names[number - 1];
        return out.c_str();
    }
    return CXSIPPtlUser::GetWorkTypeName(number, out);
}

// Makes the first of the two requests. It carries no user name: the expected answer is a 401 whose
// nonce AnswerChallenge needs.
CXSIPProtocol* CPalvinPtl::CreateRegister(const char* clientType, int senderHandle, int second, int msgId, int fourth,
                                          int pendingReplyId)
{
    (void)msgId;
    CXSIPProtocol* request = CreateRequest(senderHandle, second, NSXPTL::HTTP_CODE_REGISTER, fourth, pendingReplyId,
                                           GetRegisterMethod().c_str());
    request->SetHead("Authorization", kCapability);
    request->SetHeadInt("Expires", 60);
    if (clientType != nullptr && *clientType != 0) {
        request->SetHead("ClientType", clientType);
    }
    return request;
}

// Returns null when the challenge has no digest or nonce, or when the user name cannot be sent,
// with the reason in the code. Otherwise the code is the result of MakeDigestResponse, which is 1
// when the response was made.
CXSIPProtocol* CPalvinPtl::AnswerChallenge(int* code, CXSIPProtocol* challenge, const char* user, const char* password,
                                           int senderHandle, int second, int msgId, int fourth, int pendingReplyId)
{
    int dummy = 0;
    int* out = code != nullptr ? code : &dummy;
    *out = NSXPTL::kXSIPParseFailed;
    const char* value = challenge != nullptr ? challenge->GetHead("WWW-Authenticate", "") : "";
    const char* digest = std::strstr(value, "Digest ");
    if (digest == nullptr) {
        return nullptr;
    }
    // Skipping 7 characters fits both forms. After a plain "Digest " the list starts at once, and
    // with a quote in front one space is left over, which CommaPairs trims.
    auto pairs = CommaPairs(std::strlen(value) > 7 ? value + 7 : "");
    const std::string nonce = pairs["nonce"];
    const std::string realm = pairs["realm"];
    if (nonce.empty()) {
        return nullptr;
    }
    // This copy must live until the request is built, because name and secret may point into it.
    SXSIPLoginSettings settings = GetLoginSettings();
    // User and password are chosen together: without a user name the default password is used too,
    // and the one passed in is ignored.
    bool named = user != nullptr && *user != 0;
    const char* name = named ? user : settings.defaultUser.c_str();
    const char* secret = named ? password : settings.defaultPassword.c_str();
    if (!IsUsableUserName(name)) {
        *out = kUserNameUnusable;
        return nullptr;
    }
    SZString response;
    *out = MakeDigestResponse(realm.c_str(), nonce.c_str(), name, secret, response);
    CXSIPProtocol* request =
        CreateRequest(senderHandle, second, msgId, fourth, pendingReplyId, GetRegisterMethod().c_str());
    request->SetHead("Authorization", kCapability);
    request->SetHeadInt("Expires", 60);
    // CheckLogin tests for "Digest " and skips 7 characters. The second space then stands before
    // the first key and is trimmed.
    std::string authorization = "Digest  username=\"" + std::string(name) + "\",realm=\"" + realm + "\",nonce=\"" +
        nonce + "\",response=\"" + response.c_str() + "\",algorithm=RSA-MD5-V1";
    if (request->SetHead("Authorization", authorization.c_str()) != 0) {
        // A user name with a line break cannot be sent: no login request then.
        delete request;
        *out = NSXPTL::kXSIPParseFailed;
        return nullptr;
    }
    return request;
}

// Answers 404 without an Authorization header and 401 with a challenge for a capability request. A
// digest login ends in 200 or 403, and in 400 when there is no user object. Any other scheme gets
// 400 too.
CXSIPProtocol* CPalvinPtl::CheckLogin(CXSIPProtocol* request, int expires)
{
    const char* auth = request->GetHead("Authorization", "");
    if (*auth == 0) {
        return request->NewResponse(404, "NOT FOUND");
    }
    // Tested before the digest, and anywhere in the text.
    if (std::strstr(auth, "Capability") != nullptr) {
        CXSIPProtocol* challenge = request->NewResponse(401, "Unauthorized");
        std::string value =
            "\"Digest realm=\"" + std::string(m_realm.c_str()) + "\",nonce=\"" + NewNonce().c_str() + "\"";
        challenge->SetHead("WWW-Authenticate", value.c_str());
        return challenge;
    }
    int status = 400;
    const char* reason = "Unspported";
    SZString loginRetEx;
    if (std::strncmp(auth, "Digest ", 7) == 0) {
        auto pairs = CommaPairs(auth + 7);
        if (m_user != nullptr) {
            SZString hash;
            SZString textA;
            SZString textB;
            // The nonce is used up by this attempt whatever its outcome: one guess per challenge.
            bool fresh = CheckNonce(pairs["nonce"].c_str()) == NONCE_OK;
            // The user object is asked even when the nonce was refused. It fills in the hash,
            // which has to be the MD5 hex text of the password, because CheckDigestResponse puts
            // it where MakeDigestResponse has its first hash.
            int verdict = m_user->CheckUser(request, pairs["username"].c_str(), hash, textA, textB, loginRetEx);
            // The digest is always required, and over a nonce of ours used once only: a replayed
            // or forged REGISTER is refused whatever the owner answered.
            bool accepted = fresh && verdict >= 0 &&
                CheckDigestResponse(pairs["response"].c_str(), pairs["realm"].c_str(), pairs["nonce"].c_str(),
                                    textA.c_str(), hash.c_str()) == 0;
            status = accepted ? 200 : 403;
            reason = accepted ? "OK" : "User_Or_Password_Is_Error";
        }
    } else {
        reason = "Unauthorized";
    }
    CXSIPProtocol* answer = request->NewResponse(status, reason);
    if (m_user != nullptr) {
        // Called before Expires and LoginRetEx are written, so the values set below have the last
        // word over what it puts in those headers.
        m_user->OnLoginResult(answer, status);
    }
    answer->SetHeadInt("Expires", expires);
    if (loginRetEx.length() != 0) {
        answer->SetHead("LoginRetEx", loginRetEx.c_str());
    }
    return answer;
}

// The password is hashed to hex, that text is joined to the nonce with "-" and hashed again, and
// the 32 hex digits are encrypted and written as Base64. CheckDigestResponse repeats the second
// hash, so the joining and the cut at 255 characters must stay equal in both.
int CPalvinPtl::MakeDigestResponse(const char* realm, const char* nonce, const char* user, const char* password,
                                   SZString& response)
{
    (void)realm;
    (void)user;
    std::string h1 = Md5Hex(password != nullptr ? password : "");
    std::string h2 = Md5Hex((h1 + "-" + (nonce != nullptr ? nonce : "")).substr(0, 255));
    // The 32 digits are padded to 48 bytes, which makes 64 Base64 characters without "=" at the
    // end. That matters because CommaPairs would drop a response with a "=" in it.
    return AesCbcEncryptBase64(h2.c_str(), 32, KeyText(nonce).c_str(), response);
}

// Returns 0 for a match, -1 when something is missing or cannot be decrypted, and -100 when the
// digest differs.
int CPalvinPtl::CheckDigestResponse(const char* response, const char* realm, const char* nonce, const char* ignored,
                                    const char* passwordHash)
{
    (void)realm;
    (void)ignored;
    if (response == nullptr || *response == 0 || nonce == nullptr || *nonce == 0 || passwordHash == nullptr ||
        *passwordHash == 0) {
        return -1;
    }
    std::string expected = Md5Hex((std::string(passwordHash) + "-" + nonce).substr(0, 255));
    XData plain;
    if (AesCbcDecryptBase64(response, static_cast<int>(std::strlen(response)), KeyText(nonce).c_str(), plain, 0) < 0) {
        return -1;
    }
    // The encrypting side pads with zeros, so the decrypted text ends by itself after the 32
    // digits and can be compared as a string.
    return std::strcmp(plain.Data() != nullptr ? plain.Data() : "", expected.c_str()) == 0 ? 0 : -100;
}

// The text is the counter in decimal, a dash and the issue tick in hex: counter 7 at tick 500
// gives "7-1f4". CheckNonce reads the same two numbers back, so both formats must change together.
SZString CPalvinPtl::NewNonce()
{
    SNonceTable& t = Nonces();
    std::lock_guard<std::mutex> guard(t.lock);
    PurgeLocked(t);
    // Wraps before adding, since going past the largest int would be undefined. Counters therefore
    // start at 1.
    t.counter = t.counter == 0x7FFFFFFF ? 1 : t.counter + 1;
    if (t.counter < 1) {
        t.counter = 1;
    }
    std::uint64_t now = OS::GetTickMs();
    t.issued[t.counter] = now;
    char text[48];
    std::snprintf(text, sizeof(text), "%d-%" PRIx64, t.counter, now);
    return SZString(text);
}

// Accepts a nonce once: success removes the entry, so the same text is unknown the next time. If
// the counter is known but the tick differs, the entry stays for its real owner.
int CPalvinPtl::CheckNonce(const char* nonce)
{
    SNonceTable& t = Nonces();
    std::lock_guard<std::mutex> guard(t.lock);
    // Age is not tested separately below. This purge does it, and as it may be skipped for up to a
    // second, a nonce can be accepted until it is about 31 seconds old.
    PurgeLocked(t);
    int counter = 0;
    unsigned long long issued = 0;
    if (nonce == nullptr || std::sscanf(nonce, "%d-%llx", &counter, &issued) != 2) {
        return NONCE_UNKNOWN;
    }
    auto it = t.issued.find(counter);
    if (it == t.issued.end()) {
        return NONCE_UNKNOWN;
    }
    if (it->second != issued) {
        return NONCE_TIME_DIFFERS;
    }
    t.issued.erase(it);
    return NONCE_OK;
}

// Follows the same one-second spacing as the other calls, so calling it more often has no further
// effect.
void CPalvinPtl::PurgeNonces()
{
    SNonceTable& t = Nonces();
    std::lock_guard<std::mutex> guard(t.lock);
    PurgeLocked(t);
}

// Gives the part before the dash, so "7-1f4" becomes "7". Text without a dash is returned whole,
// and null gives an empty text.
SZString CPalvinPtl::NonceCounterText(const char* nonce)
{
    if (nonce == nullptr) {
        return SZString("");
    }
    const char* dash = std::strchr(nonce, '-');
    SZString out;
    out.SetValueLen(nonce, dash != nullptr ? static_cast<int>(dash - nonce) : static_cast<int>(std::strlen(nonce)));
    return out;
}

int CPalvinPtl::ParseRegInfo(SRegInfo& info, const char* json)
{
    XBASIC::CUlvJson doc(json != nullptr ? json : "");
    cJSON* root = doc.GetJson(nullptr);
    using J = XBASIC::CUlvJson;
    info.type = J::GetValueToInt(root, "type", -1);
    // The "manufacturer" value is read twice: here as the starting point of kind, with -1 when
    // missing, and below as a plain number with 0. The -1 keeps a missing value apart from a real
    // 0 in the rules at the end.
    info.kind = J::GetValueToInt(root, "manufacturer", -1);
    info.registrationSource = J::GetValueToStr(root, "registrationSource", "");
    const struct {
        SZString* field;
        const char* key;
    } texts[] = {{&info.deviceId, "deviceid"},         {&info.loginName, "loginname"},
                 {&info.loginPassword, "loginpasswd"}, {&info.ip, "ipaddress"},
                 {&info.serialNumber, "serialNum"},    {&info.registrationNumber, "registrationNumber"},
                 {&info.longitude, "longitude"},       {&info.latitude, "latitude"},
                 {&info.regionNumber, "regionNumber"}};
    for (const auto& t : texts) {
        *t.field = J::GetValueToStr(root, t.key, "");
    }
    const struct {
        int* field;
        const char* key;
    } numbers[] = {{&info.port, "port"},
                   {&info.channels, "channelnum"},
                   {&info.digitalChannels, "digitalChanNum"},
                   {&info.alarmInputs, "alertnum"},
                   {&info.manufacturer, "manufacturer"},
                   {&info.supplier, "supplier"}};
    for (const auto& n : numbers) {
        *n.field = J::GetValueToInt(root, n.key, 0);
    }
    const char* source = info.registrationSource.c_str();
    // A source of twenty zeros counts as none. Any other non-empty source gives 9 and overrides
    // the manufacturer. Without one, manufacturer 6 becomes 100, and so does 0 when the type is 5,
    // while other values stay as read.
    if (*source != 0 && std::strcmp(source, "00000000000000000000") != 0) {
        info.kind = 9;
    } else if (info.kind == 6) {
        info.kind = 100;
    } else if (info.kind == 0 && info.type == 5) {
        info.kind = 100;
    }
    return info.kind;
}

int CPalvinPtl::EncryptTextBase64(const char* text, const char* key, SZString& out)
{
    // A null text is passed on with length 0, which the called function turns into -1.
    return AesCbcEncryptBase64(text, text != nullptr ? static_cast<int>(std::strlen(text)) : 0, key, out);
}

int CPalvinPtl::DecryptTextBase64(const char* text, const char* key, XData& out)
{
    return AesCbcDecryptBase64(text, text != nullptr ? static_cast<int>(std::strlen(text)) : 0, key, out, 0);
}

// Returns 1 on success and writes to the output only then.
int CPalvinPtl::AesCbcEncryptBase64(const char* data, int n, const char* key, SZString& out)
{
    if (data == nullptr || n <= 0) {
        return -1;
    }
    // One whole block more when n is already a multiple of 16: the plaintext always ends in zeros.
    std::vector<char> padded(static_cast<std::size_t>((n / 16 + 1) * 16), 0);
    std::memcpy(padded.data(), data, static_cast<std::size_t>(n));
    XData cipher;
    int r = AesCbcEncrypt(padded.data(), static_cast<int>(padded.size()), key, cipher);
    if (r == 1) {
        OS::Base64Encode(cipher.Data(), cipher.Size(), out);
    }
    return r;
}

// Returns the length of the plaintext in whole blocks, padding included and the spare bytes not
// counted. The spare bytes are zeros placed in front of the plaintext in the output.
int CPalvinPtl::AesCbcDecryptBase64(const char* text, int n, const char* key, XData& out, int spare)
{
    if (text == nullptr || n <= 0 || key == nullptr || spare < 0) {
        return -1;
    }
    int length = static_cast<int>(strnlen(text, static_cast<std::size_t>(n)));
    // Four characters decode to three bytes, and the extra 3 leave room for an incomplete last
    // group: 64 characters reserve 51 bytes for 48.
    std::vector<char> raw(static_cast<std::size_t>(length) / 4 * 3 + 3);
    int bytes = OS::Base64DecodeTo(raw.data(), text, length);
    if (bytes <= 0) {
        return -1;
    }
    // CBC works on whole blocks, so 50 decoded bytes are filled with zeros to 64.
    int blocks = (bytes + 15) / 16 * 16;
    std::vector<char> cipher(static_cast<std::size_t>(blocks), 0);
    std::memcpy(cipher.data(), raw.data(), static_cast<std::size_t>(bytes));
    // The extra byte stays zero, so the result can be read as a string even when the plaintext
    // fills its last block.
    char* plain = new char[static_cast<std::size_t>(spare + blocks) + 1];
    std::memset(plain, 0, static_cast<std::size_t>(spare + blocks) + 1);
    if (AesCbcDecrypt(cipher.data(), blocks, key, plain + spare) != 0) {
        delete[] plain;
        return -2;
    }
    out.SetData(plain, spare + blocks, 0);
    return blocks;
}

// Returns 1 on success, -1 for missing input, -2 when the key cannot be set and -3 when encrypting
// fails.
int CPalvinPtl::AesCbcEncrypt(const char* data, int n, const char* key, XData& out)
{
    if (data == nullptr || n <= 0 || key == nullptr) {
        return -1;
    }
    // Rounds up only when needed: 17 becomes 32, but 16 stays 16. The additional zero block is the
    // work of AesCbcEncryptBase64.
    int blocks = (n + 15) / 16 * 16;
    std::vector<unsigned char> in(static_cast<std::size_t>(blocks), 0);
    std::memcpy(in.data(), data, static_cast<std::size_t>(n));
    std::vector<unsigned char> cipher(static_cast<std::size_t>(blocks), 0);
    int r = Cbc(MBEDTLS_AES_ENCRYPT, in.data(), in.size(), key, cipher.data());
    if (r == -2) {
        return -2;
    }
    if (r != 0) {
        return -3;
    }
    out.SetData(reinterpret_cast<const char*>(cipher.data()), blocks, 1);
    return 1;
}

// The output must have room for the length rounded up to 16, so 20 bytes of input write 32.
// Success is 0 here, not 1 as in AesCbcEncrypt.
int CPalvinPtl::AesCbcDecrypt(const char* data, int n, const char* key, char* out)
{
    if (data == nullptr || n <= 0 || key == nullptr || out == nullptr) {
        return -1;
    }
    int blocks = (n + 15) / 16 * 16;
    std::vector<unsigned char> in(static_cast<std::size_t>(blocks), 0);
    std::memcpy(in.data(), data, static_cast<std::size_t>(n));
    return Cbc(MBEDTLS_AES_DECRYPT, in.data(), in.size(), key, reinterpret_cast<unsigned char*>(out));
}

}  // namespace PalvinPtl
