// The receive path of a live media channel: the bytes of its link, in slices, through its NETIP
// framer, the claim answers, the media delivery with and without the frame parser, and the
// reports to the user object. The first input byte chooses the parse flag and the slice size; the
// rest arrives as the link would deliver it. The channel has no device: nothing it starts may
// reach a network.
#include "sdk_runtime.h"

#include "base/HandleCalls.h"
#include "base/WaitMsg.h"
#include "base/XIndex.h"
#include "media/ChnRealStream.h"

#include <cstdint>
#include <cstring>

namespace {

enum : int {
    kFeed = 30001,
    kFlush = 30002,
};

// Takes the link's bytes from messages, so that they enter on the channel's own handler as the
// socket's bytes do.
class FedChannel : public ULVR_LIB::CChnRealStream {
public:
    using CChnRealStream::CChnRealStream;

    int OnMsg(XMSG* msg) override
    {
        if (msg->id == kFeed) {
            OnRecvData(msg->pData, msg->param1);
            return 0;
        }
        if (msg->id == kFlush) {
            ReplyMsg(msg, 0);
            return 0;
        }
        return CChnRealStream::OnMsg(msg);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = (StartSdkRuntime(), true);
    (void)started;
    if (size < 1)
        return 0;
    auto* user = new XBASIC::CMSGObject();
    ULVR_LIB::SRealStreamRequest request;
    request.parseFlag = data[0] & 1;
    auto* channel = new FedChannel(user->GetHandle(), 0, request);
    const XHandle handle = channel->GetHandle();
    const std::size_t slice = static_cast<std::size_t>(data[0] >> 1) * 97 + 1;
    for (std::size_t at = 1; at < size; at += slice) {
        const std::size_t n = size - at < slice ? size - at : slice;
        auto* bytes = new XData(reinterpret_cast<const char*>(data + at), static_cast<int>(n), 1);
        XBASIC::SendMsg(handle, XMSG::NewMsg(kFeed, static_cast<int>(n), 0, 0, bytes->Data(), nullptr, bytes));
    }
    if (XMSG* answer = XBASIC::SendMsgAndWait(handle, XMSG::NewMsg(kFlush), 5000))
        answer->Release();
    XBASIC::DestroyObject(handle, 0);
    XBASIC::DestroyObject(user->GetHandle(), 0);
    XBASIC::DrainReleaseQueue();
    return 0;
}
