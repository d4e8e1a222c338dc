#include "app/XLogClient.h"

#include "base/FileUtils.h"
#include "base/HandleCalls.h"
#include "base/LogSink.h"
#include "base/OSUtils.h"
#include "base/XLog.h"
#include "base/XMsgWindow.h"
#include "base/XString.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace XBASIC {

namespace {

// The process-wide client: its handle for everyone, and one reference for SaveCrashLog.
std::mutex g_clientMutex;
XLogClient* g_client = nullptr;
std::atomic<std::int32_t> g_clientHandle{0};

void DropQueue(XMsgQueue& queue)
{
    for (XMSG* msg : queue)
        msg->Release();
    queue.clear();
}

class LogClientSink final : public ILogSink {
public:
    int Start(void* window, const char* file, const char* server, int port, const char* user) override
    {
        return StartLogClient(window, file, server, port, user);
    }
    void Stop() override { StopLogClient(); }
    XHandle GetHandle() override { return g_clientHandle.load(); }
    int SaveCrash(void* pointer, const char* text) override { return SaveCrashLog(pointer, text); }
};

}  // namespace

XLogClient::XLogClient()
{
    SetTypeName("XLogClient");
    m_countThreshold = 10000;
    m_timeThreshold = 0;
    m_sizeThreshold = 0x200000;
}

XLogClient::~XLogClient()
{
    CAutoLock hold(&m_fileLock);
    CloseFile();
}

void XLogClient::OnMsgCountWarning(XMsgQueue& queue)
{
    std::printf("OnMsgCountWarning[%s_%s][Size:%d]\r\n", GetTypeName().c_str(), GetObjName().c_str(),
                static_cast<int>(queue.size()));
    DropQueue(queue);
}

void XLogClient::OnMsgSizeWarning(XMsgQueue& queue)
{
    long bytes = 0;
    for (const XMSG* msg : queue)
        bytes += msg->size > 0 ? msg->size : 0;
    std::printf("OnMsgSizeWarning[%s_%s][Mem:%d]\r\n", GetTypeName().c_str(), GetObjName().c_str(),
                static_cast<int>(bytes));
    DropQueue(queue);
    CMSGObject::OnMsgSizeWarning(queue);
}

int XLogClient::OnMsg(XMSG* msg)
{
    switch (msg->id) {
    case XMSG_LOG_START:
        OnStart(msg);
        break;
    case XMSG_LOG_RECORD:
        if (const auto* item = dynamic_cast<const CXLogItem*>(msg->pObject))
            OnRecord(*item);
        break;
    case XMSG_LOG_FUNCTION_TIMEOUT: {
        char time[32];
        CXLogItem item("FunctionTimeout", 0, 6, GetLogTag(), "Funtype", "", "FunTimeout",
                       FormatLogTime(OS::GetCurrentTimeMs(), time));
        item.value = msg->GetStr();
        OnRecord(item);
        break;
    }
    case XMSG_LOG_SEND_FILE:
        // Sending files to a log server does not exist.
        ReplyMsg(msg, -1);
        break;
    case XMSG_LOG_LEVEL:
        m_flags = msg->param1;
        m_level = msg->param2;
        break;
    case XMSG_LOG_SET_USER:
        OnSetUser(msg);
        break;
    case XMSG_LOG_USER_NAME:
        m_userName = msg->GetStr();
        break;
    case XMSG_LOG_FILE:
        SetFile(msg->GetStr());
        break;
    case XMSG_LOG_CRASH:
        // The crash text is already in its crash file; there is no server to send it to.
        break;
    default:
        return CMSGObject::OnMsg(msg);
    }
    return 0;
}

void XLogClient::OnStart(XMSG* msg)
{
    m_window = msg->pUserData;
    m_port = msg->param1;
    // Logging stored its flags before the client existed to be told.
    m_flags = GetLogFlags();
    if (const auto* texts = dynamic_cast<const XString*>(msg->pObject)) {
        m_server = texts->Get(0) != nullptr ? texts->Get(0) : "";
        SetFile(texts->Get(1));
        m_userName = texts->Get(2) != nullptr ? texts->Get(2) : "";
    }
}

void XLogClient::SetFile(const char* path)
{
    CAutoLock hold(&m_fileLock);
    CloseFile();
    m_filePath = path != nullptr ? path : "";
    if (!m_filePath.empty())
        OS::MakeDirs(m_filePath.c_str());
}

void XLogClient::OnSetUser(XMSG* msg)
{
    if (msg->sender != 0 && IsObjExist(msg->sender))
        m_userHandle = msg->sender;
    else if (m_userHandle != 0 && !IsObjExist(m_userHandle))
        m_userHandle = 0;
    m_userLimit = msg->param1;
    SetLogUserHeld(m_userHandle != 0);
}

