// Fetches a file from a logged-in device into a local file: asks for pieces of 20,480 bytes
// ("OPFile" request 3504, answered by 3505 whose body is the piece and the device's NUL), writes
// each, asks for the next after a full piece and, after any other (a short one, or one longer than
// asked, written whole), closes the exchange with "ReadSize" 0. An empty piece after a full one
// ends a file of whole pieces; an empty first piece is an empty file. Under the payload cipher 1
// to 16 zero bytes of padding follow the NUL and the body carries no length: zero bytes at the end
// of a piece cannot be told from them. They are held back; a piece that could be full or short is
// followed by the next read (a read past the end is answered by an empty piece), which tells, but
// zero bytes at the very end of the file stay in doubt: the file is written without them and the
// log says how many (at most 15) were in doubt. A piece that could be full could as well be longer
// than asked by zero bytes: it is taken as full, the piece after it is read as any piece (one
// longer than asked is written whole and is the last), and those zero bytes are in doubt only
// when the next piece is empty, at the file's end.
// The pieces go into a file of their own beside the target, renamed over it once the last one is
// on disk: a failed export leaves what was at the path untouched. Reports once 15001 {the last
// piece's result; the device's refusal of a read, with nothing written; -1 when the local file
// could not be written or would grow past the export's limit or the process's file-size limit;
// -99991 after 300 s without a piece; -100000 when the link to the device is lost; the failure of a
// device handle that is gone} and frees itself.
//
// Threads: Create from any thread; everything else runs in the object's handler.
#pragma once

#include "device/DevFileTransfer.h"
#include "include/UlvarSDK.h"

#include <cstdint>

namespace ULVR_LIB {

enum : int {
    EXPORT_MSG_RESULT = ULVR_MSG_EXPORT_FILE,
    EXPORT_MSG_READ_REPLY = 12317,
    EXPORT_WRITE_FAILED = -1,
};

class CDevExportFile : public CDevFileTransfer {
public:
    static constexpr int kPieceSize = 20480;
    static constexpr int kRequestTimeoutMs = 60000;
    // A device that sends pieces for ever fills no disk: an export ends with -1 past this size.
    static constexpr std::int64_t kMaxBytes = 256LL * 1024 * 1024;

    // The export of the device's file into path, started; its report goes to user. Its handle.
    static XHandle Create(XHandle user, XHandle device, const char* path, int option,
                          std::int64_t maxBytes = kMaxBytes);

private:
    CDevExportFile(XHandle user, XHandle device, const char* path, int option, std::int64_t maxBytes);
    ~CDevExportFile() override;

    void Begin() override;
    bool OnTransferMsg(XMSG* msg) override;
    void ReportEnd(int result) override;
    void RequestPiece(int size);
    void OnPiece(int result, const char* body, int bodyLength, bool deciphered);
    // Closes the exchange with "ReadSize" 0 and commits the file, saying how many zero bytes at its
    // end were in doubt; reports result, or -1 when the file cannot be committed.
    void End(int result, int inDoubt);
    // Writes n bytes behind what was written; false (the exchange closed and the end reported with
    // -1) when they would pass the export's limit or the process's file-size limit, or the write
    // fails.
    bool Append(const char* bytes, int n);
    // Closes the file written and renames it over the target; false when either fails.
    bool Commit();
    // Closes and removes the file written, unless it was renamed over the target.
    void Discard();

    int m_option;
    std::int64_t m_maxBytes;
    std::int64_t m_written = 0;
    // Zero bytes at the end of the last piece that may be the file's or the cipher's: written once
    // the next piece shows that one full.
    int m_heldZeros = 0;
    // Zero bytes the last piece may have carried past the size asked, hidden by the cipher's
    // padding: in doubt at the file's end when the next piece is empty.
    int m_beyondZeros = 0;
    // The file being written, beside the target; empty once renamed.
    std::string m_temp;
};

}  // namespace ULVR_LIB
