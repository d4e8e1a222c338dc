/*
 * Builds the JSON record of a playback command by tying each member to its key and then loading a
 * built-in request, so a new record already holds a value for every field the caller does not set.
 */
#include "media/OPPlayBack.h"

namespace ULVR_CFG {

namespace {

constexpr const char* kDefaultRequest =
    "{ \"Name\" : \"OPPlayBack\", \"OPPlayBack\" : { \"Action\" : \"Stop\", \"Parameter\" : { \"Channel\" : 1, "
    "\"FileName\" : \"01_2018-09-12 00:00:00\", \"PlayMode\" : \"ByTime\", \"Stream_Type\" : 0, \"Value\" : 0, "
    "\"TransMode\" : \"TCP\", \"IntelligentPlayBackEvent\" : \"ALL\", \"IntelligentPlayBackSpeed\" : 0 }, "
    "\"StartTime\" : \"2018-09-12 00:00:00\", \"EndTime\" : \"2018-09-12 23:59:59\" }, \"SessionID\" : \"0x2c\" }";

}  // namespace

PlayBackParameter::PlayBackParameter(JObject* parent, const char* name)
    : JObject(parent, name), Channel(this, "Channel"), FileName(this, "FileName"), PlayMode(this, "PlayMode"),
      Stream_Type(this, "Stream_Type"), Value(this, "Value"), TransMode(this, "TransMode"),
      IntelligentPlayBackEvent(this, "IntelligentPlayBackEvent"),
      IntelligentPlayBackSpeed(this, "IntelligentPlayBackSpeed")
{
}

OPPlayBack::OPPlayBack(const char* name)
    : JObject(nullptr, name), Action(this, "Action"), Parameter(this, "Parameter"), EndTime(this, "EndTime"),
      StartTime(this, "StartTime")
{
    // Parse runs in the body because the members, the nested Parameter included, must exist before
    // values are read into them.
    Parse(kDefaultRequest);
}

}  // namespace ULVR_CFG
