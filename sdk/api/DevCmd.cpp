#include "api/DevCmd.h"

#include "device/NetDevice.h"
#include "device/QHDevPTL.h"
#include "json/JObject.h"

#include <cstdio>
#include <cstring>

namespace ULVR_LIB {

CQHDevPTL* NewDevCmd(const char* name, const void* data, int length, int cmdId, int byte12, int byte13, int extra1,
                     int extra2)
{
    const bool named = name != nullptr && name[0] != '\0';
    char text[128] = {};
    if (named)
        std::snprintf(text, sizeof text, "{\"Name\": \"%s\", \"SessionID\":\"0x0000000000\"}", name);
    auto* packet = new CQHDevPTL(cmdId, text);
    if (named)
        packet->SetName(name);
    if (data != nullptr && length != 0)
        packet->SetBody(static_cast<const char*>(data), length);
    packet->SetHeadByte12(byte12);
    packet->SetHeadByte13(byte13);
    // Both extra values are written to header byte 3; the later one stays.
    packet->GetHead()->reserved3 = static_cast<std::uint8_t>(extra1);
    packet->GetHead()->reserved3 = static_cast<std::uint8_t>(extra2);
    return packet;
}

int SendDevCmdEx(XHandle answerTo, XHandle device, const char* name, const void* data, int length, int seq,
                 int timeoutMs, int cmdId, int msgId, int byte12, int byte13, int extra1, int extra2)
{
    return PostPtlToDevice(device, answerTo, NewDevCmd(name, data, length, cmdId, byte12, byte13, extra1, extra2),
                           timeoutMs, seq, msgId);
}

int SendDevCmd(XHandle answerTo, XHandle device, const char* name, const void* data, int length, int seq, int timeoutMs,
               int cmdId, int msgId)
{
    return SendDevCmdEx(answerTo, device, name, data, length, seq, timeoutMs, cmdId, msgId, 0, 0, 0, 0);
}

int SendDevJObj(XHandle answerTo, XHandle device, const char* name, JObject* json, int seq, int timeoutMs, int cmdId,
                int msgId)
{
    const char* body = json != nullptr ? json->ToString() : nullptr;
    const int length = body != nullptr && body[0] != '\0' ? static_cast<int>(std::strlen(body)) + 1 : 0;
    return SendDevCmd(answerTo, device, name, length > 0 ? body : nullptr, length, seq, timeoutMs, cmdId, msgId);
}

}  // namespace ULVR_LIB
