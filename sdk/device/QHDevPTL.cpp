/*
 * Holds one protocol message as a header structure plus a reference-counted buffer that has room
 * for the header in front of the body. The body setters each build a new buffer and leave its
 * header area unfilled; Pack completes the JSON body, fixes the header fields and copies the
 * header in. A message must therefore go through Pack or ToString before its bytes are sent, and
 * again after any later change. MakeReply derives an answer from a received message.
 */
#include "device/QHDevPTL.h"

#include "device/ProtocolNetIP.h"
#include "json/JObject.h"
#include "json/UlvJson.h"

#include <cstdio>
#include <cstring>

namespace ULVR_LIB {

namespace {

SNetIPHead ZeroHead(int msgId)
{
    SNetIPHead head;
    head.head = 0;
    head.version = 0;
    head.msgId = static_cast<std::uint16_t>(msgId);
    return head;
}

}  // namespace

CQHDevPTL::CQHDevPTL()
{
    m_head.sequence = static_cast<std::uint32_t>(-1);
}

CQHDevPTL::CQHDevPTL(int msgId) : m_head(ZeroHead(msgId))
{
    m_head.sequence = static_cast<std::uint32_t>(-1);
}

CQHDevPTL::CQHDevPTL(int msgId, const char* data, int n) : m_head(ZeroHead(msgId))
{
    // The result is not passed on: if the body is refused, the message simply has no buffer, and
    // GetBody returns null.
    SetBody(data, n);
}

CQHDevPTL::CQHDevPTL(int msgId, const char* text) : m_head(ZeroHead(msgId))
{
    SetBodyText(text);
}

CQHDevPTL::CQHDevPTL(int msgId, JObject* json) : m_head(ZeroHead(msgId))
{
    SetBodyJson(json);
}

CQHDevPTL::~CQHDevPTL()
{
    SetBuffer(nullptr);
}

void CQHDevPTL::SetBuffer(XData* buffer)
{
    // The new reference is taken before the old one is dropped, so setting the buffer already held
    // can't destroy it.
    if (buffer)
        buffer->AddRef();
    if (m_buffer)
        m_buffer->Release();
    m_buffer = buffer;
}

int CQHDevPTL::SetHead(const void* bytes)
{
    if (bytes)
        std::memcpy(&m_head, bytes, sizeof m_head);
    return 0;
}

int CQHDevPTL::SetMsgId(int msgId)
{
    m_head.msgId = static_cast<std::uint16_t>(msgId);
    return 0;
}

int CQHDevPTL::SetSequence(int sequence)
{
    m_head.sequence = static_cast<std::uint32_t>(sequence);
    return 0;
}

int CQHDevPTL::SetSessionID(int sessionId)
{
    m_head.sessionId = static_cast<std::uint32_t>(sessionId);
    return 0;
}

int CQHDevPTL::SetHeadVersion(int version)
{
    m_head.version = static_cast<std::uint8_t>(version);
    return 0;
}

CQHDevPTL* CQHDevPTL::SetHeadByte12(int value)
{
    m_head.byte12 = static_cast<std::uint8_t>(value);
    return this;
}

CQHDevPTL* CQHDevPTL::SetHeadByte13(int value)
{
    m_head.byte13 = static_cast<std::uint8_t>(value);
    return this;
}

int CQHDevPTL::SetBody(const char* data, int n)
{
    if (!data || n > kMaxBody)
        return -1;
    const int length = n > 0 ? n : 0;
    auto* buffer = new XData();
    // The body is placed behind a gap of header size, so Pack can write the header without moving
    // it.
    if (buffer->SetData(nullptr, kNetIPHeadLen + length, 1) != 0) {
        // No reference has been taken yet, so the buffer is deleted directly instead of released.
        delete buffer;
        return -1;
    }
    if (length > 0)
        std::memcpy(buffer->Data() + kNetIPHeadLen, data, static_cast<std::size_t>(length));
    SetBuffer(buffer);
    return 0;
}

int CQHDevPTL::SetBodyText(const char* text)
{
    if (!text)
        return -1;
    const std::size_t length = std::strlen(text);
    // Equality is refused too, because the terminating zero adds one to the length given to
    // SetBody.
    if (length >= static_cast<std::size_t>(kMaxBody))
        return -1;
    return SetBody(text, static_cast<int>(length) + 1);
}

int CQHDevPTL::SetBodyJson(JObject* json)
{
    if (!json)
        return -1;
    return SetBodyText(json->ToString());
}

int CQHDevPTL::SetData(XData* buffer)
{
    SetBuffer(buffer);
    return 0;
}

char* CQHDevPTL::GetBody() const
{
    return m_buffer && m_buffer->Size() > kNetIPHeadLen ? m_buffer->Data() + kNetIPHeadLen : nullptr;
}

int CQHDevPTL::GetBodyLen() const
{
    return m_buffer && m_buffer->Size() > kNetIPHeadLen ? m_buffer->Size() - kNetIPHeadLen : 0;
}

int CQHDevPTL::ParseData(const char* data, int n)
{
    // The bound is on the whole input, header included.
    if (!data || n < kNetIPHeadLen || n > kMaxBody)
        return -1;
    if (SetBody(data + kNetIPHeadLen, n - kNetIPHeadLen) != 0)
        return -1;
    // Puts the received header into the buffer only; m_head is not changed by this call and is
    // filled through SetHead.
    std::memcpy(m_buffer->Data(), data, kNetIPHeadLen);
    return 0;
}

// Returns the message's own buffer without an extra reference, so a caller that outlives the
// message must take one.
XData* CQHDevPTL::Pack()
{
    if (!m_rawBody && GetBodyLen() > 0) {
        const char* text = GetBody();
        cJSON* root = nullptr;
        // A body that already has both members is used as the root; otherwise it is wrapped under
        // m_name, if one is set. Text that doesn't parse goes out as it is.
        if (std::strstr(text, "\"Name\"") && std::strstr(text, "\"SessionID\"")) {
            root = cJSON_Parse(text);
        } else if (m_name.length() > 0) {
            if (cJSON* body = cJSON_Parse(text)) {
                root = cJSON_CreateObject();
                cJSON_AddItemToObject(root, m_name.c_str(), body);
                XBASIC::CUlvJson::SetValue(root, "Name", m_name.c_str());
            }
        }
        if (root) {
            char session[16];
            // The header's session id replaces whatever the body held, for example 26 as
            // "0x0000001a".
            std::snprintf(session, sizeof session, "0x%08x", m_head.sessionId);
            XBASIC::CUlvJson::SetValue(root, "SessionID", session);
            OS::SZString printed;
            XBASIC::CUlvJson::TransJsonToStr(printed, root, "");
            cJSON_Delete(root);
            SetBodyText(printed.c_str());
        }
    }
    // Even a message without a body needs a buffer for the header copied below.
    if (!m_buffer)
        SetBody("", 0);
    m_head.head = 0xFF;
    m_head.version = 1;
    // Computed after the body may have been printed anew, since that changes its length.
    m_head.bodyLength = static_cast<std::uint32_t>(m_buffer->Size() - kNetIPHeadLen);
    std::memcpy(m_buffer->Data(), &m_head, kNetIPHeadLen);
    return m_buffer;
}

const char* CQHDevPTL::ToString(int* length)
{
    Pack();
    return GetString(length);
}

const char* CQHDevPTL::GetString(int* length)
{
    if (length)
        *length = m_buffer ? m_buffer->Size() : 0;
    return m_buffer ? m_buffer->Data() : nullptr;
}

CQHDevPTL* CQHDevPTL::MakeReply(int code)
{
    auto* reply = new CQHDevPTL();
    reply->SetSequence(GetSequence());
    // A reply's id is the request's plus one: 1410 is answered with 1411.
    reply->SetMsgId(GetMsgId() + 1);
    reply->SetSessionID(GetSessionID());
    const char* body = GetBody();
    // Without a complete JSON body the reply carries just its header fields.
    if (body && IsCompleteJson(body)) {
        // Built as an object, so that the request's name cannot change the reply's members.
        XBASIC::CUlvJson json(body);
        cJSON* text = cJSON_CreateObject();
        XBASIC::CUlvJson::SetValue(text, "Name", json.GetStrOfObjs("Name", "").c_str());
        XBASIC::CUlvJson::SetValue(text, "Ret", code);
        char session[16];
        std::snprintf(session, sizeof session, "0x%x", m_head.sessionId);
        XBASIC::CUlvJson::SetValue(text, "SessionID", session);
        OS::SZString printed;
        XBASIC::CUlvJson::TransJsonToStr(printed, text, "");
        cJSON_Delete(text);
        reply->SetBodyText(printed.c_str());
    }
    return reply;
}

}  // namespace ULVR_LIB
