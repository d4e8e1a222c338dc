// The log client as far as logging needs it: the message object that receives the log records of
// XB_Log and writes them to the window, to the user handle and to the log file "SDK_Log.log". The
// XSIP connection to a log server is not part of it: the server address and port are kept only.
// Threads: the handler runs on the worker pool; StartLogClient, StopLogClient, SaveCrashLog and
// RegisterLogClient may be called from any thread.
#pragma once

#include "base/Lock.h"
#include "base/MSGObject.h"
#include "strings/SZString.h"
#include "base/XLogItem.h"

#include <cstdio>
#include <string>

namespace XBASIC {

class XLogClient : public CMSGObject {
public:
    XLogClient();
    ~XLogClient() override;

    int OnMsg(XMSG* msg) override;
    // Both print their warning and drop every queued message.
    void OnMsgCountWarning(XMsgQueue& queue) override;
    void OnMsgSizeWarning(XMsgQueue& queue) override;

    // Caller's thread: stores text as the first free crash file "<log file>.crash_<n>.txt" (n from
    // 0 to 99) by appending it to the log file and renaming that file; -1.
    int SaveCrash(const char* text);

    // Files above this size are started anew.
    static constexpr long kMaxFileSize = 20000000;

private:
    void OnStart(XMSG* msg);
    void OnRecord(const CXLogItem& item);
    void OnSetUser(XMSG* msg);
    void SetFile(const char* path);
    // Under m_fileLock.
    void AppendToFile(const std::string& text);
    void CloseFile();

    // Handler-only state.
    void* m_window = nullptr;
    std::string m_server;
    int m_port = 0;
    std::string m_userName;
    int m_flags = 0;
    int m_level = 4;
    XHandle m_userHandle = 0;
    int m_userLimit = -1;

    // The log file is also reached by SaveCrash from other threads.
    CLock m_fileLock;
    std::string m_filePath;
    FILE* m_file = nullptr;
};

// Creates the log client once and sends it message 900 {param1 = port, object = XString(server,
// file, user), user pointer = window}; the send result.
int StartLogClient(void* window, const char* file, const char* server, int port, const char* user);
// Destroys the log client; 0, or EE_OBJ_NOT_EXIST when there was none.
int StopLogClient();
// -1 (also without a log client).
int SaveCrashLog(void* pointer, const char* text);
// Makes the log client logging's sink (library start-up).
void RegisterLogClient();

}  // namespace XBASIC