void XLogClient::OnRecord(const CXLogItem& item)
{
    const std::string line = item.ToJson(m_userName.c_str());
    if ((m_flags & 2) != 0) {
        CAutoLock hold(&m_fileLock);
        AppendToFile(line + "_XJEND\r\n");
    }
    if (m_window != nullptr) {
        XMSG* toWindow = XMSG::NewStrMsg(1, item.priority, line.c_str());
        toWindow->AddRef();
        SendXMsgToHwnd(m_window, toWindow);
        toWindow->Release();
    }
    if (m_userHandle != 0 && m_userLimit >= 0 && item.priority >= m_userLimit) {
        if (SendMsg(m_userHandle, XMSG::NewStrMsg(XMSG_LOG_TO_USER, item.priority, line.c_str())) == EE_OBJ_NOT_EXIST) {
            m_userHandle = 0;
            SetLogUserHeld(0);
        }
    }
}

void XLogClient::AppendToFile(const std::string& text)
{
    if (m_filePath.empty())
        return;
    if (m_file == nullptr)
        m_file = OS::FOpenNative(m_filePath.c_str(), "ab");
    if (m_file != nullptr && std::ftell(m_file) > kMaxFileSize) {
        CloseFile();
        m_file = OS::FOpenNative(m_filePath.c_str(), "wb");
    }
    if (m_file == nullptr)
        return;
    std::fwrite(text.data(), 1, text.size(), m_file);
    std::fflush(m_file);
}

void XLogClient::CloseFile()
{
    if (m_file != nullptr)
        std::fclose(m_file);
    m_file = nullptr;
}

int XLogClient::SaveCrash(const char* text)
{
    std::string crashPath;
    {
        CAutoLock hold(&m_fileLock);
        if (!m_filePath.empty()) {
            for (int n = 0; n < 100 && crashPath.empty(); ++n) {
                const std::string candidate = m_filePath + ".crash_" + std::to_string(n) + ".txt";
                if (OS::GetFileSize(candidate.c_str()) <= 0)
                    crashPath = candidate;
            }
        }
        if (!crashPath.empty()) {
            CloseFile();
            std::printf("New Crash Info[%s][%s]\n", m_filePath.c_str(), crashPath.c_str());
            const std::string crash = text != nullptr ? text : "";
            OS::AppendFile(m_filePath.c_str(), crash.data(), static_cast<int>(crash.size()));
            std::rename(m_filePath.c_str(), crashPath.c_str());
            for (int n = 0; n < 100; ++n) {
                const std::string sent = m_filePath + ".crash_" + std::to_string(n) + ".txt";
                if (OS::GetFileSize(sent.c_str()) > 0)
                    std::printf("CRASH: SendFile failed[%s]\n", sent.c_str());
            }
        }
    }
    SendMsg(GetHandle(), XMSG::NewStrMsg(XMSG_LOG_CRASH, 0, text));
    return -1;
}

int StartLogClient(void* window, const char* file, const char* server, int port, const char* user)
{
    XHandle handle;
    {
        std::lock_guard<std::mutex> hold(g_clientMutex);
        if (g_client == nullptr || !IsObjExist(g_client->GetHandle())) {
            if (g_client != nullptr)
                g_client->Release();
            g_client = new XLogClient();
            g_client->AddRef();
            g_clientHandle.store(g_client->GetHandle());
        }
        handle = g_client->GetHandle();
    }
    return SendMsg(handle,
                   XMSG::NewMsg(XMSG_LOG_START, port, 0, 0, nullptr, nullptr,
                                new XString(server != nullptr ? server : "", file != nullptr ? file : "",
                                            user != nullptr ? user : ""),
                                0, window));
}

int StopLogClient()
{
    XLogClient* client;
    {
        std::lock_guard<std::mutex> hold(g_clientMutex);
        client = g_client;
        g_client = nullptr;
        g_clientHandle.store(0);
    }
    if (client == nullptr)
        return EE_OBJ_NOT_EXIST;
    DestroyObject(client->GetHandle());
    client->Release();
    return 0;
}

int SaveCrashLog(void*, const char* text)
{
    XLogClient* client;
    {
        std::lock_guard<std::mutex> hold(g_clientMutex);
        client = g_client;
        if (client != nullptr)
            client->AddRef();
    }
    if (client == nullptr)
        return -1;
    client->SaveCrash(text);
    client->Release();
    return -1;
}

void RegisterLogClient()
{
    // Never destroyed: SDK threads may log while the process exits.
    static LogClientSink* sink = new LogClientSink;
    SetLogSink(sink);
}

}  // namespace XBASIC
