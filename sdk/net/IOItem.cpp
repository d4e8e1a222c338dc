/*
 * Keeps a send or receive buffer alive by holding one reference to the object that owns its bytes;
 * both setters drop the earlier buffer first, and the destructor drops the last one.
 */
#include "net/IOItem.h"

#include "base/TickClock.h"
#include "base/XData.h"

namespace ULVAR {

SIOItem::SIOItem() : createTime(OS::GetTickMs()) { }

SIOItem::~SIOItem()
{
    ReleaseBuffer();
}

void SIOItem::SetData(const char* data, int length, XBASIC::IReferable* object)
{
    ReleaseBuffer();
    if (object != nullptr)
        object->AddRef();
    dataObject = object;
    bytesDone = 0;
    // A negative length counts as 0, not as a huge unsigned size.
    buffer = SIOBuffer{static_cast<std::uint32_t>(length > 0 ? length : 0), const_cast<char*>(data)};
}

void SIOItem::SetRecvBuffer(int length)
{
    ReleaseBuffer();
    auto* space = new XData(nullptr, length > 0 ? length : 0, 1);
    space->AddRef();
    dataObject = space;
    buffer = SIOBuffer{static_cast<std::uint32_t>(space->Size()), space->Data()};
}

void SIOItem::ReleaseBuffer()
{
    if (dataObject == nullptr)
        return;
    dataObject->Release();
    dataObject = nullptr;
    buffer = SIOBuffer{0, nullptr};
}

}  // namespace ULVAR
