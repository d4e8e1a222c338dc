/*
 * Checks that a list built from arguments ends at the first null, while Init takes a counted array
 * and turns a null entry into an empty text.
 */
#include "base/XString.h"

#include <gtest/gtest.h>

TEST(XString, takes_the_texts_up_to_the_first_null)
{
    XString texts("TransCom", "", nullptr, "never taken");
    ASSERT_EQ(texts.Count(), 2);
    EXPECT_STREQ(texts.Get(0), "TransCom");
    EXPECT_STREQ(texts.Get(1), "");
    EXPECT_EQ(texts.Get(2), nullptr);
    EXPECT_EQ(texts.Get(-1), nullptr);
    XString eight("1", "2", "3", "4", "5", "6", "7", "8");
    EXPECT_EQ(eight.Count(), 8);
    EXPECT_STREQ(eight.Get(7), "8");
}

TEST(XString, init_copies_and_makes_null_texts_empty)
{
    char source[] = "abc";
    const char* const strings[] = {source, nullptr};
    XString texts;
    EXPECT_EQ(texts.Count(), 0);
    EXPECT_EQ(texts.Init(2, strings), 2);
    // Changing the source after Init shows that the list holds copies.
    source[0] = 'z';
    EXPECT_STREQ(texts.Get(0), "abc");
    EXPECT_STREQ(texts.Get(1), "");
}
