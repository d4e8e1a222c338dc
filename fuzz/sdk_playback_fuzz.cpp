// The receive path of the playback connection: its link's bytes through its NETIP framer (claim
// answers, the device's own claim, data 1422/1426 routed by header byte 12 with the last-block
// flag in byte 13), the device's end marks (1423) and state reports between them, and the
// sessions that take the routed data (parsed or raw, playback or download) to a user object.
// The first input byte chooses the connect mode, the sessions' parse flag and whether channel 1
// downloads; the rest is a list of steps {kind, length, bytes}. The connection's link is never
// started: nothing may reach a network.
#include "sdk_runtime.h"

#include "base/HandleCalls.h"
#include "base/WaitMsg.h"
#include "base/XIndex.h"
#include "device/NetDevice.h"
#include "media/ChnRecord.h"
#include "media/ChnRecordStream.h"

#include <cstdint>
#include <cstdio>

namespace {

enum : int {
    kFeed = 30001,
    kFlush = 30002,
    kLinkUp = 30003,
};

constexpr int kSessions = 3;

// Takes the link's bytes from messages, so that they enter on the connection's own handler as the
// socket's bytes do; its start opens no link and goes straight to connecting.
class FedRecord : public ULVR_LIB::CChnRecord {
public:
    using CChnRecord::CChnRecord;

    int OnMsg(XMSG* msg) override
    {
        switch (msg->id) {
        case kFeed:
            OnRecvData(msg->pData, msg->param1);
            return 0;
        case kLinkUp:
            OnConnect(0);
            return 0;
        case kFlush:
            ReplyMsg(msg, 0);
            return 0;
        default:
            return CChnRecord::OnMsg(msg);
        }
    }

protected:
    void Start() override { SetState(ULVR_LIB::REC_CONNECTING); }
};

// Waits until the object has handled everything queued before this call.
void Flush(XHandle handle, int msgId, int param1)
{
    if (XMSG* answer = XBASIC::SendMsgAndWait(handle, XMSG::NewMsg(msgId, param1), 5000))
        answer->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = (StartSdkRuntime(), true);
    (void)started;
    if (size < 1)
        return 0;
    const int mode = data[0] & 1;
    const int parseFlag = data[0] >> 1 & 1;
    const bool download = (data[0] >> 2 & 1) != 0;

    auto* user = new XBASIC::CMSGObject();
    // The device only answers the connection's questions about its login session.
    auto* device = new XBASIC::CMSGObject();
    device->StoreIntAttr(ULVR_LIB::DEV_ATTR_SESSION_ID, 0x1234);
    auto* connection = new FedRecord(device->GetHandle(), mode, nullptr);
    const XHandle link = connection->GetHandle();

    XHandle sessions[kSessions];
    for (int channel = 0; channel < kSessions; ++channel) {
        ULVR_LIB::SRecordStreamParam record{};
        record.channel = channel;
        record.parseFlag = parseFlag;
        std::snprintf(record.startTime, sizeof record.startTime, "2024-01-05 10:00:00");
        std::snprintf(record.endTime, sizeof record.endTime, "2024-01-05 10:00:30");
        auto* session = new ULVR_LIB::CChnRecordStream(user->GetHandle(), device->GetHandle(), record);
        sessions[channel] = session->GetHandle();
        // The device's answer to the open message: the session registers with the connection.
        const int open =
            download && channel == 1 ? ULVR_LIB::DEV_MSG_OPEN_DOWNLOAD_BY_NAME : ULVR_LIB::DEV_MSG_OPEN_PLAY_BY_TIME;
        XBASIC::SendMsg(sessions[channel],
                        XMSG::NewMsgFrom(user->GetHandle(), open, 0, link.Value(), 10000, nullptr, nullptr));
    }

    for (std::size_t at = 1; at + 2 <= size;) {
        const int kind = data[at] & 3;
        const int value = data[at] >> 2;
        const std::size_t length = data[at + 1];
        at += 2;
        switch (kind) {
        case 0: {
            const std::size_t n = size - at < length ? size - at : length;
            auto* bytes = new XData(reinterpret_cast<const char*>(data + at), static_cast<int>(n), 1);
            XBASIC::SendMsg(link, XMSG::NewMsg(kFeed, static_cast<int>(n), 0, 0, bytes->Data(), nullptr, bytes));
            at += n;
            break;
        }
        case 1:
            XBASIC::SendMsg(link, XMSG::NewMsg(ULVR_LIB::DEV_MSG_PLAYBACK_END, value % (kSessions + 1)));
            break;
        case 2:
            XBASIC::SendMsg(link, XMSG::NewMsg(ULVR_LIB::DEV_MSG_STATE, (value & 1) != 0 ? 6 : 2));
            break;
        default:
            XBASIC::SendMsg(link, XMSG::NewMsg(kLinkUp));
            break;
        }
    }
    Flush(link, kFlush, 0);
    // A continue while playing is answered at once: the session has handled what came before it.
    for (const XHandle session : sessions)
        Flush(session, ULVR_LIB::REC_MSG_PAUSE, 0);

    for (const XHandle session : sessions)
        XBASIC::DestroyObject(session, 0);
    XBASIC::DestroyObject(link, 0);
    XBASIC::DestroyObject(device->GetHandle(), 0);
    XBASIC::DestroyObject(user->GetHandle(), 0);
    XBASIC::DrainReleaseQueue();
    return 0;
}
