// A device's serial port in transparent use: registers the caller's handle with the device as the
// receiver of the port's data, asks the device to start the transparent mode ("OPTrans"), starts it
// again on every new login (retrying every 5 s after a refusal) and stops and unregisters it when
// the caller closes it.
// Threads: its handler only; other threads post 12312 to close it.
#pragma once

#include "base/MSGObject.h"
#include "include/UlvarSDK.h"

#include <string>

namespace ULVR_LIB {

// Messages of the serial-port channel; its registration with the device uses the session's
// DEV_MSG_PORT_ ids.
enum : int {
    TRANS_MSG_FIRST_START = ULVR_MSG_TRANS_COM_START,
    TRANS_MSG_WRITE_ANSWER = ULVR_MSG_TRANS_COM_WRITE,
    TRANS_MSG_RESTART = 12311,
    TRANS_MSG_CLOSE = 12312,
    TRANS_MSG_RETRY = 12313,
    // Posted by the creator once the object is registered: the registration with the device starts.
    TRANS_MSG_BEGIN = 12314,
};

class CChnTransCom : public XBASIC::CMSGObject {
public:
    static constexpr int kRetryMs = 5000;

    CChnTransCom(XHandle user, XHandle device, const char* portName);
    ~CChnTransCom() override;

    int OnMsg(XMSG* msg) override;

    // The request body of a start or stop, without NUL.
    std::string BuildBody(bool start) const;

private:
    void Register();
    void SendOPTrans(int answerId, bool start);
    void StopRetry();

    XHandle m_device;
    std::string m_portName;
    int m_retryTimer = 0;
};

}  // namespace ULVR_LIB
