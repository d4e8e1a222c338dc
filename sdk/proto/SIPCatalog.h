// The XML bodies of the SIP catalog protocol: recognising a body's CmdType, writing catalog,
// keep-alive and query bodies, one catalog entry, and the bounded element writers they use.
// Every text written into an element or a template is escaped for XML; nothing is written at or
// beyond the size given. No state, no locks: any thread.
#pragma once

#include "strings/SZString.h"

#include <tinyxml.h>

// The deepest element nesting SIP_GetXmlCmdType hands to TinyXML, which reads (and frees) nested
// elements by recursion: a peer's text nesting deeper could exhaust the stack.
constexpr int kSIPMaxXmlDepth = 32;

// CmdType codes (0 for a name not in the table).
enum : int {
    SIP_CMD_NONE = 0,
    SIP_CMD_KEEPALIVE = 1,
    SIP_CMD_CATALOG = 2,
    SIP_CMD_RECORD_INFO = 3,
    SIP_CMD_DEVICE_CONTROL = 4,
    SIP_CMD_PRESET_QUERY = 5,
    SIP_CMD_ALARM = 6,
    SIP_CMD_DEVICE_STATUS = 7,
};

// One catalog entry.
struct SCatalogItem {
    OS::SZString DeviceID;
    OS::SZString Name;
    OS::SZString ParentID;
    OS::SZString Status;
    OS::SZString Model;
    OS::SZString Manufacturer;
    OS::SZString Owner;
    OS::SZString CivilCode;
    OS::SZString Address;
    int Parental = 0;
    int RegisterWay = 0;
    OS::SZString Longitude;
    OS::SZString Latitude;

    // Texts that are not null replace their fields; the two numbers when >= 0.
    void Set(const char* parentId, const char* deviceId, const char* name, const char* status, const char* model,
             const char* manufacturer, const char* owner, const char* civilCode, const char* address, int parental,
             int registerWay);
    // The "<Item>" element within size bytes (the closing tag always fits; elements that do not are
    // left out). With an event other than "ADD" or "UPDATE" only DeviceID and Event are written.
    // A size below 18 (the two tags and the NUL) gives the empty text. Returns buffer.
    char* Format(char* buffer, int size, const char* event) const;
};

// The code of name in the CmdType table, ignoring case.
int SIP_GetCmdTypeCode(const char* name);
// Parses text into doc and looks up the CmdType of its Notify or else Response element (0 when
// neither, or when the text nests deeper than a body ever does).
int SIP_GetXmlCmdType(const char* text, TiXmlDocument& doc);
// The CmdType between "<CmdType>" and "</CmdType>" by plain text search (1 to 63 characters).
int SIP_FindCmdType(const char* text);

// A catalog query in doc with the given CmdType, SN and DeviceID. Returns 0.
int SIP_BuildQuery(TiXmlDocument& doc, const char* cmdType, int sn, const char* deviceId);
// The keep-alive notify; the empty text when it does not fit. Returns buffer.
char* SIP_BuildKeepalive(char* buffer, int size, const char* deviceId, int sn);
// The one-event catalog notify; the empty text when it does not fit. Returns buffer.
char* SIP_BuildCatalogEventNotify(char* buffer, int size, int sn, const char* deviceId, const char* itemDeviceId,
                                  const char* event);
// A catalog response (notify) of the formatted items: buffer when every item fits, else null with
// the head, the items that fit and the tail written (the empty text when not even those fit).
char* SIP_BuildCatalogResponse(char* buffer, int size, int sn, int sumNum, const char* deviceId,
                               const char* const* items, int count);
char* SIP_BuildCatalogNotify(char* buffer, int size, int sn, int sumNum, const char* deviceId, const char* const* items,
                             int count);

// Element writers at *position within size bytes, advancing *position; 0, or -1 with nothing
// written when the element (with its terminating NUL) does not fit or the name is no XML name.
// A null text writes nothing (0); an empty text writes def, or nothing when skipEmpty is set.
int SIP_AppendXmlElement(char* buffer, int size, int* position, const char* name, const char* text, int skipEmpty,
                         const char* def);
int SIP_AppendXmlIntElement(char* buffer, int size, int* position, const char* name, int number);
int SIP_AppendXmlOpen(char* buffer, int size, int* position, const char* name);
int SIP_AppendXmlClose(char* buffer, int size, int* position, const char* name);
