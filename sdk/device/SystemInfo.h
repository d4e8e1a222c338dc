// The device's "SystemInfo" answer (channel counts, versions, serial number, build time) bound by
// the devices' key spellings. One thread at a time, like every JObject record.
#pragma once

#include "json/JObject.h"

namespace ULVR_CFG {

class SystemInfo : public JObject {
public:
    // Ends by parsing a built-in example answer, so a record that nobody filled reads its values;
    // parsing an empty text leaves every member unbound.
    SystemInfo(JObject* parent, const char* name);

    JIntObj AlarmInChannel;
    JIntObj AlarmOutChannel;
    JIntObj AudioInChannel;
    JStrObj BuildTime;
    JIntObj CombineSwitch;
    JIntHex DeviceRunTime;
    JIntObj DigChannel;
    JStrObj EncryptVersion;
    JIntObj ExtraChannel;
    JStrObj HardWare;
    JStrObj HardWareVersion;
    JStrObj SerialNo;
    JStrObj SoftWareVersion;
    JIntObj TalkInChannel;
    JIntObj TalkOutChannel;
    JStrObj UpdataTime;
    JIntHex UpdataType;
    JIntObj VideoInChannel;
    JIntObj VideoOutChannel;
};

}  // namespace ULVR_CFG
