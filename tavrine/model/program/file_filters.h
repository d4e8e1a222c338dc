// Filter texts for Qt file dialogs ("name (patterns)" entries joined by ";;"), chosen by
// flags that combine with bitwise or.
#pragma once

#include <QString>

enum file_filter : int {
    filter_tavrine_scripts = 1,  // "*.script *.vezirozo"
    filter_lua_scripts = 2,  // "*.lua"
    filter_all_scripts = 4,  // "*.script *.vezirozo *.lua"
    filter_csv = 8,  // "*.csv"
    filter_configuration = 16,  // "*.cfg"
};

// Entries in the fixed order all scripts, tool scripts, Lua, CSV, configuration (the flags
// 4, 1, 2, 8, 16), so that a script dialog offers every script kind first; names translated
// in the context "file_filters". No flag set gives the empty text.
QString file_filters(int flags);
int file_filter_or(int a, int b);
