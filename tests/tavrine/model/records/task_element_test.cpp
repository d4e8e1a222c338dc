/*
 * Checks that new task elements get distinct braced idents and that reset clears the working
 * values but leaves the identity alone.
 */
#include "model/records/task_element.h"

#include <gtest/gtest.h>

TEST(task_element, a_new_element_gets_a_fresh_braced_ident_and_reset_keeps_the_second_text)
{
    const task_element a = task_element::with_new_ident();
    const task_element b = task_element::with_new_ident();
    EXPECT_TRUE(a.ident.startsWith('{') && a.ident.endsWith('}')) << a.ident.toStdString();
    EXPECT_NE(a.ident, b.ident);
    EXPECT_TRUE(a.first_flag);

    task_element e = a;
    e.text = QStringLiteral("t");
    e.pair = {QStringLiteral("1"), QStringLiteral("2")};
    e.second_text = QStringLiteral("kept");
    // The flag starts out true, so finding it still false after reset proves that reset leaves it
    // as it is instead of restoring the initial value. The ident is not renewed either.
    e.first_flag = false;
    e.flags[2] = true;
    e.count = 7;
    e.reset();
    EXPECT_TRUE(e.text.isEmpty());
    EXPECT_TRUE(e.pair.first.isEmpty() && e.pair.second.isEmpty());
    EXPECT_FALSE(e.flags[2]);
    EXPECT_EQ(e.count, 0);
    EXPECT_EQ(e.second_text, QStringLiteral("kept"));
    EXPECT_FALSE(e.first_flag);
    EXPECT_EQ(e.ident, a.ident);
}
