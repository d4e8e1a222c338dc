// The SDK message object: the one message object of a started library, which turns every message
// it receives into a call of the caller's result callback. Messages reach it on the worker pool,
// one at a time; it is made and destroyed by ULVR_Init and ULVR_UnInit only.
#pragma once

#include "UlvarSDK.h"

#include "base/MSGObject.h"

#include <functional>

namespace ULVR_LIB {

class IBrevikMSGObject : public XBASIC::CMSGObject {
public:
    // Keeps callback and user process-wide, for this object and the library's later results.
    IBrevikMSGObject(ULVR_ResultCallback callback, void* user);

    // Calls the callback with the sender, id, param1 to param3, the text ("" for none), the data,
    // param4 and the user pointer; a device's state message only while the device is there and no
    // logout ends it (EndDeviceStates). No message is left to the base: this object never has
    // pending requests, and type or object names are never sent to it.
    int OnMsg(XMSG* msg) override;
};

// A logout's end of a device's state messages (ULVR_MSG_DEV_STATE), around destroy, which
// destroys the device: from the call on none of them reaches the callback, whatever the device
// still sends while it ends; one the callback is handling on another thread ends first, the device
// still there for it to read; once destroy has run, the handle names nothing, and what the device
// sent before stays out for good. Any thread; from inside the callback it waits for nothing.
void EndDeviceStates(XHandle device, const std::function<void()>& destroy);

// True on a thread while it runs the result callback: ULVR_Init and ULVR_UnInit called from there
// must not wait for the SDK lock, which a stop holds while it waits for that very callback.
bool IsInResultCallback();

// The handle of the SDK message object: 0 while the library is not started. Any thread, no lock.
XHandle GetSDKHandle();

}  // namespace ULVR_LIB
