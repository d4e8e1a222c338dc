#include "base/XMsgWindow.h"

#include "base/XMSG.h"

namespace XBASIC {

int SendXMsgToHwnd(void* window, XMSG* msg)
{
    auto* target = static_cast<SXMsgWindow*>(window);
    if (target == nullptr || target->proc == nullptr || msg == nullptr)
        return 0;
    msg->AddRef();
    target->proc(target->context, msg);
    msg->Release();
    return 0;
}

}  // namespace XBASIC
