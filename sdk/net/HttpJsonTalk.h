// JSON commands over the HTTP talker: CMDJson, a command object {"cmd", "uuid", "data"} and a
// reply read the same way; CHttpJsonTalk posts one command and waits for its JSON reply.
// No locks: an object belongs to the thread that uses it.
#pragma once

#include "json/UlvJson.h"
#include "net/XHttpTalker.h"

class CMDJson {
public:
    // A command with an empty "data" object ("uuid" only when given).
    CMDJson(const char* command, const char* uuid);
    // A parsed text and its "data" member.
    explicit CMDJson(const char* text);
    CMDJson(const CMDJson&) = delete;
    CMDJson& operator=(const CMDJson&) = delete;

    // Setters do nothing without a data object. SetDataF keeps at most 511 characters.
    int SetDataF(const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));
    int SetData(const char* name, const char* text);
    int SetData(const char* name, int value);
    int GetCode();
    const char* GetMsg();
    void SetCode(int code);
    void SetMsg(const char* text);
    cJSON* Root() { return m_root.GetJson(nullptr); }
    cJSON* Data() { return m_data; }
    // The formatted text of the whole object.
    OS::SZString Print();

private:
    XBASIC::CUlvJson m_root;
    cJSON* m_data = nullptr;
};

class CHttpJsonTalk {
public:
    CHttpJsonTalk(const char* host, int port, const char* command, const char* uuid);
    ~CHttpJsonTalk();
    CHttpJsonTalk(const CHttpJsonTalk&) = delete;
    CHttpJsonTalk& operator=(const CHttpJsonTalk&) = delete;

    // Posts the command and waits up to timeoutMs; the result code (0 on success).
    int Talk(int timeoutMs);
    const char* GetReplyText();
    cJSON* ParseReply();
    cJSON* GetReply();
    cJSON* GetReplyRoot();
    int GetReplyCode();
    const char* GetReplyMsg();
    NSXPTL::CHttpPtl* GetRequest() { return m_request; }
    XMSG* GetResultMsg() { return m_result; }
    CMDJson& GetJsonRequest() { return m_json; }

private:
    XMSG* m_result;
    NSXPTL::CHttpPtl* m_request;
    CMDJson m_json;
    CMDJson* m_reply = nullptr;
};
