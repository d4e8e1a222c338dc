#include "model/program/file_filters.h"

#include <gtest/gtest.h>

TEST(file_filters, lists_the_chosen_entries_in_fixed_order)
{
    const struct {
        int flags;
        const char* text;
    } cases[] = {
        {0, ""},
        {8, "CSV (*.csv)"},
        {16, "Configuration file (*.cfg)"},
        {2, "Tavrine scripts (*.script *.vezirozo)"},
        {1 | 4, "Lua scripts (*.lua);;All supported scripts (*.script *.vezirozo *.lua)"},
        {2 | 8, "Tavrine scripts (*.script *.vezirozo);;CSV (*.csv)"},
        {31,
         "Lua scripts (*.lua);;All supported scripts (*.script *.vezirozo *.lua);;"
         "Tavrine scripts (*.script *.vezirozo);;CSV (*.csv);;Configuration file (*.cfg)"},
        {32, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_filters(c.flags), c.text) << c.flags;
}

TEST(file_filters, flags_combine_with_bitwise_or)
{
    EXPECT_EQ(file_filter_or(filter_all_scripts, filter_lua_scripts), 5);
    EXPECT_EQ(file_filters(file_filter_or(filter_csv, filter_configuration)),
              "CSV (*.csv);;Configuration file (*.cfg)");
}
