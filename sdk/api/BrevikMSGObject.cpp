#include "api/BrevikMSGObject.h"

#include <atomic>

namespace ULVR_LIB {

namespace {

// Written by each new SDK message object and never cleared: results already on their way when the
// library stops still find a callback.
std::atomic<ULVR_ResultCallback> g_callback{nullptr};
std::atomic<void*> g_user{nullptr};

thread_local bool t_inCallback = false;

}  // namespace

IBrevikMSGObject::IBrevikMSGObject(ULVR_ResultCallback callback, void* user)
    : XBASIC::CMSGObject(nullptr, "IBrevikMSGObject", nullptr)
{
    g_callback.store(callback);
    g_user.store(user);
}

int IBrevikMSGObject::OnMsg(XMSG* msg)
{
    if (const ULVR_ResultCallback callback = g_callback.load()) {
        t_inCallback = true;
        callback(msg->sender, msg->id, msg->param1, msg->param2, msg->param3, msg->GetStr(), msg->pData, msg->param4,
                 g_user.load());
        t_inCallback = false;
    }
    return 0;
}

bool IsInResultCallback()
{
    return t_inCallback;
}

}  // namespace ULVR_LIB
