// The device command "OPPlayBack" as a JSON record: the action, the parameter block (channel,
// file name, play mode, stream type, value, transport, intelligent playback event and speed) and
// the start and end times, with the defaults a request starts from.
// Threads: one at a time, like every JObject record.
#pragma once

#include "json/JObject.h"

namespace ULVR_CFG {

class PlayBackParameter : public JObject {
public:
    PlayBackParameter(JObject* parent, const char* name);

    JIntObj Channel;
    JStrObj FileName;
    JStrObj PlayMode;
    JIntObj Stream_Type;
    JIntObj Value;
    JStrObj TransMode;
    JStrObj IntelligentPlayBackEvent;
    JIntObj IntelligentPlayBackSpeed;
};

class OPPlayBack : public JObject {
public:
    // Parses the default request and binds to its member name ("OPPlayBack").
    explicit OPPlayBack(const char* name = "OPPlayBack");

    JStrObj Action;
    PlayBackParameter Parameter;
    JStrObj EndTime;
    JStrObj StartTime;
};

}  // namespace ULVR_CFG
