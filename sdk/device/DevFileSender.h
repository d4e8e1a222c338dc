// What the firmware upgrade and the file send share on top of CDevFileTransfer: the local file read
// in blocks of 24,576 bytes, each posted to the device session as the transfer's block message with
// its index as sequence and header byte 13 = 1 on the last, shorter or empty block (the session sends
// at most a window of them ahead of their acknowledgements), and the report {stage,
// value, file size} to the user, with stage 2 {bytes sent} each time the whole percentage grows.
//
// Threads: everything runs in the object's handler.
#pragma once

#include "device/DevFileTransfer.h"

#include <cstdint>

namespace ULVR_LIB {

class CDevFileSender : public CDevFileTransfer {
public:
    static constexpr int kBlockSize = 24576;
    static constexpr int kWindow = 4;
    // Blocks read ahead of the window, held by the device session until acknowledgements let them go.
    static constexpr int kReadAhead = 4;
    static constexpr int kStageSending = 2;
    // The local file is missing, empty, unreadable or no regular file.
    static constexpr int kFileError = -99995;

protected:
    CDevFileSender(XHandle user, XHandle device, const char* path, int receiverMsg, int blockMsg, int reportMsg,
                   const char* typeName);

    // Opens the file and posts the first blocks; false when the file cannot be sent.
    bool SendFirstBlocks();
    // Reads and posts the next block; false when reading failed.
    bool SendBlock();
    void Report(int stage, int value);

    int m_blocksSent = 0;

private:
    int m_blockMsg;
    int m_reportMsg;
    std::int64_t m_fileSize = 0;
    std::int64_t m_sent = 0;
    std::int64_t m_percent = 0;
};

}  // namespace ULVR_LIB
