// Sends a local file to a logged-in device: blocks of 24,576 bytes (NETIP 3502, four in flight,
// header byte 13 = 1 on the last, shorter or empty block), each acknowledged by 3503. Reports
// 13010 {2, bytes sent, file size} as the whole percentage grows and ends once with 13010 {6,
// result, file size}: 100 when the last block is acknowledged, else the device's refusal, -99995
// for a local file that is missing, empty, unreadable or no regular file, -99991 after 300 s without
// an acknowledgement, -100000 when the link to the device is lost, or the failure of a device
// handle that is gone. Frees itself at the end.
//
// Threads: Create from any thread; everything else runs in the object's handler.
#pragma once

#include "device/DevFileSender.h"
#include "include/UlvarSDK.h"

namespace ULVR_LIB {

enum : int {
    SEND_FILE_MSG_REPORT = ULVR_MSG_SEND_FILE,
    SEND_FILE_STAGE_SENDING = CDevFileSender::kStageSending,
    SEND_FILE_STAGE_END = 6,
    SEND_FILE_DONE = 100,
};

class CSendFileToDev : public CDevFileSender {
public:
    // The transfer of the file to the device, started; its reports go to user. Its handle.
    static XHandle Create(XHandle user, XHandle device, const char* path);

private:
    CSendFileToDev(XHandle user, XHandle device, const char* path);

    // The file is opened and the first blocks go out: there is no request that opens a transfer,
    // the block stream itself does.
    void Begin() override;
    bool OnTransferMsg(XMSG* msg) override;
    void ReportEnd(int result) override;
    void OnAck(int result);

    int m_blocksAcked = 0;
};

}  // namespace ULVR_LIB
