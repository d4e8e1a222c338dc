// The side of the shared store that serves many users: peers write existing keys they were made
// writable for, local writes (writer 0) create what they need, and every user that holds flags on
// a changed key gets its own message 603 with what it is owed. Any thread (NetDataShare.h).
#pragma once

#include "app/NetDataShare.h"

namespace XBASIC {

class CNetDataCenter : public CNetDataShare {
public:
    // 1 new key, 2 changed key, 0 unchanged, -1018 refused. Writer 0 is the local side and may make
    // the data type, the object (120 to the owner when sendFlag is set) and the key. Any other
    // writer is a peer: it may only change an existing key on which its flags are writable.
    // With sendFlag set a change posts 40 to the owner. "XParentId" keeps the parent index.
    int UpdateDataByNet(int writer, int type, int id, const char* name, const char* text, int delay,
                        int sendFlag) override;
    // UpdateDataByNet with writer 0.
    int UpdateDataByLocal(int type, int id, const char* name, const char* text, int delay, int sendFlag) override;
    // At most once per notify interval unless forced: each user's pending changes of changed
    // objects go out in one 603 (a user whose 603 cannot be delivered loses its flags); then every
    // target of events not fetched in the last 15 s gets 614 with param1 0 (a target that cannot
    // be reached loses its events).
    void CheckNotify(int force) override;
    // Sends the user its pending changes now (keys it wants notices of), and 614 when it has
    // events.
    void NotifyUser(int user) override;
};

}  // namespace XBASIC
