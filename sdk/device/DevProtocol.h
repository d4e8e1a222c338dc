// The base of the SDK's device protocols: a byte-stream framer that also holds, for one connection,
// the payload cipher, the sequence counter and the session id, and declares what every device
// protocol builds. Not locked: used by its owner's message thread only.
#pragma once

#include "base/DataParser.h"
#include "base/XData.h"
#include "base/XMSG.h"
#include "device/DataEncDec.h"

namespace ULVR_LIB {

class CDevProtocol : public CDataParser {
public:
    CDevProtocol(IDataParserUser* user, int max);
    ~CDevProtocol() override;

    // The session id written into built packets.
    void SetSessionID(int sessionId) { m_sessionId = sessionId; }
    int GetSessionID() const { return m_sessionId; }
    // Shares the given cipher (a reference is taken; null for none) in place of the current one.
    void SetDataEncDec(CDataEncDec* cipher);
    // The current cipher, no reference taken.
    CDataEncDec* GetDataEncDec() const { return m_cipher; }
    // Installs a new cipher from the factory (kind 1: AES); returns it.
    CDataEncDec* SetEncDec(int kind, const char* config, int value, const char* key);
    // The cipher's sharing message, or null without cipher.
    XMSG* GetEncDecShareMsg();
    // The start of a new connection: drops the buffered bytes, the payload cipher and the session id,
    // so that nothing of the last session (its key above all) reaches the new one. The sequence
    // numbers go on.
    void ResetSession();

    virtual int GetHeadLen() = 0;
    // Every in/out sequence below: -1 is replaced by NextSequence before the packet is built.
    virtual XData* BuildPacket(int msgId, int sessionId, const char* body, int& bodyLength, int json, int& sequence,
                               int byte12, int byte13, int byte2, int byte3) = 0;
    virtual int RetToError(int ret) = 0;
    virtual XData* BuildKeepAlive(int& sequence) = 0;
    // Null when no login can be sent; *error then holds the reason (a NETIP_ERR_ code).
    virtual XData* BuildLogin(int& sequence, const char* user, const char* password, const char* loginType,
                              const char* publicKey, int wholeEncrypt, int keyExchange, int* error) = 0;
    virtual XData* BuildCmd1002(int& sequence) = 0;
    // Installs the cipher that a sharing message (20009) describes.
    virtual CDataEncDec* SetEncDecByMsg(XMSG* msg);
    // The next sequence number: 4 more than the last; back to 10000 once past the largest int.
    virtual int NextSequence();
    // The cipher's Encrypt on the packet: 0, or its negative code, after which nothing may be sent.
    virtual int EncryptPacket(XData* packet);

protected:
    CDataEncDec* m_cipher = nullptr;
    int m_sequence = 10000;
    int m_sessionId = 0;
};

}  // namespace ULVR_LIB
