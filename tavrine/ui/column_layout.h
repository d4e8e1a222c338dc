#pragma once
// One item of the device table's column layout, as scripts and the console give it: a column of
// the table by name, and its width in pixels or, with "%", in percent of the usable width
// ("status", "mac:120", "summary:40%"). Plain values: any thread.
#include <QString>
#include <QtGlobal>

struct column_layout {
    int column = 0;
    quint32 width = 0;  // 0 = not given
    bool percent = false;

    // The column's index among the table's five ("display", "serial", "mac", "summary",
    // "status"); any other name is the first.
    static int column_index(const QString& name);
    // Reads one item; a width that is not a number reads as 0 (not given).
    static column_layout parse(const QString& text);
};
