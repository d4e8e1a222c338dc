// The request builder of the device exports: a NETIP request with a command name and a body,
// posted to a device session whose answer goes to the answer handle as message msgId. The
// configuration and raw exports use it, as will every later device command. Any thread.
#pragma once

#include "base/XHandle.h"

class JObject;

namespace ULVR_LIB {

class CQHDevPTL;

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
// SendDevCmdEx with the four header values 0.
int SendDevCmd(XHandle answerTo, XHandle device, const char* name, const void* data, int length, int seq, int timeoutMs,
               int cmdId, int msgId);
// SendDevCmd with the object's printed text (its NUL included) as body; a null object sends the
// name only.
int SendDevJObj(XHandle answerTo, XHandle device, const char* name, JObject* json, int seq, int timeoutMs, int cmdId,
                int msgId);

}  // namespace ULVR_LIB
