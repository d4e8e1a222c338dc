// One NETIP message as an object: the header record, a buffer of 20 header bytes followed by the
// body, and the command name; it packs itself into the exact bytes to send. Not locked: built and
// packed by one thread at a time, then handed on by reference.
#pragma once

#include "base/XData.h"
#include "base/XPtl.h"
#include "device/NetIPHead.h"
#include "strings/SZString.h"

class JObject;

namespace ULVR_LIB {

// How the requester of a device command reads the body of the device's answer.
enum class EAnswerForm {
    // Bytes, handed on as received: under the payload cipher with its zero padding, which cannot be
    // told from zero bytes of the device's own.
    Bytes,
    // A text and its NUL (JSON): under the payload cipher the padding behind the NUL comes off.
    Text,
};

// Whether the requester of a device command reads the answer's body as JSON.
enum class EAnswerRead {
    // It reads its "Ret" and members: a body that is no JSON is no answer (DEV_ERR_REPLY_UNREADABLE).
    Json,
    // Any body is the answer, as it came (a raw request, a command of the caller's own): one that is
    // no JSON has result 0, as one without "Ret"; one the payload cipher could not decipher is still
    // no answer.
    AsItCame,
};

class CQHDevPTL : public CXPtl {
public:
    // Bodies above this many bytes are refused by the setters.
    static constexpr int kMaxBody = 4000000;

    // Head 0xFF, version 1, message id 0, not numbered (sequence -1).
    CQHDevPTL();
    // The forms below start from an all-zero header (Pack writes head and version).
    // No body, not numbered.
    explicit CQHDevPTL(int msgId);
    // The following keep sequence 0 unless their creator sets one.
    CQHDevPTL(int msgId, const char* data, int n);
    // The text and its NUL.
    CQHDevPTL(int msgId, const char* text);
    // The object's printed text and its NUL.
    CQHDevPTL(int msgId, JObject* json);
    ~CQHDevPTL() override;

    // Parses n >= 20 bytes: the header bytes go to the buffer's header area, the header record
    // keeps its values. 0, or -1 for null bytes, n < 20 or n above kMaxBody (the message is then
    // unchanged).
    int ParseData(const char* data, int n) override;
    // Pack, then the buffer's bytes and length (null and 0 without buffer).
    const char* ToString(int* length) override;
    // The buffer's bytes and length as they stand.
    const char* GetString(int* length) override;

    SNetIPHead* GetHead() { return &m_head; }
    // Copies 20 bytes into the header record; null changes nothing. 0.
    int SetHead(const void* bytes);
    int GetMsgId() const { return m_head.msgId; }
    int SetMsgId(int msgId);
    // -1 (all bits set) means not numbered yet: the sender numbers the message when it sends it.
    int GetSequence() const { return static_cast<int>(m_head.sequence); }
    int SetSequence(int sequence);
    int GetSessionID() const { return static_cast<int>(m_head.sessionId); }
    int SetSessionID(int sessionId);
    int GetHeadVersion() const { return m_head.version; }
    int SetHeadVersion(int version);
    int GetHeadByte12() const { return m_head.byte12; }
    CQHDevPTL* SetHeadByte12(int value);
    CQHDevPTL* SetHeadByte13(int value);
    int GetHeadLen() const { return kNetIPHeadLen; }

    // A copy of n bytes behind a header area left to Pack. 0, or -1 for null bytes or n > kMaxBody.
    int SetBody(const char* data, int n);
    // The text and its NUL; -1 for null.
    int SetBodyText(const char* text);
    // The object's printed text and its NUL; -1 for null.
    int SetBodyJson(JObject* json);
    // Adopts a buffer that already holds the header area and the body (one reference taken).
    int SetData(XData* buffer);
    // The first body byte, or null without body.
    char* GetBody() const;
    int GetBodyLen() const;
    // The body is bytes to send as they are (a block of a file), never JSON that Pack completes.
    void SetRawBody() { m_rawBody = true; }
    void SetName(const char* name) { m_name = name ? name : ""; }
    const char* GetName() const { return m_name.c_str(); }
    // The body came under the payload cipher: it ends with the cipher's zero padding (1 to 16
    // bytes) behind what the device sent.
    void SetDeciphered() { m_deciphered = true; }
    bool IsDeciphered() const { return m_deciphered; }
    // The body came on a link whose cipher seals it, but nothing of it could be deciphered: it is
    // as received.
    void SetUndecipherable() { m_undecipherable = true; }
    bool IsUndecipherable() const { return m_undecipherable; }
    // Of a request: how its requester reads the answer's body (bytes unless set), and whether it
    // must be JSON (unless set).
    void SetAnswerForm(EAnswerForm form) { m_answerForm = form; }
    EAnswerForm GetAnswerForm() const { return m_answerForm; }
    void SetAnswerRead(EAnswerRead read) { m_answerRead = read; }
    EAnswerRead GetAnswerRead() const { return m_answerRead; }

    // Builds the packet from the header record and the body and returns the buffer (owned by this
    // message), which then holds the exact bytes to send. Unless the body is raw, a JSON body that
    // names "Name" and "SessionID", or any JSON body when a command name is set (wrapped under it),
    // gets "SessionID" as "0x%08x" of the header's session id and is printed in the indented form;
    // any other body is sent byte for byte. Never fails.
    XData* Pack();
    // A new message (the caller owns it) that answers this one: same sequence and session, id + 1,
    // and for a complete JSON body { "Name" : name, "Ret" : code, "SessionID" : "0x%x" }.
    CQHDevPTL* MakeReply(int code);

private:
    void SetBuffer(XData* buffer);

    SNetIPHead m_head;
    XData* m_buffer = nullptr;
    OS::SZString m_name;
    bool m_rawBody = false;
    bool m_deciphered = false;
    bool m_undecipherable = false;
    EAnswerForm m_answerForm = EAnswerForm::Bytes;
    EAnswerRead m_answerRead = EAnswerRead::Json;
};

}  // namespace ULVR_LIB
