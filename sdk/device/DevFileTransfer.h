// What the firmware upgrade, the file send and the file export of a device share: the device they register
// with as a receiver (and leave again at the end), the local file, the 1,000-ms tick that ends
// them after 300 s without activity, and the end that reports once and frees the object.
//
// Threads: Start from any thread; everything else runs in the object's handler.
#pragma once

#include "base/MSGObject.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace ULVR_LIB {

class CDevFileTransfer : public XBASIC::CMSGObject {
public:
    static constexpr int kInactivityS = 300;

    ~CDevFileTransfer() override;

    int OnMsg(XMSG* msg) override;
    void OnDestroy(int value) override;

protected:
    // receiverMsg: the device's message that registers (param1 1) and unregisters (-1) a receiver.
    CDevFileTransfer(XHandle user, XHandle device, const char* path, int receiverMsg, const char* typeName);
    // Posts the start to the object's own handler, once it is whole; its handle.
    XHandle Start();

    // The transfer's first step, in its handler: the tick runs and it is registered already.
    virtual void Begin() = 0;
    // The transfer's own messages; false for one it does not know.
    virtual bool OnTransferMsg(XMSG* msg) = 0;
    // The one report of the end.
    virtual void ReportEnd(int result) = 0;

    // Reports the end once, unregisters, closes the file and frees the object.
    void Finish(int result);
    void Touch();
    void CloseFile();

    XHandle m_device;
    std::string m_path;
    std::FILE* m_file = nullptr;

private:
    void Unregister();

    int m_receiverMsg;
    std::uint64_t m_lastActivityS = 0;
    int m_timer = 0;
    bool m_ended = false;
};

}  // namespace ULVR_LIB
