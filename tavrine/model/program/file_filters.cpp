/*
 * Builds a file dialog's filter text by testing the given flags against a fixed table, whose order
 * decides the order of the entries.
 */
#include "model/program/file_filters.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

// Each flag must be a bit of its own, or one request would bring in another's entry.
struct filter_entry {
    int flag;
    const char* name;
    const char* patterns;
};

// Entries appear in this order, not in the order of the flag values.
const filter_entry filter_table[] = {
    {filter_all_scripts, QT_TRANSLATE_NOOP("file_filters", "All supported scripts"), "*.script *.vezirozo *.lua"},
    {filter_tavrine_scripts, QT_TRANSLATE_NOOP("file_filters", "Tavrine scripts"), "*.script *.vezirozo"},
    {filter_lua_scripts, QT_TRANSLATE_NOOP("file_filters", "Lua scripts"), "*.lua"},
    {filter_csv, QT_TRANSLATE_NOOP("file_filters", "CSV"), "*.csv"},
    {filter_configuration, QT_TRANSLATE_NOOP("file_filters", "Configuration file"), "*.cfg"},
};

}  // namespace

QString file_filters(int flags)
{
    QStringList entries;
    // Flags 3 give the Tavrine entry, then ";;", then the Lua one; bits that no entry has are
    // ignored.
    for (const filter_entry& entry : filter_table)
        if (flags & entry.flag)
            entries.append(QStringLiteral("%1 (%2)").arg(QCoreApplication::translate("file_filters", entry.name),
                                                         QLatin1String(entry.patterns)));
    return entries.join(QStringLiteral(";;"));
}

int file_filter_or(int a, int b)
{
    return a | b;
}
