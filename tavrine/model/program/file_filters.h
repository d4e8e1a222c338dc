// Filter texts for Qt file dialogs ("name (patterns)" entries joined by ";;"), chosen by
// flags that combine with bitwise or.
#pragma once

#include <QString>

enum file_filter : int {
    filter_all_scripts = 1,  // "*.script *.vezirozo *.lua"
    filter_tavrine_scripts = 2,  // "*.script *.vezirozo"
    filter_lua_scripts = 4,  // "*.lua"
    filter_csv = 8,  // "*.csv"
    filter_configuration = 16,  // "*.cfg"
};

// Entries in the fixed order Lua, all scripts, tool scripts, CSV, configuration; names
// translated in the context "file_filters". No flag set gives the empty text.
QString file_filters(int flags);
int file_filter_or(int a, int b);
