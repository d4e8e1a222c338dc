// The I/O item as a reference-counted object: the item and the buffer it keeps live until the
// object's last reference goes, however that reference is handed on.
#include "net/IOItem.h"

#include "base/XMSG.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

// Counts its own end: the data object that keeps an item's buffer alive.
class CountedBuffer : public XBASIC::CXObject {
public:
    explicit CountedBuffer(std::atomic<int>& ended) : m_ended(ended) { }
    ~CountedBuffer() override { ++m_ended; }
    std::string bytes = "payload";

private:
    std::atomic<int>& m_ended;
};

ULVAR::SIOItem* ItemKeeping(std::atomic<int>& ended)
{
    auto* buffer = new CountedBuffer(ended);
    auto* item = new ULVAR::SIOItem;
    item->SetData(buffer->bytes.data(), static_cast<int>(buffer->bytes.size()), buffer);
    return item;
}

TEST(IOItemObject, item_and_its_buffer_end_with_the_last_reference)
{
    std::atomic<int> ended{0};
    ULVAR::SIOItem* item = ItemKeeping(ended);
    auto* object = new ULVAR::CIOItemObject(item);
    EXPECT_EQ(object->GetItem(), item);
    object->AddRef();
    object->AddRef();
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(ended.load(), 0) << "one holder is left";
    EXPECT_EQ(item->buffer.len, 7u);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(ended.load(), 1) << "the item was deleted and let its buffer go";
}

TEST(IOItemObject, message_that_carries_it_frees_the_item_when_it_ends)
{
    std::atomic<int> ended{0};
    auto* object = new ULVAR::CIOItemObject(ItemKeeping(ended));
    XMSG* msg = XMSG::NewMsg(ULVAR::IO_TCP_SEND, 0, 0, 0, nullptr, "", object);
    msg->AddRef();
    EXPECT_EQ(ended.load(), 0);
    msg->Release();
    EXPECT_EQ(ended.load(), 1);
}

TEST(IOItemObject, object_without_an_item_ends_cleanly)
{
    auto* object = new ULVAR::CIOItemObject(nullptr);
    object->AddRef();
    EXPECT_EQ(object->GetItem(), nullptr);
    EXPECT_EQ(object->Release(), 0);
}

}  // namespace
