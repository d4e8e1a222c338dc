// The request builder of the device exports: a NETIP request with a command name and a body,
// posted to a device session whose answer goes to the answer handle as message msgId; and the
// device commands that the exports and their blocking forms share (login, recording searches,
// snapshot). Any thread.
#pragma once

#include "UlvarSDK.h"

#include "base/XHandle.h"
#include "device/DevPtlToUser.h"
#include "device/QHDevPTL.h"

class JObject;

namespace ULVR_LIB {

// The request of SendDevCmdEx, not posted (no reference taken: the caller attaches it).
CQHDevPTL* NewDevCmd(const char* name, const void* data, int length, int cmdId, int byte12, int byte13, int extra1,
                     int extra2);

// Builds NETIP request cmdId: a name gives the body {"Name": "<name>", "SessionID":"0x0000000000"}
// (the name cut to fit 127 characters) and the packet's command name; data and a length other than
// 0 replace the body with a copy (over 4,000,000 bytes the name text stays). Header byte 12 and 13
// as given; extra1 and then extra2 go into header byte 3. Posts it to the device with
// PostPtlToDevice: the post's result, EE_OBJ_NOT_EXIST (and that answer to answerTo at once) for
// a dead device.
int SendDevCmdEx(XHandle answerTo, XHandle device, const char* name, const void* data, int length, int seq,
                 int timeoutMs, int cmdId, int msgId, int byte12, int byte13, int extra1, int extra2);
// SendDevCmdEx with the four header values 0, for an answer of the form given, read as given.
// SendDevCmdEx's answers are bytes, taken as they came.
int SendDevCmd(XHandle answerTo, XHandle device, const char* name, const void* data, int length, int seq, int timeoutMs,
               int cmdId, int msgId, EAnswerForm answer, EAnswerRead read);
// SendDevCmd with the object's printed text (its NUL included) as body; a null object sends the
// name only.
int SendDevJObj(XHandle answerTo, XHandle device, const char* name, JObject* json, int seq, int timeoutMs, int cmdId,
                int msgId, EAnswerForm answer, EAnswerRead read);

// How a configuration export's request cmdId is answered: a configuration request (get or set) in
// JSON; any other id is a command of the caller's own, whose answer is taken as it came.
EAnswerRead ConfigAnswerRead(int cmdId);

// The longest name text of a channel's request.
constexpr int kMaxChannelName = 127;
// "name.[channel]", cut to what a request's name text holds.
void ChannelName(char (&out)[kMaxChannelName + 1], const char* name, int channel);

// NETIP ids of the device commands.
enum : int {
    NETIP_CONFIG_SET = 1040,
    NETIP_CONFIG_GET = 1042,
    NETIP_PTZ_CONTROL = 1400,
    NETIP_FILE_QUERY = 1440,
    NETIP_FILE_QUERY_BY_TIME = 1444,
    NETIP_CALENDAR = 1446,
    NETIP_TIME_SETTING = 1450,
    NETIP_PASSWORD_CHANGE = 1488,
    NETIP_SNAP = 1560,
    NETIP_KEY_FRAME = 1562,
};

// Starts the login of a new device object with the record (trimmed in place; type -1/100 decided
// by the host text): its answer 12001 goes to answerTo with seq, its state messages to the SDK
// message object. The device handle, EE_BAD_PARAM for a null record or an empty host,
// EE_OBJ_NOT_EXIST when the library is not started.
int StartDevLogin(XHandle answerTo, ULVR_LoginParam* login, int timeoutMs, int seq);

// The recording searches: each answer passes a converter that hands answerTo the records
// (12105: ULVR_FileInfo array, 12111: the by-time block, 12110: the day mask). The post's
// result; EE_OBJ_NOT_EXIST when the library is not started (nothing sent) or the device is gone
// (answered at once). The file search hands over at most maxRecords records.
int FindFile(XHandle answerTo, XHandle device, const ULVR_FileQueryParam& query, int timeoutMs, int seq,
             int maxRecords = kMaxFileRecords);
int FindFileByTime(XHandle answerTo, XHandle device, const ULVR_FileQueryByTimeParam& query, int timeoutMs, int seq);
int SearchCalendar(XHandle answerTo, XHandle device, const ULVR_CalendarParam& query, int timeoutMs, int seq);
// Starts a LAN search (it broadcasts) on a thread of its own; its result 13001 goes to receiver
// with param3. longestMs > 0 ends the search by then, whoever keeps answering (0: the searcher's
// own bound). False when the library is not started.
bool StartDevSearch(XHandle receiver, int param3, int longestMs = 0);

// The snapshot request "OPSNAP" of the channel, answered with 12106 and the picture.
int DevSnap(XHandle answerTo, XHandle device, int channel, int seq);

}  // namespace ULVR_LIB
