// One log record, built by XB_Log and handed to the log client, which writes it as one JSON line.
// Filled by its builder, then read by the log client's handler only.
#pragma once

#include "base/Referable.h"
#include "strings/SZString.h"

#include <string>

namespace XBASIC {

class CXLogItem : public CXObject {
public:
    // The source is "file:line", at most 63 characters.
    CXLogItem(const char* file, int line, int priority, const char* tag, const char* type, const char* object,
              const char* key, const char* time);

    // {"User":..,"Src":..,"Prio":n,"Tag":..,"Type":..,"Obj":..,"Key":..,"Value":..,"Time":..} and
    // CR LF; User, Src, Tag, Type, Obj and Key only when not empty. Every text is escaped as JSON
    // requires, so outside texts cannot break the line or the record.
    std::string ToJson(const char* user) const;

    int priority;
    OS::SZString src;
    OS::SZString tag;
    OS::SZString type;
    OS::SZString object;
    OS::SZString key;
    OS::SZString value;
    OS::SZString time;
};

// Appends text to out as the inside of a JSON string: quotes, backslashes and control characters
// escaped, bytes that are not UTF-8 written as U+FFFD.
void AppendJsonEscaped(std::string& out, const char* text);

}  // namespace XBASIC
