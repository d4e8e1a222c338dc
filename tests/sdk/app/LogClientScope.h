// Logging with its buffer and the log client as its sink for one test; stops the client and
// switches records off again at the end. Declare it after the runtime it needs.
#pragma once

#include "app/XLogClient.h"
#include "base/XLog.h"

class LogClientScope {
public:
    LogClientScope()
    {
        XBASIC::InitLogBuffer();
        XBASIC::RegisterLogClient();
    }
    ~LogClientScope()
    {
        XB_LogSetLevel(0, 4);
        XB_LogUnInit();
        XBASIC::InitLogBuffer();
        XBASIC::SetLogUserHeld(0);
    }
    LogClientScope(const LogClientScope&) = delete;
    LogClientScope& operator=(const LogClientScope&) = delete;
};
