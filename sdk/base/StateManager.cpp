/*
 * Stores diagnostic records in a map for lookup and in a list for output, and turns them into text
 * lines. The functions at the end lock the single registry and forward to its methods. Setting or
 * starting a value finds or creates the record, stamps it and passes it to Notify, which formats
 * it and sends it to the window if the filters let it through. Dump formats the listed records
 * into one buffer held by the registry. Both outputs share FormatRecord, which builds a line
 * through the bounded append functions.
 */
#include "base/StateManager.h"

#include "base/OSUtils.h"
#include "base/XMSG.h"
#include "base/XMsgWindow.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The message a window receives for each change.
constexpr int kStateNoticeMsg = 5;
// One less than the array in Notify; as AppendToBuffer keeps position + count below it, a notice
// holds at most 510 characters and its NUL.
constexpr std::size_t kNoticeCapacity = 511;

const char* Text(const char* s)
{
    return s != nullptr ? s : "";
}

// The record's identity: the three texts joined by NULs, so that no two triples share a key
// (joining them by "_" would make ("a_b", "c") and ("a", "b_c") one record).
std::string KeyOf(const char* type, const char* key, const char* object)
{
    std::string text(Text(type));
    text.push_back('\0');
    text.append(Text(key));
    text.push_back('\0');
    text.append(Text(object));
    return text;
}

struct ClockText {
    struct tm local;
    int ms;
    bool valid;
};

ClockText LocalClock(std::uint64_t timeMs)
{
    ClockText clock{};
    const time_t seconds = static_cast<time_t>(timeMs / 1000);
    clock.valid = OS::LocalTime(&seconds, &clock.local) != nullptr;
    clock.ms = static_cast<int>(timeMs % 1000);
    return clock;
}

void FormatClock(char* out, std::size_t size, std::uint64_t timeMs)
{
    const ClockText clock = LocalClock(timeMs);
    if (!clock.valid) {
        out[0] = '\0';
        return;
    }
    std::snprintf(out, size, "%02d:%02d:%02d_%03d", clock.local.tm_hour, clock.local.tm_min, clock.local.tm_sec,
                  clock.ms);
}

// With both times set it gives the clock of time and the elapsed milliseconds: start 1000 and time
// 3500 end in "/2500". A time without a start, or earlier than it, gives the clock alone; a record
// only started shows its start clock.
void FormatTimeText(const SStateRecord& record, char* out, std::size_t size)
{
    out[0] = '\0';
    if (record.startTime != 0 && record.time >= record.startTime) {
        char clock[32];
        FormatClock(clock, sizeof clock, record.time);
        std::snprintf(out, size, "%s/%d", clock, static_cast<int>(record.time - record.startTime));
    } else if (record.time != 0) {
        FormatClock(out, size, record.time);
    } else if (record.startTime != 0) {
        FormatClock(out, size, record.startTime);
    }
}

// Appends the record's line piece by piece; true when its closing CRLF fitted.
bool FormatRecord(const SStateRecord& record, char* buffer, std::size_t capacity, std::size_t& position)
{
    using XBASIC::AppendStrToBuffer;
    using XBASIC::AppendToBuffer;
    char timeText[64];
    FormatTimeText(record, timeText, sizeof timeText);
    AppendStrToBuffer(buffer, capacity, position, record.type);
    AppendToBuffer(buffer, capacity, position, "-", 1);
    AppendStrToBuffer(buffer, capacity, position, record.key);
    AppendToBuffer(buffer, capacity, position, "-", 1);
    AppendStrToBuffer(buffer, capacity, position, record.object);
    // A record without a value, as Start leaves it, gets no colon: "type-key-object-time".
    if (record.value.length() != 0) {
        AppendToBuffer(buffer, capacity, position, ":", 1);
        AppendStrToBuffer(buffer, capacity, position, record.value);
    }
    AppendToBuffer(buffer, capacity, position, "-", 1);
    AppendToBuffer(buffer, capacity, position, timeText, std::strlen(timeText));
    return AppendToBuffer(buffer, capacity, position, "\r\n", 2);
}

// An empty text on either side passes, so a record set without a type or key reaches the window
// whatever the filter. given must not be null; the callers run it through Text first.
bool Passes(const OS::SZString& filter, const char* given)
{
    return filter.length() == 0 || given[0] == '\0' || filter == given;
}

}  // namespace

CStateManager::~CStateManager()
{
    Clear();
}

// Takes object before key, while KeyOf takes key before object. The list owns the record and keeps
// creation order, and the map points to the same one, so the reference stays valid until Clear.
SStateRecord& CStateManager::FindOrAdd(const char* type, const char* object, const char* key)
{
    const std::string id = KeyOf(type, key, object);
    auto found = m_index.find(id);
    if (found != m_index.end())
        return *found->second;
    auto* record = new SStateRecord;
    record->type = Text(type);
    record->key = Text(key);
    record->object = Text(object);
    m_index.emplace(id, record);
    m_records.push_back(record);
    return *record;
}

int CStateManager::SetValue(const char* type, const char* object, const char* value, const char* key,
                            std::uint64_t timeMs)
{
    if (m_enabled == 0)
        return 1;
    SStateRecord& record = FindOrAdd(type, object, key);
    // startTime is left alone, so values set after a Start show the time elapsed since it.
    record.time = timeMs != 0 ? timeMs : OS::GetCurrentTimeMs();
    record.value = Text(value);
    return Notify(record, Text(type), Text(key), record.time);
}

