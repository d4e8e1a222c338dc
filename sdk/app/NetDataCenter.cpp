/*
 * Applies writes to a shared store and passes changes on to the users that hold flags on its keys.
 * UpdateDataByNet checks the writer, stores the text through SetItemValue, which marks other
 * users' flags as pending, and then informs the owner. CheckNotify later gathers the pending
 * values into one message per user, while NotifyUser does this for a single user. Stored events
 * travel separately: the target gets only a notice and fetches them itself.
 */
#include "app/NetDataShare.h"

#include "app/XShareMsg.h"
#include "base/HandleCalls.h"
#include "base/XMSG.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace XBASIC {

namespace {

// The texts come from the writer, so PrintableText escapes control characters before they reach
// the output. Returning the code lets a caller log and refuse in one statement.
int Refuse(int where, int type, int id, const char* name, const char* text)
{
    std::printf("%s:%d Progress error[%d][%d][%s=%s]\r\n", "CNetDataCenter::UpdateDataByNet", where, type, id,
                PrintableText(name).c_str(), PrintableText(text).c_str());
    return EE_SHARE_REFUSED;
}

// The place numbers of the refusal lines: no data type, no object, no key, not writable.
enum : int { kNoType = 1591, kNoObject = 1615, kNoKey = 1631, kNotWritable = 1648 };

}  // namespace

int CNetDataCenter::UpdateDataByNet(int writer, int type, int id, const char* name, const char* text, int delay,
                                    int sendFlag)
{
    name = OrEmpty(name);
    text = OrEmpty(text);
    const bool peer = writer != 0;
    CAutoLock hold(&m_dataLock);
    auto objects = m_data.find(type);
    if (objects == m_data.end()) {
        if (peer)
            return Refuse(kNoType, type, id, name, text);
        objects = m_data.emplace(type, Objects()).first;
    }
    SShareEntry* entry;
    SShareItem* item = nullptr;
    int index = 0;
    const auto found = objects->second.find(id);
    if (found == objects->second.end()) {
        if (peer)
            return Refuse(kNoObject, type, id, name, text);
        entry = &objects->second[id];
        entry->changed = 1;
        if (sendFlag)
            PostObjectNew(writer, type, id);
    } else {
        entry = &found->second;
        // Both outputs are needed later: item decides between a new and a changed key, and index
        // is what LinkParent records for the key.
        item = entry->Find(name, &index);
        if (item == nullptr && peer)
            return Refuse(kNoKey, type, id, name, text);
    }
    const bool existed = item != nullptr;
    // A peer writes only what it was made writable for; one without flags on the key is refused
    // as well.
    if (existed && peer && !WritableBy(*item, writer))
        return Refuse(kNotWritable, type, id, name, text);
    int result = 1;
    if (!existed)
        item = &entry->Add(name, &index);
    const int set = SetItemValue(writer, *entry, *item, text);
    if (set < 0) {
        Refuse(kNotWritable, type, id, name, text);
        return set;
    }
    // For a new key the outcome of SetItemValue is ignored and 1 is returned. For an existing key
    // an unchanged text ends the call here, with no message to the owner and no change to the
    // parent index or the notify clock.
    if (existed) {
        if (set != 1)
            return 0;
        result = 2;
    }
    if (std::strcmp(name, "XParentId") == 0)
        LinkParent(type, id, *entry, index, text);
    if (sendFlag)
        PostKeyWritten(writer, result == 1 ? 1 : 0, type, id, name, text);
    ApplyDelay(delay);
    return result;
}

int CNetDataCenter::UpdateDataByLocal(int type, int id, const char* name, const char* text, int delay, int sendFlag)
{
    return UpdateDataByNet(0, type, id, name, text, delay, sendFlag);
}

void CNetDataCenter::CheckNotify(int force)
{
    const std::int64_t now = Now();
    {
        CAutoLock hold(&m_dataLock);
        if (!force && now - m_notifyClock < m_notifyInterval)
            return;
        m_notifyClock = now;
        std::map<int, XShareMsg*> messages;
        for (auto& [type, objects] : m_data) {
            for (auto& [id, entry] : objects) {
                if (entry.changed != 1)
                    continue;
                // Cleared before the keys are walked, since this pass takes the pending marks of
                // all users. NotifyUser leaves it set, because other users may still be owed
                // values of the same object.
                entry.changed = 0;
                for (auto& [index, item] : entry) {
                    for (auto& [user, flags] : item.users) {
                        if (flags.pending != 1)
                            continue;
                        flags.pending = 0;
                        XShareMsg*& msg = messages[user];
                        if (msg == nullptr)
                            msg = new XShareMsg;
                        msg->AddData(type, id, index, item.Name().c_str(), item.value.c_str(), 0);
                    }
                }
            }
        }
        // Sending waits until the walk is over, because RemoveUserNoLock erases from the same
        // users maps that the loops above iterate. The NoLock form is used as m_dataLock is still
        // held.
        for (const auto& [user, msg] : messages) {
            XMSG* send =
                XMSG::NewMsgFrom(GetOwnerHandle(), XMSG_SHARE_CHANGES, 0, 0, 0, nullptr, nullptr, msg, NextMsgSeq());
            if (SendMsg(XHandle(user), send) < 0)
                RemoveUserNoLock(user);
        }
    }
    CAutoLock hold(&m_eventLock);
    // A set gives each target one notice however many events it has. Sending a notice does not
    // stamp lastSent; FetchEvents does, so a target that never fetches is due again on the next
    // pass.
    std::set<int> due;
    for (const auto& [eventId, event] : m_events) {
        if (event.lastSent == 0 || static_cast<std::uint32_t>(now) - event.lastSent > kEventResendSeconds)
            due.insert(event.target.Value());
    }
    for (const int target : due) {
        if (SendEventNotice(target, 0) >= 0)
            continue;
        for (auto it = m_events.begin(); it != m_events.end();)
            it = it->second.target.Value() == target ? m_events.erase(it) : std::next(it);
    }
}

void CNetDataCenter::NotifyUser(int user)
{
    auto* msg = new XShareMsg;
    {
        CAutoLock hold(&m_dataLock);
        for (auto& [type, objects] : m_data) {
            for (auto& [id, entry] : objects) {
                if (entry.changed != 1)
                    continue;
                for (auto& [index, item] : entry) {
                    const auto flags = item.users.find(user);
                    if (flags == item.users.end() || flags->second.pending != 1)
                        continue;
                    // The mark is cleared even when notify is off, so such a value is dropped here
                    // and not sent by a later pass.
                    flags->second.pending = 0;
                    if (flags->second.notify)
                        msg->AddData(type, id, index, item.Name().c_str(), item.value.c_str(), 0);
                }
            }
        }
    }
    if (msg->IsEmpty()) {
        delete msg;
    } else {
        XMSG* send =
            XMSG::NewMsgFrom(GetOwnerHandle(), XMSG_SHARE_CHANGES, 0, 0, 0, nullptr, nullptr, msg, NextMsgSeq());
        if (SendMsg(XHandle(user), send) < 0)
            RemoveUser(user);
    }
    // The answer is carried out of the block so that the notice is sent with m_eventLock released.
    bool hasEvent = false;
    {
        CAutoLock hold(&m_eventLock);
        for (const auto& [eventId, event] : m_events)
            hasEvent = hasEvent || event.target.Value() == user;
    }
    if (hasEvent)
        SendEventNotice(user, 0);
}

}  // namespace XBASIC
