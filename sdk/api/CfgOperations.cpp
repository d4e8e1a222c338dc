/*
 * Builds the JSON bodies of the PTZ, recording search and calendar commands as trees of typed
 * members. Each member is constructed with its owner and its JSON key, and each top-level
 * operation then parses a template, so a fresh object already holds a complete set of values. The
 * device commands assign what the caller chose and print the object; members they leave alone go
 * out with the template's value. The nested groups under OPPTZControl parse nothing themselves and
 * get their defaults through its template.
 */
#include "api/CfgOperations.h"

namespace ULVR_CFG {

namespace {

// The default of each operation: what a member keeps when the command does not set it.
constexpr const char* kPTZControlTemplate =
    R"({ "Name" : "OPPTZControl", "OPPTZControl" : { "Command" : "DirectionLeft", "Parameter" : { "AUX" : { "Number" : 0, "Status" : "On" }, "Channel" : 0, "MenuOpts" : "Enter", "POINT" : { "bottom" : 0, "left" : 0, "right" : 0, "top" : 0 }, "Pattern" : "SetBegin", "Preset" : 65535, "Step" : 5, "Tour" : 0 } }, "SessionID" : "0x0000000000" })";
// FindFile assigns every member except DriverTypeMask, so its searches carry the mask 0x0000FFFF
// from here.
constexpr const char* kFileQueryTemplate =
    R"({ "Name" : "OPFileQuery", "OPFileQuery" : { "BeginTime" : "2018-07-24 00:00:00", "Channel" : 0, "DriverTypeMask" : "0x0000FFFF", "EndTime" : "2018-07-24 23:59:59", "Event" : "*", "StreamType" : "0x00000000", "Type" : "h264" }, "SessionID" : "0x4d5" })";
// FindFileByTime assigns all nine members, so the values here matter only to an object filled some
// other way.
constexpr const char* kFileQueryByTimeTemplate =
    R"({ "Name" : "OPFileQuery", "OPFileQuery" : { "BeginTime" : "2020-03-30 00:00:00", "EndTime" : "2020-03-30 14:52:23", "Event" : "*", "HighChannel" : 0, "HighStreamType" : "0x00105CC8", "LowChannel" : 1, "LowStreamType" : "0x00000000", "Sync" : 0, "Type" : "h264" }, "SessionID" : "0x14ff5" })";
constexpr const char* kCalendarTemplate =
    R"({ "Name" : "OPSCalendar", "OPSCalendar" : { "Event" : "*", "FileType" : "h264", "Month" : 3, "Rev" : "", "Year" : 2020 }, "SessionID" : "0x95" })";

}  // namespace

AUX::AUX(JObject* parent, const char* name) : JObject(parent, name), Number(this, "Number"), Status(this, "Status") { }

AUX::~AUX() = default;

JPOINT::JPOINT(JObject* parent, const char* name)
    : JObject(parent, name), bottom(this, "bottom"), left(this, "left"), right(this, "right"), top(this, "top")
{
}

JPOINT::~JPOINT() = default;

// The members AUX and POINT use the JSON keys as their names. AUX thereby hides the type of the
// same name inside the class, which is why the header spells that type with its full ::ULVR_CFG::
// path.
Parameter::Parameter(JObject* parent, const char* name)
    : JObject(parent, name), AUX(this, "AUX"), Channel(this, "Channel"), MenuOpts(this, "MenuOpts"),
      POINT(this, "POINT"), Pattern(this, "Pattern"), Preset(this, "Preset"), Step(this, "Step"), Tour(this, "Tour")
{
}

Parameter::~Parameter() = default;

OPPTZControl::OPPTZControl(JObject* parent, const char* name)
    : JObject(parent, name), Parameter(this, "Parameter"), Command(this, "Command")
{
    // Parsed in the constructor's body, because the members must exist before the text can fill
    // them. A tour start, for example, later sets only Command, Channel and Tour, and still sends
    // Preset 65535 and Step 5 from the template.
    Parse(kPTZControlTemplate);
}

OPPTZControl::~OPPTZControl() = default;

OPFileQuery::OPFileQuery(JObject* parent, const char* name)
    : JObject(parent, name), BeginTime(this, "BeginTime"), Channel(this, "Channel"),
      DriverTypeMask(this, "DriverTypeMask"), EndTime(this, "EndTime"), Event(this, "Event"),
      StreamType(this, "StreamType"), Type(this, "Type")
{
    Parse(kFileQueryTemplate);
}

OPFileQuery::~OPFileQuery() = default;

OPFileQueryByTime::OPFileQueryByTime(JObject* parent, const char* name)
    : JObject(parent, name), BeginTime(this, "BeginTime"), EndTime(this, "EndTime"), Event(this, "Event"),
      HighChannel(this, "HighChannel"), HighStreamType(this, "HighStreamType"), LowChannel(this, "LowChannel"),
      LowStreamType(this, "LowStreamType"), Sync(this, "Sync"), Type(this, "Type")
{
    Parse(kFileQueryByTimeTemplate);
}

OPFileQueryByTime::~OPFileQueryByTime() = default;

OPSCalendar::OPSCalendar(JObject* parent, const char* name)
    : JObject(parent, name), Event(this, "Event"), FileType(this, "FileType"), Month(this, "Month"), Rev(this, "Rev"),
      Year(this, "Year")
{
    Parse(kCalendarTemplate);
}

OPSCalendar::~OPSCalendar() = default;

}  // namespace ULVR_CFG
