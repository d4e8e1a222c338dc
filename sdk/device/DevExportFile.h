// Fetches a file from a logged-in device into a local file: asks for pieces of 20,480 bytes
// ("OPFile" request 3504, answered by 3505 whose body is the piece and one more byte), writes each,
// asks for the next after a full piece and, after the short last one, closes the exchange with
// "ReadSize" 0. Reports once 15001 {the last piece's result; -1 when the local file could not be
// written; -99991 after 300 s without a piece; the failure of a device handle that is gone} and
// frees itself.
//
// Threads: StartDevExportFile from any thread; everything else runs in the object's handler.
#pragma once

#include "base/MSGObject.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace ULVR_LIB {

enum : int {
    EXPORT_MSG_RESULT = 15001,
    EXPORT_MSG_READ_REPLY = 12317,
    EXPORT_WRITE_FAILED = -1,
};

class CDevExportFile : public XBASIC::CMSGObject {
public:
    static constexpr int kPieceSize = 20480;
    static constexpr int kRequestTimeoutMs = 60000;
    static constexpr int kInactivityS = 300;

    CDevExportFile(XHandle user, XHandle device, const char* path, int option);
    ~CDevExportFile() override;

    int OnMsg(XMSG* msg) override;
    void OnDestroy(int value) override;

private:
    void Begin();
    void RequestPiece(int size);
    void OnPiece(int result, const char* body, int bodyLength);
    void Finish(int result);
    void Unregister();

    XHandle m_device;
    std::string m_path;
    int m_option;
    std::FILE* m_file = nullptr;
    std::uint64_t m_lastActivityS = 0;
    int m_timer = 0;
    bool m_ended = false;
};

// Creates the export of the device's file into path; its report goes to user. The export's handle.
XHandle StartDevExportFile(XHandle user, XHandle device, const char* path, int option);

}  // namespace ULVR_LIB
