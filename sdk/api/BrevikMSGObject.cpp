#include "api/BrevikMSGObject.h"

#include "base/HandleCalls.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

namespace ULVR_LIB {

namespace {

// Written by each new SDK message object and never cleared: results already on their way when the
// library stops still find a callback.
std::atomic<ULVR_ResultCallback> g_callback{nullptr};
std::atomic<void*> g_user{nullptr};

thread_local bool t_inCallback = false;

// The devices' state messages on their way to the callback, against the logouts that end them.
// Never destroyed: SDK threads may deliver while the process exits.
struct SStateGate {
    std::mutex lock;
    std::condition_variable handled;
    // Devices being logged out, once per logout under way.
    std::multiset<int> leaving;
    // The device whose state message the callback handles now; 0 for none.
    int handling = 0;
};

SStateGate& StateGate()
{
    static auto* gate = new SStateGate;
    return *gate;
}

// Whether the state message of the device may reach the callback: the device is there and nobody
// logs it out. It then counts as handled until StateHandled.
bool StateMayGo(XHandle device)
{
    SStateGate& gate = StateGate();
    std::lock_guard<std::mutex> hold(gate.lock);
    // The table's lock is taken under this one, never the other way round.
    if (gate.leaving.count(device.Value()) != 0 || !XBASIC::IsObjExist(device))
        return false;
    gate.handling = device.Value();
    return true;
}

void StateHandled()
{
    SStateGate& gate = StateGate();
    {
        std::lock_guard<std::mutex> hold(gate.lock);
        gate.handling = 0;
    }
    gate.handled.notify_all();
}

}  // namespace

IBrevikMSGObject::IBrevikMSGObject(ULVR_ResultCallback callback, void* user)
    : XBASIC::CMSGObject(nullptr, "IBrevikMSGObject", nullptr)
{
    g_callback.store(callback);
    g_user.store(user);
}

int IBrevikMSGObject::OnMsg(XMSG* msg)
{
    const ULVR_ResultCallback callback = g_callback.load();
    if (callback == nullptr)
        return 0;
    // A device's link may still end, or its login still succeed, while a logout destroys it, and
    // what it said before may still wait here: none of that is news to a caller who logged out.
    const bool state = msg->id == ULVR_MSG_DEV_STATE;
    if (state && !StateMayGo(msg->sender))
        return 0;
    t_inCallback = true;
    callback(msg->sender, msg->id, msg->param1, msg->param2, msg->param3, msg->GetStr(), msg->pData, msg->param4,
             g_user.load());
    t_inCallback = false;
    if (state)
        StateHandled();
    return 0;
}

void EndDeviceStates(XHandle device, const std::function<void()>& destroy)
{
    SStateGate& gate = StateGate();
    {
        std::unique_lock<std::mutex> hold(gate.lock);
        gate.leaving.insert(device.Value());
        // Inside the callback no other message of the SDK object is handled: the state message in
        // hand, if any, is the one this thread handles.
        if (!t_inCallback)
            gate.handled.wait(hold, [&] { return gate.handling != device.Value(); });
    }
    destroy();
    std::lock_guard<std::mutex> hold(gate.lock);
    gate.leaving.erase(gate.leaving.find(device.Value()));
}

bool IsInResultCallback()
{
    return t_inCallback;
}

}  // namespace ULVR_LIB
