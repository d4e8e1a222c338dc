/*
 * Turns a layout item's text into a column index and an optional width.
 */
#include "ui/column_layout.h"

#include <QStringList>

int column_layout::column_index(const QString& name)
{
    static const QStringList names{QStringLiteral("display"), QStringLiteral("serial"), QStringLiteral("mac"),
                                   QStringLiteral("summary"), QStringLiteral("status")};
    const int i = names.indexOf(name);
    return i < 0 ? 0 : i;
}

column_layout column_layout::parse(const QString& text)
{
    column_layout entry;
    if (!text.contains(QLatin1Char(':'))) {
        entry.column = column_index(text);
        return entry;
    }
    // "summary:40%" gives column 3, width 40 and percent set. Only the first and last parts count,
    // so "mac:x:120" reads as "mac:120".
    const QStringList parts = text.split(QLatin1Char(':'));
    entry.column = column_index(parts.first());
    QString width = parts.last();
    if (width.endsWith(QLatin1Char('%'))) {
        width.chop(1);
        entry.percent = true;
    }
    entry.width = width.toUInt();
    return entry;
}
