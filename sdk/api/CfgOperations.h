// The JSON operation objects that the device commands fill and send: PTZ control, the recording
// searches by file and by time, and the recording calendar. Each top-level operation starts from
// its default template and prints the operation's own member. One thread at a time, like every
// JObject record.
#pragma once

#include "json/JObject.h"

namespace ULVR_CFG {

class AUX : public JObject {
public:
    AUX(JObject* parent, const char* name);
    ~AUX() override;

    JIntObj Number;
    JStrObj Status;
};

class JPOINT : public JObject {
public:
    JPOINT(JObject* parent, const char* name);
    ~JPOINT() override;

    JIntObj bottom;
    JIntObj left;
    JIntObj right;
    JIntObj top;
};

class Parameter : public JObject {
public:
    Parameter(JObject* parent, const char* name);
    ~Parameter() override;

    ::ULVR_CFG::AUX AUX;
    JIntObj Channel;
    JStrObj MenuOpts;
    ::ULVR_CFG::JPOINT POINT;
    JStrObj Pattern;
    JIntObj Preset;
    JIntObj Step;
    JIntObj Tour;
};

class OPPTZControl : public JObject {
public:
    explicit OPPTZControl(JObject* parent = nullptr, const char* name = "OPPTZControl");
    ~OPPTZControl() override;

    ::ULVR_CFG::Parameter Parameter;
    JStrObj Command;
};

class OPFileQuery : public JObject {
public:
    explicit OPFileQuery(JObject* parent = nullptr, const char* name = "OPFileQuery");
    ~OPFileQuery() override;

    JStrObj BeginTime;
    JIntObj Channel;
    JStrObj DriverTypeMask;
    JStrObj EndTime;
    JStrObj Event;
    JIntHex StreamType;
    JStrObj Type;
};

class OPFileQueryByTime : public JObject {
public:
    explicit OPFileQueryByTime(JObject* parent = nullptr, const char* name = "OPFileQuery");
    ~OPFileQueryByTime() override;

    JStrObj BeginTime;
    JStrObj EndTime;
    JStrObj Event;
    JIntObj HighChannel;
    JStrObj HighStreamType;
    JIntObj LowChannel;
    JStrObj LowStreamType;
    JIntObj Sync;
    JStrObj Type;
};

class OPSCalendar : public JObject {
public:
    explicit OPSCalendar(JObject* parent = nullptr, const char* name = "OPSCalendar");
    ~OPSCalendar() override;

    JStrObj Event;
    JStrObj FileType;
    JIntObj Month;
    JStrObj Rev;
    JIntObj Year;
};

}  // namespace ULVR_CFG
