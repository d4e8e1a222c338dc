// The talk and the face-picture channels, with what a device sends them: the bytes of their links
// through the NETIP framer (claim answers, talk audio 1432/1433, pictures 2064 with their trailing
// blocks, whole blocks 3016), the device's answer to the start (its body, as the device session
// passes it on: the talk channel takes its audio format from it) and, between them, the link
// coming up, the caller's speech to send under the rate the answer set, and the device session's
// state. The first input byte chooses the channel (bit 0: face pictures), the talk channel's parse
// flag (bit 1) and talk mode (bits 2-3); the rest is a list of steps {kind, 16-bit length, bytes}
// whose kind's low bits say what the bytes are: 0 the link's, 1 the start answer's body (bit 2: the
// device refused), 2 the caller's speech (bit 2: encoded, the bits above it its codec) or, to the
// face channel, a state of the device session (bit 2: logged in), 3 none: the link comes up. The
// channels never open a link: nothing may reach a network.
#include "sdk_runtime.h"

#include "base/HandleCalls.h"
#include "base/WaitMsg.h"
#include "base/XIndex.h"
#include "device/NetDevice.h"
#include "device/QHDevPTL.h"
#include "media/ChnFaceImage.h"
#include "media/ChnTalk.h"

#include <cstdint>
#include <cstdio>

namespace {

enum : int {
    kFeed = 30001,
    kFlush = 30002,
    kLinkUp = 30003,
};

// Takes the link's bytes from messages, so that they enter on the channel's own handler as the
// socket's bytes do; its start opens no link.
template <typename Channel>
class Fed : public Channel {
public:
    using Channel::Channel;

    int OnMsg(XMSG* msg) override
    {
        switch (msg->id) {
        case kFeed:
            this->OnRecvData(msg->pData, msg->param1);
            this->HandFramesOver();
            return 0;
        case kLinkUp:
            this->OnConnect(0);
            return 0;
        case kFlush:
            this->ReplyMsg(msg, 0);
            return 0;
        default:
            return Channel::OnMsg(msg);
        }
    }

protected:
    void Start() override { }
};

XHandle MakeChannel(std::uint8_t choice, XHandle user, XHandle device)
{
    if ((choice & 1) != 0) {
        ULVR_LIB::SFaceImageRequest request;
        request.channel = 0;
        request.imageTypeMask = 3;
        std::snprintf(request.intelType, sizeof request.intelType, "Face");
        return (new Fed<ULVR_LIB::CChnFaceImage>(user, device, request))->GetHandle();
    }
    ULVR_LIB::STalkRequest request;
    request.bitRate = 128;
    request.sampleRate = 8000;
    request.bitsPerSample = 16;
    std::snprintf(request.encodeType, sizeof request.encodeType, "G711_ALAW");
    request.parseFlag = choice >> 1 & 1;
    return (new Fed<ULVR_LIB::CChnTalk>(user, device, request, 0, choice >> 2 & 3))->GetHandle();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = (StartSdkRuntime(), true);
    (void)started;
    if (size < 1)
        return 0;
    auto* user = new XBASIC::CMSGObject();
    // The device only answers the channel's questions about its login session.
    auto* device = new XBASIC::CMSGObject();
    device->StoreIntAttr(ULVR_LIB::DEV_ATTR_SESSION_ID, 0x1234);
    const XHandle channel = MakeChannel(data[0], user->GetHandle(), device->GetHandle());

    for (std::size_t at = 1; at + 3 <= size;) {
        const int kind = data[at] & 3;
        const int value = data[at] >> 2;
        const std::size_t length = data[at + 1] | std::size_t{data[at + 2]} << 8;
        at += 3;
        const std::size_t n = size - at < length ? size - at : length;
        const auto* bytes = reinterpret_cast<const char*>(data + at);
        at += n;
        switch (kind) {
        case 0: {
            auto* copy = new XData(bytes, static_cast<int>(n), 1);
            XBASIC::SendMsg(channel, XMSG::NewMsg(kFeed, static_cast<int>(n), 0, 0, copy->Data(), nullptr, copy));
            break;
        }
        case 1: {
            // The answer as the device session hands it over: result, body length and body, the
            // device's packet attached.
            auto* answer = new ULVR_LIB::CQHDevPTL(1431, bytes, static_cast<int>(n));
            XBASIC::SendMsg(channel,
                            XMSG::NewMsgFrom(device->GetHandle(), ULVR_LIB::CHN_MSG_START_ANSWER,
                                             (value & 1) != 0 ? -70101 : 0, answer->GetBodyLen(), 0, answer->GetBody(),
                                             "", answer));
            break;
        }
        case 2:
            if ((data[0] & 1) == 0) {
                auto* speech = new XData(bytes, static_cast<int>(n), 1);
                const int id = (value & 1) != 0 ? ULVR_LIB::TALK_MSG_ENCODED : ULVR_LIB::TALK_MSG_PCM;
                XBASIC::SendMsg(channel,
                                XMSG::NewMsg(id, static_cast<int>(n), value >> 1, 0, speech->Data(), nullptr, speech));
            } else {
                XBASIC::SendMsg(channel, XMSG::NewMsg(ULVR_LIB::DEV_MSG_STATE, (value & 1) != 0 ? 6 : 2));
            }
            break;
        default:
            XBASIC::SendMsg(channel, XMSG::NewMsg(kLinkUp));
            break;
        }
    }
    if (XMSG* answer = XBASIC::SendMsgAndWait(channel, XMSG::NewMsg(kFlush), 5000))
        answer->Release();
    XBASIC::DestroyObject(channel, 0);
    XBASIC::DestroyObject(device->GetHandle(), 0);
    XBASIC::DestroyObject(user->GetHandle(), 0);
    XBASIC::DrainReleaseQueue();
    return 0;
}
