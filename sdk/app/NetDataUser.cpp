/*
 * Moves changes of the shared store both ways between the local side and one centre.
 * UpdateDataByNet stores a write that names its writer and, if asked, posts it on;
 * UpdateDataByLocal changes an existing key and marks it, with a pending flag on the key and a
 * changed flag on its object. CheckNotify later gathers the marked keys into one message and
 * clears both flags. m_dataLock guards the store in these steps, and the message is sent after it
 * is released.
 */
#include "app/NetDataShare.h"

#include "app/XShareMsg.h"
#include "base/HandleCalls.h"
#include "base/XMSG.h"

#include <cstdio>
#include <cstring>

namespace XBASIC {

int CNetDataUser::UpdateDataByNet(int writer, int type, int id, const char* name, const char* text, int, int sendFlag)
{
    name = OrEmpty(name);
    text = OrEmpty(text);
    const int center = GetCenterHandle();
    CAutoLock hold(&m_dataLock);
    // The check stands before m_data[type], which would create a missing type, so a refused write
    // never gets that far.
    if (writer != 0 && writer != center) {
        const SShareItem* item = FindItemNoLock(type, id, name);
        if (item == nullptr || !WritableBy(*item, writer)) {
            std::printf("CNetDataUser::UpdateDataByNet:Refused,writer %d,%d/%d/%s=%s\r\n", writer, type, id,
                        PrintableText(name).c_str(), PrintableText(text).c_str());
            return EE_SHARE_REFUSED;
        }
    }
    Objects& objects = m_data[type];
    const auto [found, made] = objects.try_emplace(id);
    SShareEntry& entry = found->second;
    SShareItem* item = nullptr;
    int index = 0;
    // A new object holds no keys yet, so the lookup is skipped; item stays null, which leads to
    // Add and result 1 below.
    if (made) {
        if (sendFlag)
            PostObjectNew(writer, type, id);
    } else {
        item = entry.Find(name, &index);
    }
    int result;
    if (item == nullptr) {
        item = &entry.Add(name, &index);
        result = 1;
    } else {
        result = std::strcmp(item->value.c_str(), text) == 0 ? 0 : 2;
    }
    if (result != 0) {
        item->value = text;
        item->writer = writer;
        item->updateTime = static_cast<std::uint32_t>(Now());
        if (std::strcmp(name, "XParentId") == 0)
            LinkParent(type, id, entry, index, text);
    }
    // A change that came from the centre is not sent back to it.
    item->users[center].pending = 0;
    if (result != 0 && sendFlag)
        PostKeyWritten(writer, result == 1 ? 1 : 0, type, id, name, text);
    return result;
}

int CNetDataUser::UpdateDataByLocal(int type, int id, const char* name, const char* text, int delay, int)
{
    name = OrEmpty(name);
    text = OrEmpty(text);
    CAutoLock hold(&m_dataLock);
    SShareEntry* entry = GetData(type, id, 0);
    SShareItem* item = FindEntryItem(entry, name);
    if (item == nullptr) {
        std::printf("CNetDataUser::UpdateDataByLocal:Error,%d/%d/%s=%s\r\n", type, id, PrintableText(name).c_str(),
                    PrintableText(text).c_str());
        return EE_SHARE_ABSENT;
    }
    if (std::strcmp(item->value.c_str(), text) == 0)
        return 0;
    item->value = text;
    item->updateTime = static_cast<std::uint32_t>(Now());
    // Both marks are needed: CheckNotify passes over an object whose changed is not 1 and, inside
    // it, a key whose pending is not 1.
    item->users[GetCenterHandle()].pending = 1;
    entry->changed = 1;
    ApplyDelay(delay);
    return 1;
}

void CNetDataUser::CheckNotify(int force)
{
    const int center = GetCenterHandle();
    auto* msg = new XShareMsg;
    {
        CAutoLock hold(&m_dataLock);
        const std::int64_t now = Now();
        // A pass that is not due also skips the event notice at the end. A pass that runs restarts
        // the interval, forced or not: at 1000 with an interval of 200 the clock moves to 1200.
        if (!force && now < m_notifyClock) {
            delete msg;
            return;
        }
        m_notifyClock = now + m_notifyInterval;
        for (auto& [type, objects] : m_data) {
            for (auto& [id, entry] : objects) {
                if (entry.changed != 1)
                    continue;
                entry.changed = 0;
                for (auto& [index, item] : entry) {
                    // Unlike users[center], find adds no record to a key that was never marked for
                    // the centre.
                    const auto flags = item.users.find(center);
                    if (flags == item.users.end() || flags->second.pending != 1)
                        continue;
                    flags->second.pending = 0;
                    msg->AddData(type, id, index, item.Name().c_str(), item.value.c_str(), 0);
                }
            }
        }
    }
    if (msg->IsEmpty())
        delete msg;
    else
        SendMsg(XHandle(center),
                XMSG::NewMsgFrom(GetOwnerHandle(), XMSG_SHARE_CHANGES, 0, 0, 0, nullptr, nullptr, msg, NextMsgSeq()));
    bool hasEvent;
    {
        CAutoLock hold(&m_eventLock);
        hasEvent = !m_events.empty();
    }
    if (hasEvent)
        SendEventNotice(center, 0);
}

void CNetDataUser::NotifyUser(int)
{
    CheckNotify(1);
}

}  // namespace XBASIC
