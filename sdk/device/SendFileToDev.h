// Sends a local file to a logged-in device: blocks of 24,576 bytes (NETIP 3502, four in flight,
// header byte 13 = 1 on the last, shorter or empty block), each acknowledged by 3503. Reports
// 13010 {2, bytes sent, file size} as the whole percentage grows and ends once with 13010 {6,
// result, file size}: 100 when the last block is acknowledged, else the device's refusal, -99995
// for a local file that is missing, empty or unreadable, -99991 after 300 s without an
// acknowledgement, or the failure of a device handle that is gone. Frees itself at the end.
//
// Threads: StartSendFileToDev from any thread; everything else runs in the object's handler.
#pragma once

#include "base/MSGObject.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ULVR_LIB {

enum : int {
    SEND_FILE_MSG_REPORT = 13010,
    SEND_FILE_STAGE_SENDING = 2,
    SEND_FILE_STAGE_END = 6,
    SEND_FILE_DONE = 100,
};

class CSendFileToDev : public XBASIC::CMSGObject {
public:
    static constexpr int kBlockSize = 24576;
    static constexpr int kWindow = 4;
    static constexpr int kInactivityS = 300;

    CSendFileToDev(XHandle user, XHandle device, const char* path);
    ~CSendFileToDev() override;

    int OnMsg(XMSG* msg) override;
    void OnDestroy(int value) override;

private:
    // The file is opened and the first blocks go out: there is no request that opens a transfer,
    // the block stream itself does.
    void Begin();
    void OnAck(int result);
    bool SendNext();
    void Finish(int result);
    void Unregister();

    XHandle m_device;
    std::string m_path;
    std::FILE* m_file = nullptr;
    std::uint64_t m_lastActivityS = 0;
    std::int64_t m_fileSize = 0;
    std::int64_t m_sent = 0;
    std::int64_t m_percent = 0;
    int m_blocksSent = 0;
    int m_blocksAcked = 0;
    int m_timer = 0;
    bool m_ended = false;
    std::vector<char> m_block;
};

// Creates the transfer of the file to the device; its reports go to user. The transfer's handle.
XHandle StartSendFileToDev(XHandle user, XHandle device, const char* path);

}  // namespace ULVR_LIB
