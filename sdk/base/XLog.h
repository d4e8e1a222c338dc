// The SDK's one logging function XB_Log and its switches: framed lines on standard output for the
// console, and log records handed to the log client (ILogRecordIntake) for the log file and the
// user handle; a hex dump. Every function may be called from any thread.
#pragma once

#include "base/XHandle.h"

#include <cstdint>

// Levels 3 ordinary traces, 4 notable events, 6 errors and time-outs; only 3 to 6 are printed.
// Returns the length of the formatted text (above 10,240 when it was cut), 0 when no output is
// on, -1 outside InitLogBuffer .. XB_LogUnInit, -2 when formatting failed. Each thread formats in
// a buffer of its own, so callers on different threads never wait for each other.
int XB_Log(const char* file, int line, int level, const char* tag, const char* type, const char* object,
           const char* key, const char* format, ...) __attribute__((format(printf, 8, 9)));

// XB_LogSetLevel(flags, level), then starts the log client; returns its handle.
int XB_LogInit(void* window, const char* file, const char* server, int port, const char* user, int flags, int level);
// Log flags: bit 0 console, bit 1 file, bit 2 network. flags >= 0 sets the console flag from bit 0
// and makes records when another bit is set or a user handle is held; a negative flags or level
// keeps the stored one. The level is the console's threshold (0: every level). Returns the result
// of telling the log client (message 905).
int XB_LogSetLevel(int flags, int level);
// The default tag becomes text, cut to 62 characters.
void XB_LogSetTag(const char* text);
// The console's master switch; returns flag.
int XB_LogSetEnable(int flag);
// An object that receives every record from priority value on (message 911); send result.
int XB_LogSetUser(XHandle handle, int value);
int XB_LogSetUserName(const char* text);
int XB_LogSetFile(const char* path);
int XB_LogSendFile(const char* path);
// -1 without a log client.
int XB_LogSaveCrash(void* pointer, const char* text);
// Stops the log client and ends formatting (XB_Log returns -1 until InitLogBuffer).
void XB_LogUnInit();
// Logs bytes as hex groups, a CR LF before every 32nd, within capacity characters; the length.
int XB_LogHexDump(const unsigned char* bytes, int count, int level, int capacity);

namespace XBASIC {

// How XB_Log hands its records to a log client that takes them without a message each: the
// client packs them into batches that keep their place among the client's other messages. Called
// on the logging thread while the client's handle is held; the texts are copied.
class ILogRecordIntake {
public:
    virtual void AddRecord(const char* file, int line, int priority, const char* tag, const char* type,
                           const char* object, const char* key, const char* value, const char* time) = 0;

protected:
    ~ILogRecordIntake() = default;
};

// Message ids of the log client.
enum : int {
    XMSG_LOG_START = 900,
    XMSG_LOG_RECORD = 901,
    XMSG_LOG_FUNCTION_TIMEOUT = 902,
    XMSG_LOG_CRASH = 903,
    XMSG_LOG_SEND_FILE = 904,
    XMSG_LOG_LEVEL = 905,
    XMSG_LOG_SET_USER = 910,
    XMSG_LOG_TO_USER = 911,
    XMSG_LOG_USER_NAME = 913,
    XMSG_LOG_FILE = 914,
};

// Lets XB_Log format (library start); 0.
int InitLogBuffer();
// 1 when the threshold is not 0 and level is below it.
int IsLogLevelFiltered(int level);
// Stores flags and threshold (a negative argument keeps the stored value) and tells the log client
// (message 905); the send result.
int SetLogClientLevel(int flags, int level);
int GetLogFlags();
// The tag callers pass to XB_Log; stays valid for the whole process.
const char* GetLogTag();
// The log client: whether it holds a user handle, which makes records wanted too.
void SetLogUserHeld(int held);
// The log client's handle, 0 while there is none (asked of the registered sink).
XHandle GetLogClientHandle();
// "%02d-%02d-%02d %02d:%02d:%02d-%03d" of the local time of ms: year % 100, month, day, hour,
// minute, second, milliseconds. out holds 32 bytes; returns it.
char* FormatLogTime(std::uint64_t ms, char* out);

}  // namespace XBASIC
