/*
 * Binds each member of the system information record to its key, then fills the record from a
 * built-in answer. A record is thus readable from construction on, before any device has answered.
 */
#include "device/SystemInfo.h"

namespace ULVR_CFG {

namespace {

// Adjacent literals join into one text without line breaks. The values sit one level down, under
// "SystemInfo", as in a full answer. "DeviceType" has no member bound to it. DeviceRunTime and
// UpdataType are quoted hex texts because their members are JIntHex.
const char kExampleAnswer[] = R"({"Name": "SystemInfo", "Ret": 100, "SessionID": "0x2c", "SystemInfo": {)"
                              R"("AlarmInChannel": 2, "AlarmOutChannel": 1, "AudioInChannel": 1, )"
                              R"("BuildTime": "Unknown", "CombineSwitch": 0, "DeviceRunTime": "0x00000000", )"
                              R"("DeviceType": 0, "DigChannel": 0, "EncryptVersion": "Unknown", "ExtraChannel": 0, )"
                              R"("HardWare": "Unknown", "HardWareVersion": "Unknown", "SerialNo": "Unknown", )"
                              R"("SoftWareVersion": "Unknown", "TalkInChannel": 1, "TalkOutChannel": 1, )"
                              R"("UpdataTime": "Unknown", "UpdataType": "0x00000000", "VideoInChannel": 1, )"
                              R"("VideoOutChannel": 1}})";

}  // namespace

SystemInfo::SystemInfo(JObject* parent, const char* name)
    : JObject(parent, name), AlarmInChannel(this, "AlarmInChannel"), AlarmOutChannel(this, "AlarmOutChannel"),
      AudioInChannel(this, "AudioInChannel"), BuildTime(this, "BuildTime"), CombineSwitch(this, "CombineSwitch"),
      DeviceRunTime(this, "DeviceRunTime"), DigChannel(this, "DigChannel"), EncryptVersion(this, "EncryptVersion"),
      ExtraChannel(this, "ExtraChannel"), HardWare(this, "HardWare"), HardWareVersion(this, "HardWareVersion"),
      SerialNo(this, "SerialNo"), SoftWareVersion(this, "SoftWareVersion"), TalkInChannel(this, "TalkInChannel"),
      TalkOutChannel(this, "TalkOutChannel"), UpdataTime(this, "UpdataTime"), UpdataType(this, "UpdataType"),
      VideoInChannel(this, "VideoInChannel"), VideoOutChannel(this, "VideoOutChannel")
{
    // Has to run in the body, once every member is bound. Afterwards AlarmInChannel reads 2 and
    // SerialNo "Unknown", so such values do not prove that a device answered.
    Parse(kExampleAnswer);
}

}  // namespace ULVR_CFG
