// One log record as a message (901) brings it to the log client and as the client queues it for
// the log server; the client writes it as one JSON line. Filled by its builder, then read by the
// log client's handler only. Records made by Create come
// from a process-wide store of freed records and go back to it at their last Release, so that a
// steady stream of records allocates nothing (the texts keep their buffers); any thread.
#pragma once

#include "base/Referable.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace XBASIC {

class CXLogItem : public CXObject {
public:
    // The source is "file:line", at most 63 characters.
    CXLogItem(const char* file, int line, int priority, const char* tag, const char* type, const char* object,
              const char* key, const char* time);

    // A record like the constructor's, taken from the store when it holds one; the caller holds
    // no reference yet (as after new).
    static CXLogItem* Create(const char* file, int line, int priority, const char* tag, const char* type,
                             const char* object, const char* key, const char* time);
    // {"User":..,"Src":..,"Prio":n,"Tag":..,"Type":..,"Obj":..,"Key":..,"Value":..,"Time":..} and
    // CR LF; User, Src, Tag, Type, Obj and Key only when not empty. Every text is escaped as JSON
    // requires, so outside texts cannot break the line or the record.
    std::string ToJson(const char* user) const;
    // The same line appended to out.
    void AppendJson(std::string& out, const char* user) const;

    // Short texts (the tag, most types, objects and keys) live inside the record itself.
    int priority;
    std::string src;
    std::string tag;
    std::string type;
    std::string object;
    std::string key;
    std::string value;
    std::string time;

private:
    // The record goes back to the store (or is deleted when the store is full or its value grew large).
    void OnLastRelease() override;
    void Fill(const char* file, int line, int priority, const char* tag, const char* type, const char* object,
              const char* key, const char* time);
};

// Size of the source text "file:line" with its NUL: at most 63 characters.
constexpr std::size_t kLogSourceSize = 64;
// Writes "file:line" cut to 63 characters into out; a null file counts as empty.
void FormatLogSource(char (&out)[kLogSourceSize], const char* file, int line);

// The most bytes WriteJsonLine writes for a record of these texts.
std::size_t JsonLineRoom(std::string_view user, std::string_view src, std::string_view tag, std::string_view type,
                         std::string_view object, std::string_view key, std::string_view value, std::string_view time);
// Writes the JSON line of a record (as CXLogItem::AppendJson) at out, which has JsonLineRoom bytes
// of room; returns the end of the line.
char* WriteJsonLine(char* out, std::string_view user, std::string_view src, int priority, std::string_view tag,
                    std::string_view type, std::string_view object, std::string_view key, std::string_view value,
                    std::string_view time);
// The JSON line of a record (as CXLogItem::AppendJson) appended to out.
void AppendJsonLine(std::string& out, std::string_view user, std::string_view src, int priority, std::string_view tag,
                    std::string_view type, std::string_view object, std::string_view key, std::string_view value,
                    std::string_view time);

// Appends text to out as the inside of a JSON string: quotes, backslashes and control characters
// escaped, bytes that are not UTF-8 written as U+FFFD.
void AppendJsonEscaped(std::string& out, const char* text);

}  // namespace XBASIC
