/*
 * Checks the file dialog filter string built from a set of bit flags. Entries are joined with two
 * semicolons in a fixed order, whatever order the flags are combined in.
 */
#include "model/program/file_filters.h"

#include <gtest/gtest.h>

TEST(file_filters, lists_the_chosen_entries_in_fixed_order)
{
    // Bit 4 puts the combined scripts entry first, 31 sets all five bits, and 32 matches no entry,
    // so it gives an empty string.
    const struct {
        int flags;
        const char* text;
    } cases[] = {
        {0, ""},
        {8, "CSV (*.csv)"},
        {16, "Configuration file (*.cfg)"},
        {1, "Tavrine scripts (*.script *.vezirozo)"},
        {2, "Lua scripts (*.lua)"},
        {4 | 1 | 2,
         "All supported scripts (*.script *.vezirozo *.lua);;Tavrine scripts (*.script *.vezirozo);;"
         "Lua scripts (*.lua)"},
        {1 | 8, "Tavrine scripts (*.script *.vezirozo);;CSV (*.csv)"},
        {31,
         "All supported scripts (*.script *.vezirozo *.lua);;Tavrine scripts (*.script *.vezirozo);;"
         "Lua scripts (*.lua);;CSV (*.csv);;Configuration file (*.cfg)"},
        {32, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_filters(c.flags), c.text) << c.flags;
}

TEST(file_filters, flags_combine_with_bitwise_or)
{
    // Here 4 | 2 makes 6.
    EXPECT_EQ(file_filter_or(filter_all_scripts, filter_lua_scripts), 6);
    EXPECT_EQ(file_filters(file_filter_or(filter_csv, filter_configuration)),
              "CSV (*.csv);;Configuration file (*.cfg)");
}
