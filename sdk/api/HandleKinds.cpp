#include "api/HandleKinds.h"

#include "base/HandleCalls.h"
#include "device/DASServer.h"
#include "device/DevUpgradeCloud.h"
#include "device/NetDevice.h"
#include "media/ChnRecordStream.h"
#include "media/ChnTalk.h"
#include "media/ChnTransCom.h"
#include "media/SubChannel.h"

namespace ULVR_LIB {

namespace {

template <typename T>
bool Is(const XBASIC::CMSGObject* object)
{
    return dynamic_cast<const T*>(object) != nullptr;
}

// Every kind with its test, the first that passes naming the kind: a talk channel is a live
// stream's sub-channel too, so it comes first.
const struct {
    unsigned kind;
    bool (*is)(const XBASIC::CMSGObject*);
} kKinds[] = {
    {KIND_DEVICE, IsNetDevice},          {KIND_TALK, Is<CChnTalk>},          {KIND_LIVE, Is<CSubChannel>},
    {KIND_RECORD, Is<CChnRecordStream>}, {KIND_TRANS_COM, Is<CChnTransCom>}, {KIND_CLOUD_UPGRADE, Is<CDevUpgradeCloud>},
    {KIND_SERVER, Is<CDASServer>},
};

// The kind of an object, 0 for the library's own objects that no export hands out (wait objects,
// converters, media data objects, playback connections, the SDK's message object) and for those
// no export takes back (file upgrades and transfers, reset-password connections).
unsigned KindOf(const XBASIC::CMSGObject* object)
{
    for (const auto& kind : kKinds)
        if (kind.is(object))
            return kind.kind;
    return 0;
}

XBASIC::ObjectTest OfKinds(unsigned kinds)
{
    return [kinds](const XBASIC::CMSGObject* object) { return (KindOf(object) & kinds) != 0; };
}

}  // namespace

bool IsOfKind(XHandle handle, unsigned kinds)
{
    return XBASIC::IsObjOfKind(handle, OfKinds(kinds));
}

XHandle OfKind(XHandle handle, unsigned kinds)
{
    return IsOfKind(handle, kinds) ? handle : XHandle(0);
}

int PostToKind(XHandle handle, unsigned kinds, XMSG* msg)
{
    return XBASIC::SendMsgToKind(handle, OfKinds(kinds), msg);
}

}  // namespace ULVR_LIB
