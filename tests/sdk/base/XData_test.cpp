/*
 * Pins down how a byte buffer takes its content: a last argument of 1 copies the bytes and puts a
 * NUL behind them that Size() leaves out, and 0 adopts the caller's pointer.
 */
#include "base/XData.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(XData, copy_keeps_the_length_and_adds_a_nul)
{
    XData data("hello world", 5, 1);
    ASSERT_NE(data.Data(), nullptr);
    EXPECT_EQ(data.Size(), 5);
    EXPECT_EQ(std::memcmp(data.Data(), "hello", 5), 0);
    EXPECT_EQ(data.Data()[5], '\0');
}

TEST(XData, copy_from_null_allocates_length_plus_one_with_a_trailing_nul)
{
    XData data(nullptr, 5, 1);
    ASSERT_NE(data.Data(), nullptr);
    EXPECT_EQ(data.Size(), 5);
    EXPECT_EQ(data.Data()[5], '\0');
    data.Data()[4] = 'x';  // all six bytes belong to the buffer
}

TEST(XData, adopted_buffer_is_kept_as_is_and_freed_with_the_object)
{
    char* raw = new char[3]{'a', 'b', 'c'};
    auto* data = new XData(raw, 3, 0);
    EXPECT_EQ(data->Data(), raw);
    EXPECT_EQ(data->Size(), 3);
    data->AddRef();
    data->Release();  // the leak checker of the sanitizer build sees a buffer that was not freed
}

TEST(XData, set_data_replaces_the_buffer_and_rejects_a_negative_length)
{
    XData data("abc", 3, 1);
    EXPECT_EQ(data.SetData("xy", 2, 1), 0);
    EXPECT_STREQ(data.Data(), "xy");
    // The failed call still drops "xy", leaving null and size 0; length 0 is no failure and yields
    // a buffer holding just the NUL.
    EXPECT_EQ(data.SetData("xy", -1, 1), -1);
    EXPECT_EQ(data.Data(), nullptr);
    EXPECT_EQ(data.Size(), 0);
    EXPECT_EQ(data.SetData("", 0, 1), 0);
    ASSERT_NE(data.Data(), nullptr);
    EXPECT_EQ(data.Data()[0], '\0');
}
