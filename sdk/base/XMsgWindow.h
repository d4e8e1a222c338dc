// Where a caller asked for results as window messages: a "window" is a registered callback record
// (function + user pointer) that receives window message 0x900 with an SHwndMsg record,
// synchronously on the sending thread. Where no window is registered, nothing is sent.
#pragma once

#include "base/XHandle.h"

#include <cstdint>

class XMSG;

namespace XBASIC {

// The window message that carries an SDK message.
constexpr int XWM_SDK_MSG = 0x900;

// Lives on the sender's stack for the duration of the call: the window copies what it keeps.
struct SHwndMsg {
    int sender;
    int id;
    int param1;
    int param2;
    int param3;
    const char* str;
    const void* data;
    int length;
    int param4;
    std::int64_t reserved;
};

struct SXMsgWindow {
    // Called with XWM_SDK_MSG, the message id and the record; returns 1 when it handled it.
    int (*proc)(void* context, int windowMsg, int msgId, const SHwndMsg* record);
    void* context;
};

// Fills an SHwndMsg and calls the window; 1 when the window answered 1, else 0 (also without a
// window). Any thread; blocks until the window's callback returns.
int SendMsgToHwnd(XHandle sender, void* window, int id, int param1, int param2, int param3, const char* str,
                  const void* data, int length, int param4);
// Hands the message's fields to SendMsgToHwnd. The data handed on: an attached XData's bytes; for
// another attached object with 0 < param1 < 10,000,000 the data pointer with param1 as length;
// otherwise none. Returns 0.
int SendXMsgToHwnd(void* window, XMSG* msg);
// A pool message with these values, no text and no data, through SendXMsgToHwnd.
int SendIntMsgToHwnd(void* window, int id, int param4, int param1, int param2, int param3);

}  // namespace XBASIC
