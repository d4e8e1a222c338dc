// The firmware upgrade of a logged-in device from a local file: asks the device to start, streams
// the file in blocks with four in flight, follows the device's progress and its restart, and
// reports every stage to its user as message 13006 {stage, value, file size}. It ends and frees
// itself in every outcome, after reporting stage 6 with 100 or a negative code.
//
// Threads: StartDevUpgrade from any thread; everything else runs in the object's handler.
#pragma once

#include "base/MSGObject.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ULVR_LIB {

// Messages and stages of the upgrade.
enum : int {
    UPGRADE_MSG_REPORT = 13006,
    UPGRADE_MSG_START_REPLY = 12310,
    UPGRADE_STAGE_SENDING = 2,
    UPGRADE_STAGE_PROGRESS = 4,
    UPGRADE_STAGE_RESULT = 5,
    UPGRADE_STAGE_END = 6,
    UPGRADE_END_WAIT_RESTART = 1,
    UPGRADE_END_RESTARTING = 50,
    UPGRADE_END_DONE = 100,
    // The firmware file is missing, empty or unreadable.
    UPGRADE_ERR_FILE = -99995,
};

class CDevUpgrade : public XBASIC::CMSGObject {
public:
    static constexpr int kBlockSize = 24576;
    static constexpr int kWindow = 4;
    static constexpr int kStartTimeoutMs = 60000;
    static constexpr int kInactivityS = 300;

    CDevUpgrade(XHandle user, XHandle device, const char* path);
    ~CDevUpgrade() override;

    int OnMsg(XMSG* msg) override;
    void OnDestroy(int value) override;

private:
    void Begin();
    void OnStartReply(int result);
    // Reads and posts the next block; false when reading failed.
    bool SendBlock();
    void Report(int stage, int value);
    void Finish(int value);
    void CloseFile();
    void Unregister();

    XHandle m_device;
    std::string m_path;
    std::FILE* m_file = nullptr;
    std::uint64_t m_lastActivityS = 0;
    std::int64_t m_sent = 0;
    std::int64_t m_fileSize = 0;
    std::int64_t m_lastPercent = 0;
    int m_block = 0;
    bool m_finishing = false;
    bool m_ended = false;
    int m_timer = 0;
    std::vector<char> m_buffer;
};

// Creates the upgrade of the device with the file; its reports go to user. The upgrade's handle.
XHandle StartDevUpgrade(XHandle user, XHandle device, const char* path);

}  // namespace ULVR_LIB