int CStateManager::Start(const char* type, const char* object, const char* key, std::uint64_t timeMs)
{
    if (m_enabled == 0)
        return 1;
    SStateRecord& record = FindOrAdd(type, object, key);
    record.startTime = timeMs != 0 ? timeMs : OS::GetCurrentTimeMs();
    // Zero makes FormatTimeText fall back to the start clock until the next SetValue.
    record.time = 0;
    record.value = "";
    return Notify(record, Text(type), Text(key), OS::GetCurrentTimeMs());
}

const char* CStateManager::Dump(const char* typeFilter, const char* keyFilter)
{
    const char* type = Text(typeFilter);
    const char* key = Text(keyFilter);
    std::size_t position = 0;
    m_listing[0] = '\0';
    for (const SStateRecord* record : m_records) {
        const bool typeOk = type[0] == '\0' || record->type.length() == 0 || record->type == type;
        const bool keyOk = key[0] == '\0' || record->key.length() == 0 || record->key == key;
        if (!typeOk || !keyOk)
            continue;
        // FormatRecord may have written part of the line before it fails; going back to this
        // position cuts that part off.
        const std::size_t lineStart = position;
        if (!FormatRecord(*record, m_listing, kDumpCapacity, position)) {
            // A line that does not fit whole is left out, and so is everything after it.
            position = lineStart;
            m_listing[position] = '\0';
            break;
        }
    }
    m_listing[position] = '\0';
    return m_listing;
}

int CStateManager::Notify(const SStateRecord& record, const char* type, const char* key, std::uint64_t timeMs)
{
    if (m_enabled == 0 || m_window == nullptr || !Passes(m_typeFilter, type) || !Passes(m_keyFilter, key))
        return 0;
    const ClockText clock = LocalClock(timeMs);
    // Milliseconds since local midnight: 01:02:03.004 gives 3600000 + 120000 + 3000 + 4 = 3723004.
    // It is 0 when the time could not be converted.
    const int msOfDay = clock.valid
        ? clock.local.tm_hour * 3600000 + clock.local.tm_min * 60000 + clock.local.tm_sec * 1000 + clock.ms
        : 0;
    char line[kNoticeCapacity + 1] = {};
    std::size_t position = 0;
    FormatRecord(record, line, kNoticeCapacity, position);
    XBASIC::SendXMsgToHwnd(m_window, XMSG::NewStrMsg(kStateNoticeMsg, msOfDay, line));
    return 0;
}

// enabled also switches recording: with 0, SetValue and Start store nothing, though Dump still
// lists the earlier records. A null window with enabled set records without notices.
void CStateManager::SetNotify(void* window, const char* typeFilter, const char* keyFilter, int enabled)
{
    m_window = window;
    m_typeFilter = Text(typeFilter);
    m_keyFilter = Text(keyFilter);
    m_enabled = enabled;
}

void CStateManager::Clear()
{
    // Map and list hold the same pointers, so records are deleted through the list only and both
    // are emptied together.
    for (SStateRecord* record : m_records)
        delete record;
    m_records.clear();
    m_index.clear();
}

namespace XBASIC {

bool AppendToBuffer(char* buffer, std::size_t capacity, std::size_t& position, const char* bytes, std::size_t count)
{
    // All or nothing, with room kept for the NUL: at capacity 8 and position 5, two bytes fit and
    // the NUL goes to index 7, while three are refused.
    if (count < 1 || bytes == nullptr || position + count >= capacity)
        return false;
    std::memcpy(buffer + position, bytes, count);
    position += count;
    buffer[position] = '\0';
    return true;
}

bool AppendStrToBuffer(char* buffer, std::size_t capacity, std::size_t& position, const OS::SZString& text)
{
    // Empty text also returns false, so false alone does not mean that the buffer is full.
    return AppendToBuffer(buffer, capacity, position, text.c_str(), static_cast<std::size_t>(text.length()));
}

CStateManager* LockStateManager(CAutoLock& guard)
{
    // Initialisation of a function-local static runs once even when several threads arrive
    // together; the reference taken here is never given back.
    static CStateManager* const instance = [] {
        auto* manager = new CStateManager;
        manager->AddRef();
        return manager;
    }();
    guard.SetLock(&instance->m_lock);
    return instance;
}

int SetStateValue(const char* type, const char* object, const char* value, const char* key, std::uint64_t timeMs)
{
    // The guard outlives the call in the return statement, so the lock covers both the change and
    // its notice.
    CAutoLock guard;
    return LockStateManager(guard)->SetValue(type, object, value, key, timeMs);
}

int SetStateIntValue(const char* type, const char* object, int value, const char* key, std::uint64_t timeMs)
{
    // The longest int, "-2147483648", needs 12 bytes with its NUL.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return SetStateValue(type, object, text, key, timeMs);
}

int StartStateValue(const char* type, const char* object, const char* key, std::uint64_t timeMs)
{
    CAutoLock guard;
    return LockStateManager(guard)->Start(type, object, key, timeMs);
}

const char* DumpStateValues(const char* typeFilter, const char* keyFilter)
{
    CAutoLock guard;
    return LockStateManager(guard)->Dump(typeFilter, keyFilter);
}

void SetStateNotify(void* window, const char* typeFilter, const char* keyFilter, int enabled)
{
    CAutoLock guard;
    LockStateManager(guard)->SetNotify(window, typeFilter, keyFilter, enabled);
}

}  // namespace XBASIC
