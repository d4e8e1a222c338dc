// Where a caller asked for results as window messages: a "window" is a callback record that is
// called synchronously with the message.
#pragma once

class XMSG;

namespace XBASIC {

struct SXMsgWindow {
    int (*proc)(void* context, XMSG* msg);
    void* context;
};

// Calls the window's callback with the message (nothing when window is null); returns 0.
int SendXMsgToHwnd(void* window, XMSG* msg);

}  // namespace XBASIC
