// The payload ciphers of a NETIP connection (the plain one and AES-128-CBC under a random session
// key), and the AES and RSA operations of the encrypted login. A cipher never changes after
// construction: the threads of a device and of its media channels may use one at once.
#pragma once

#include "base/Referable.h"
#include "base/XData.h"
#include "base/XMSG.h"
#include "strings/SZString.h"

#include <set>

namespace ULVR_LIB {

// Message id that shares a connection's cipher with another parser.
constexpr int kMsgShareEncDec = 20009;

// Result codes of the cipher operations that the callers pass on.
enum : int {
    ENC_ERR_ARGUMENT = -1,  // missing input, key or output, or a key text that is no RSA key
    ENC_ERR_KEY_SETUP = -2,  // the AES key could not be set up; or decryption of a decoded body failed
    ENC_ERR_CRYPT = -3,  // the AES or RSA operation failed
    ENC_ERR_ROOM = -4,  // the output cannot hold the result
    ENC_ERR_KEY_REFUSED = -5,  // an RSA key above 4096 bits, or whose exponent is no odd number from 3 to 65537
};

// The plain cipher: leaves every packet as it is.
class CDataEncDec : public XBASIC::CXObject {
public:
    // 0.
    virtual int Prepare(XData* buffer);
    // packet is a whole packet (20-byte header and body), replaced in place by its encrypted form
    // (the clear bytes are wiped). 0, or a negative ENC_ERR_ code when the body could not be
    // encrypted: nothing may be sent then.
    virtual int Encrypt(XData* packet);
    // unit holds the length bytes of one received packet. The decrypted body goes into out behind
    // room bytes left for the caller; returns its length, or 0 when the body stays as received.
    virtual int Decrypt(const char* unit, int length, XData* out, int room);
    // The buffer's length (0 for none).
    virtual int GetEncLength(XData* buffer);
    // A message from which another parser makes the same cipher (one reference for the caller), or
    // null for the plain cipher. The key it carries is wiped when the message lets it go.
    virtual XMSG* MakeShareMsg();
    // Whether the bodies of the message id travel sealed: a body of it that Decrypt leaves as
    // received could not be deciphered. False.
    virtual bool Seals(int msgId) const;
};

class CDataEncDecAES : public CDataEncDec {
public:
    // config: the device's negotiation text; its array "NotEncryptMsgID" names the ids that stay in
    // clear (-1 and items that are no integer are skipped). key: a 16-character session key, or
    // null for 16 random letters and digits from the system's random source. value is not used.
    CDataEncDecAES(const char* config, int value, const char* key);
    // The session key is wiped.
    ~CDataEncDecAES() override;

    const char* GetKey() const { return m_key.c_str(); }

    int Encrypt(XData* packet) override;
    int Decrypt(const char* unit, int length, XData* out, int room) override;
    // Every id but those the device keeps in clear.
    bool Seals(int msgId) const override;
    XMSG* MakeShareMsg() override;

private:
    OS::SZString m_config;
    OS::SZString m_key;
    // The key's 16 bytes, zero-padded when a shorter key text was given.
    char m_keyBytes[16] = {};
    std::set<int> m_clear;
};

// kind 1: an AES cipher, any other kind the plain one; one reference for the caller.
CDataEncDec* NewDataEncDec(int kind, const char* config, int value, const char* key);

// Every key argument below is a 16-byte AES-128 key (a 16-character key text). The initialisation
// vector is 16 zero bytes on every call; the padding is zero bytes without a length marker.

// n plain bytes zero-padded to the next multiple of 16 into out. 1, or ENC_ERR_ARGUMENT,
// ENC_ERR_KEY_SETUP or ENC_ERR_CRYPT.
int AesCbcEncrypt(const char* plain, int n, const char* key, XData* out);
// n cipher bytes (zero-padded to the next multiple of 16 when n is not one) into out, which holds
// that many bytes. 0, ENC_ERR_ARGUMENT, ENC_ERR_KEY_SETUP, or mbed TLS's negative code.
int AesCbcDecrypt(const char* cipher, int n, const char* key, char* out);
// The n bytes followed by 1 to 16 zero bytes (up to the next whole block) encrypted and Base64
// encoded into out. 1, or a negative code from AesCbcEncrypt with out unchanged.
int AesEncryptToBase64(const char* plain, int n, const char* key, OS::SZString& out);
// Decodes the Base64 text (up to its NUL, at most maxLength characters; bytes beyond are never
// read), decrypts the whole blocks (a partial last block zero-padded) into a buffer that out adopts
// with room free bytes in front and a NUL behind. The decrypted length (a multiple of 16), -1 when
// nothing decodes, -2 when the decryption fails (out unchanged).
int AesDecryptFromBase64(const char* text, int maxLength, const char* key, XData* out, int room);

// The length of a body of n bytes deciphered under the payload cipher without the cipher's padding
// of 1 to 16 zero bytes, which carries no length. Zero bytes the sender put at the body's end cannot
// be told from the padding: they go too, never more than 16 bytes in all, but for one NUL, which
// stays as the end of a text. A body that ends in no zero byte carries no padding: n.
int UnpaddedLength(const char* body, int n);
// The length of a text body (a text and its NUL, as JSON bodies are) of n bytes deciphered under
// the payload cipher: its NUL says where it ends, so the padding behind it comes off
// (UnpaddedLength). A body with other bytes than zeros behind its first NUL is no text and
// keeps its n bytes.
int DecipheredTextLength(const char* body, int n);

// PKCS#1 v1.5 public-key encryption of the text (without its NUL) under the key "modulus,exponent"
// (both hexadecimal), written as two upper-case hexadecimal characters per byte of the key's length
// (256 for a 1024-bit key) and a NUL. 0; ENC_ERR_ARGUMENT for a missing argument or an unusable key
// text, ENC_ERR_KEY_REFUSED for a modulus above 4096 bits or an exponent that is no odd number from 3
// to 65537 (each would only make every login slow), ENC_ERR_ROOM when out cannot hold the text and
// its NUL, ENC_ERR_CRYPT when the encryption fails (a text longer than the key length - 11 bytes).
// On failure out holds the empty text.
int RsaPublicEncryptHex(const char* plain, const char* publicKey, char* out, int outSize);
// PKCS#1 v1.5 encryption of raw bytes, which this SDK does not offer: logs that it is not supported
// (level 3) when data, a positive length, out and a positive outLength are all given, writes
// nothing and returns -1 in every case. The key is not read.
int Rsa15Encrypt(const char* data, int length, const char* publicKey, char* out, int outLength);

}  // namespace ULVR_LIB
