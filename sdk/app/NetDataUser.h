// The side of the shared store that reports to one centre: local writes are collected and sent in
// one message 603 to the centre handle, and writes that came from the centre are not sent back.
// Any thread (NetDataShare.h).
#pragma once

#include "app/NetDataShare.h"

#include <atomic>

namespace XBASIC {

class CNetDataUser : public CNetDataShare {
public:
    // 1 new key, 2 changed key, 0 unchanged, -1018 refused. The local side (writer 0) and the
    // centre (the centre handle) may make data types, objects and keys; any other writer may only
    // change an existing key on which its flags are writable. The centre's flags on the key stop
    // being pending. With sendFlag set: 120 for a new object, 40 for a change, to the owner.
    int UpdateDataByNet(int writer, int type, int id, const char* name, const char* text, int delay,
                        int sendFlag) override;
    // Changes an existing key and marks it pending for the centre: 1 changed, 0 unchanged, -99990
    // no such key. No message; sendFlag is not used.
    int UpdateDataByLocal(int type, int id, const char* name, const char* text, int delay, int sendFlag) override;
    // When due (or forced): the keys pending for the centre go out in one 603 to the centre
    // handle, and 614 follows when any event is stored.
    void CheckNotify(int force) override;
    // CheckNotify(1).
    void NotifyUser(int user) override;

    // Whose writes count as the centre's; 0x7FFFFFFF until set.
    void SetCenterHandle(int handle) { m_center.store(handle); }
    int GetCenterHandle() const { return m_center.load(); }

private:
    std::atomic<int> m_center{XHandle::kDefault};
};

}  // namespace XBASIC
