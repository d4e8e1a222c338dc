/*
 * Builds a JSON command, posts it over HTTP and reads the JSON answer. Talk prints m_json into the
 * request body, the talker leaves the outcome in m_result, and the reply getters parse a second
 * CMDJson from that message on first use. The parsed reply is kept in m_reply and owns the cJSON
 * nodes and strings handed out, so these live only until the next ParseReply or the destructor.
 */
#include "net/HttpJsonTalk.h"

#include <cstdarg>
#include <cstdio>

CMDJson::CMDJson(const char* command, const char* uuid)
{
    m_root.Parse("{}");
    cJSON* root = m_root.GetJson(nullptr);
    if (command != nullptr) {
        cJSON_AddStringToObject(root, "cmd", command);
        if (uuid != nullptr && *uuid != 0) {
            cJSON_AddStringToObject(root, "uuid", uuid);
        }
        // Stays null for a null command, and the SetData calls then return -1.
        m_data = cJSON_AddObjectToObject(root, "data");
    }
}

CMDJson::CMDJson(const char* text)
{
    if (m_root.Parse(text != nullptr ? text : "") == 0) {
        m_data = cJSON_GetObjectItemCaseSensitive(m_root.GetJson(nullptr), "data");
    }
}

int CMDJson::SetDataF(const char* name, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format != nullptr ? format : "", args);
    va_end(args);
    return SetData(name, text);
}

int CMDJson::SetData(const char* name, const char* text)
{
    if (m_data == nullptr || name == nullptr) {
        return -1;
    }
    return XBASIC::CUlvJson::SetValue(m_data, name, text != nullptr ? text : "");
}

int CMDJson::SetData(const char* name, int value)
{
    if (m_data == nullptr || name == nullptr) {
        return -1;
    }
    return XBASIC::CUlvJson::SetValue(m_data, name, value);
}

int CMDJson::GetCode()
{
    return XBASIC::CUlvJson::GetValueToInt(m_root.GetJson(nullptr), "code", 0);
}

const char* CMDJson::GetMsg()
{
    cJSON* item = cJSON_GetObjectItemCaseSensitive(m_root.GetJson(nullptr), "msg");
    return cJSON_IsString(item) ? item->valuestring : "";
}

void CMDJson::SetCode(int code)
{
    cJSON* root = m_root.GetJson(nullptr);
    if (root != nullptr) {
        // cJSON appends without looking for an equal name, so the old member goes first:
        // {"code":1} would otherwise become {"code":1,"code":5}, and a lookup would find the 1.
        cJSON_DeleteItemFromObjectCaseSensitive(root, "code");
        cJSON_AddNumberToObject(root, "code", code);
    }
}

void CMDJson::SetMsg(const char* text)
{
    cJSON* root = m_root.GetJson(nullptr);
    if (root != nullptr) {
        cJSON_DeleteItemFromObjectCaseSensitive(root, "msg");
        cJSON_AddStringToObject(root, "msg", text != nullptr ? text : "");
    }
}

OS::SZString CMDJson::Print()
{
    cJSON* root = m_root.GetJson(nullptr);
    char* text = root != nullptr ? cJSON_Print(root) : nullptr;
    OS::SZString out(text != nullptr ? text : "");
    // cJSON_Print leaves its allocated text to the caller; it is freed once out has been made from
    // it.
    cJSON_free(text);
    return out;
}

CHttpJsonTalk::CHttpJsonTalk(const char* host, int port, const char* command, const char* uuid)
    : m_result(XMSG::NewMsg(-1)), m_request(new NSXPTL::CHttpPtl()), m_json(command, uuid)
{
    m_result->AddRef();
    m_request->AddRef();
    m_request->SetMethod("POST");
    m_request->SetUrl(command, host, port);
    m_request->SetRecvMode(NSXPTL::HTTP_RECV_TEXT);
}

CHttpJsonTalk::~CHttpJsonTalk()
{
    delete m_reply;
    m_request->Release();
    m_result->Release();
}

int CHttpJsonTalk::Talk(int timeoutMs)
{
    // The body is printed here, so changes to the request object count up to this call.
    m_request->SetContent(m_json.Print().c_str());
    XHandle out = 0;
    CXHttpTalker::Talk(out, XHandle(0), m_result, m_request, nullptr, 1, timeoutMs, 2);
    return m_result->param1;
}

const char* CHttpJsonTalk::GetReplyText()
{
    if (m_request->GetRecvMode() == NSXPTL::HTTP_RECV_TEXT) {
        return m_result->GetStr();
    }
    return m_result->pData != nullptr ? m_result->pData : "";
}

cJSON* CHttpJsonTalk::ParseReply()
{
    delete m_reply;
    m_reply = new CMDJson(GetReplyText());
    return m_reply->Data();
}

cJSON* CHttpJsonTalk::GetReply()
{
    // A reply without "data" gives null, yet m_reply is set, so it is not parsed again.
    return m_reply != nullptr ? m_reply->Data() : ParseReply();
}

cJSON* CHttpJsonTalk::GetReplyRoot()
{
    if (m_reply == nullptr) {
        ParseReply();
    }
    // ParseReply sets m_reply even for a text that is no JSON, so it is not null here.
    return m_reply->Root();
}

int CHttpJsonTalk::GetReplyCode()
{
    if (m_reply == nullptr) {
        ParseReply();
    }
    return m_reply->GetCode();
}

const char* CHttpJsonTalk::GetReplyMsg()
{
    if (m_reply == nullptr) {
        ParseReply();
    }
    return m_reply->GetMsg();
}
