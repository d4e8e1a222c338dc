// The state registry: a process-wide record of named diagnostic values (type, key, object ->
// value and times), listed as text lines and, when a window asked for them, sent to that window
// as each one changes. Disabled until SetStateNotify enables it. Any thread: every C function
// holds the registry's lock for its whole call, the window's notice included.
#pragma once

#include "base/Lock.h"
#include "base/Referable.h"
#include "strings/SZString.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>

struct SStateRecord {
    OS::SZString type;
    OS::SZString key;
    OS::SZString object;
    OS::SZString value;
    // Milliseconds since 1970; 0 = not set.
    std::uint64_t startTime = 0;
    std::uint64_t time = 0;
};

class CStateManager;

namespace XBASIC {
// The instance with its lock entered into guard (which must be empty). Never destroyed: SDK
// threads may record while the process exits.
CStateManager* LockStateManager(CAutoLock& guard);
}  // namespace XBASIC

// Reached only through XBASIC::LockStateManager, which holds its lock.
class CStateManager : public XBASIC::CXObject {
public:
    static constexpr int kDumpCapacity = 4096;

    CStateManager() = default;
    ~CStateManager() override;

    // 1 when disabled; otherwise the record of (type, key, object) gets the value and the time
    // (0: now), and the result is that of Notify (0).
    int SetValue(const char* type, const char* object, const char* value, const char* key, std::uint64_t timeMs);
    // 1 when disabled; otherwise the record's start time becomes timeMs (0: now), its time 0 and
    // its value empty.
    int Start(const char* type, const char* object, const char* key, std::uint64_t timeMs);
    // The lines of the records that pass the filters (null or empty: any), at most 4,096 bytes;
    // valid until the next listing.
    const char* Dump(const char* typeFilter, const char* keyFilter);
    void SetNotify(void* window, const char* typeFilter, const char* keyFilter, int enabled);
    void Clear();

private:
    friend CStateManager* XBASIC::LockStateManager(XBASIC::CAutoLock& guard);

    SStateRecord& FindOrAdd(const char* type, const char* object, const char* key);
    int Notify(const SStateRecord& record, const char* type, const char* key, std::uint64_t timeMs);

    void* m_window = nullptr;
    int m_enabled = 0;
    OS::SZString m_typeFilter;
    OS::SZString m_keyFilter;
    char m_listing[4100] = {};
    std::map<std::string, SStateRecord*> m_index;
    std::list<SStateRecord*> m_records;
    XBASIC::CLock m_lock;
};

namespace XBASIC {

// Appends count bytes at *position when count >= 1, bytes is not null and position + count <
// capacity, then writes a NUL behind them and advances the position; true when it did.
bool AppendToBuffer(char* buffer, std::size_t capacity, std::size_t& position, const char* bytes, std::size_t count);
bool AppendStrToBuffer(char* buffer, std::size_t capacity, std::size_t& position, const OS::SZString& text);

int SetStateValue(const char* type, const char* object, const char* value, const char* key, std::uint64_t timeMs);
int SetStateIntValue(const char* type, const char* object, int value, const char* key, std::uint64_t timeMs);
int StartStateValue(const char* type, const char* object, const char* key, std::uint64_t timeMs);
const char* DumpStateValues(const char* typeFilter, const char* keyFilter);
// window: an SXMsgWindow (null: no notices).
void SetStateNotify(void* window, const char* typeFilter, const char* keyFilter, int enabled);

}  // namespace XBASIC
