// The converter of a device's recording answers for the caller: one object per exported file
// search, calendar or search by time; it turns the device's JSON answer into the records the
// caller expects (ULVR_FileInfo array, 4-byte day mask, 46,340-byte block), forwards the message
// to its receiver and destroys itself. Runs in its own message handler; the reply readers are pure.
#pragma once

#include "base/MSGObject.h"
#include "include/UlvarSDK.h"

#include <vector>

namespace ULVR_LIB {

// Answer ids of the three recording queries.
enum : int {
    DEV_MSG_FIND_FILE = 12105,
    DEV_MSG_SEARCH_CALENDAR = 12110,
    DEV_MSG_FIND_FILE_BY_TIME = 12111,
};

// The device's own code when no recording matches (its "Ret" 119).
constexpr int kDevNoFileFound = -70119;
constexpr int kFileByTimeBlockSize = 46340;
constexpr int kCalendarMaskSize = 4;
// The most records of one file search a caller is handed (each takes 276 bytes, whatever the
// device's item was).
constexpr int kMaxFileRecords = 65536;

// Fills one record from a "FileName" and the other members of a file-search item.
void FillFileInfo(ULVR_FileInfo& info, const char* fileName, const char* beginTime, const char* endTime, int diskNo,
                  int fileLength, int serialNo);
// The records of a file-search answer body (up to its first NUL, at most length bytes): one slot
// per item of its "OPFileQuery" array, zero for an item that is no object, for the first maxRecords
// items. Returns the number of items read into their slots.
int ReadFileSearchReply(const char* body, int length, std::vector<ULVR_FileInfo>& records,
                        int maxRecords = kMaxFileRecords);
// The calendar answer's "OPSCalendar"/"Mask", 0 when absent.
int ReadCalendarMask(const char* body, int length);

class CDevPtlToUser : public XBASIC::CMSGObject {
public:
    // maxRecords: the most file-search records the receiver can take (never above kMaxFileRecords).
    CDevPtlToUser(XHandle receiver, XHandle device, XBASIC::IReferable* request, int maxRecords = kMaxFileRecords);
    ~CDevPtlToUser() override;

    int OnMsg(XMSG* msg) override;

private:
    void ConvertFileSearch(XMSG* msg);
    void ConvertCalendar(XMSG* msg);
    void ConvertByTime(XMSG* msg);

    XHandle m_receiver;
    XHandle m_device;
    XBASIC::IReferable* m_request;
    int m_maxRecords;
};

}  // namespace ULVR_LIB
