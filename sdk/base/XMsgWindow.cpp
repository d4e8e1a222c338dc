/*
 * Copies a message's fields into a record on the stack and passes it to the window's callback; the
 * integer form goes through the message form, which chooses the data to hand on.
 */
#include "base/XMsgWindow.h"

#include "base/XData.h"
#include "base/XMSG.h"

namespace XBASIC {

int SendMsgToHwnd(XHandle sender, void* window, int id, int param1, int param2, int param3, const char* str,
                  const void* data, int length, int param4)
{
    auto* target = static_cast<SXMsgWindow*>(window);
    if (target == nullptr || target->proc == nullptr)
        return 0;
    SHwndMsg record{sender.Value(), id, param1, param2, param3, str, data, length, param4, 0};
    return target->proc(target->context, XWM_SDK_MSG, id, &record) == 1 ? 1 : 0;
}

int SendXMsgToHwnd(void* window, XMSG* msg)
{
    if (msg == nullptr)
        return 0;
    // Held until the Release below, because the record's text and data point into the message and
    // must stay valid while the callback runs.
    msg->AddRef();
    const void* data = nullptr;
    int length = 0;
    if (auto* bytes = dynamic_cast<XData*>(msg->pObject)) {
        data = bytes->Data();
        length = bytes->Size();
    } else if (msg->pObject != nullptr && msg->param1 > 0 && msg->param1 < 10000000 && msg->pData != nullptr) {
        data = msg->pData;
        length = msg->param1;
    }
    // The window's answer is dropped here, so a caller that needs it must use SendMsgToHwnd
    // directly.
    SendMsgToHwnd(msg->sender, window, msg->id, msg->param1, msg->param2, msg->param3, msg->GetStr(), data, length,
                  msg->param4);
    msg->Release();
    return 0;
}

int SendIntMsgToHwnd(void* window, int id, int param4, int param1, int param2, int param3)
{
    return SendXMsgToHwnd(window, XMSG::NewMsg(id, param1, param2, param3, nullptr, "", nullptr, param4));
}

}  // namespace XBASIC
