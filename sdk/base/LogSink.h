// What logging needs of the log client, which lives in a higher area: that area implements this
// interface and registers it at library start-up, so logging never includes the client's code.
#pragma once

#include "base/XHandle.h"

namespace XBASIC {

class ILogSink {
public:
    // Creates the log client once and hands it the window, log file, server address, port and user
    // name; returns the send result (EE_OBJ_NOT_EXIST when no client could be made).
    virtual int Start(void* window, const char* file, const char* server, int port, const char* user) = 0;
    // Destroys the log client; nothing when there is none.
    virtual void Stop() = 0;
    // The log client's handle, 0 before Start.
    virtual XHandle GetHandle() = 0;
    // Stores the crash text as a crash file beside the log file; -1.
    virtual int SaveCrash(void* pointer, const char* text) = 0;

protected:
    ~ILogSink() = default;
};

// The sink must live for the rest of the process; null removes it. Any thread.
void SetLogSink(ILogSink* sink);

}  // namespace XBASIC
