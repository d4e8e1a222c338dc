/*
 * Hands script paths one by one to a caller's function, and turns a list of start-up entries into
 * one settings text and back. The two halves share no data: loaded entries are only returned, and
 * run() sees just the paths given to add(), without their flags. format_entries() and
 * parse_entries() have to agree on the quoting done in quoted_path().
 */
#include "scripting/autorun.h"

#include "model/program/settings_store.h"

#include <utility>

namespace scripting {

namespace {

const QString& group_name()
{
    static const QString name = QStringLiteral("Autorun");
    return name;
}

const QString& list_key()
{
    static const QString key = QStringLiteral("list");
    return key;
}

const QChar quote = QLatin1Char('"');
const QChar separator = QLatin1Char(';');

// Reads a decimal unsigned number: "1" and "2" give true; "0", an empty part or "yes" give false.
bool flag(const QString& part)
{
    bool ok = false;
    const uint value = part.toUInt(&ok, 10);
    return ok && value != 0;
}

QString quoted_path(const QString& path)
{
    // The parser looks for a quote only at the start of a part, so a"b stays as it is, while a;b"c
    // becomes "a;b""c".
    if (!path.contains(separator) && !path.startsWith(quote)) {
        return path;
    }
    QString doubled = path;
    doubled.replace(quote, QStringLiteral("\"\""));
    return quote + doubled + quote;
}

}  // namespace

autorun::autorun(runner run) : runner_(std::move(run)) { }

autorun::~autorun() = default;

void autorun::add(const QStringList& paths)
{
    paths_.append(paths);
}

// The list is kept afterwards, so a second call starts again at the first path; an empty list
// gives true.
bool autorun::run()
{
    for (const QString& path : paths_) {
        if (!runner_(QString(path))) {
            return false;
        }
    }
    return true;
}

QList<autorun::entry> autorun::load_entries(settings_store& settings)
{
    settings.beginGroup(group_name());
    const QString text = settings.value(list_key()).toString();
    settings.endGroup();
    return parse_entries(text);
}

void autorun::save_entries(settings_store& settings, const QList<entry>& entries)
{
    settings.beginGroup(group_name());
    settings.setValue(list_key(), format_entries(entries));
    settings.endGroup();
}

QString autorun::format_entries(const QList<entry>& entries)
{
    QStringList pieces;
    for (const entry& e : entries) {
        pieces << quoted_path(e.path) + separator + (e.enabled ? QLatin1Char('1') : QLatin1Char('0')) + separator +
                (e.lua ? QLatin1Char('1') : QLatin1Char('0'));
    }
    return pieces.join(QStringLiteral(";;"));
}

// Splits as "split at ;; then at ;" does (pairs taken left to right), except that a part that
// starts with a double quote runs to its closing quote whatever it holds.
QList<autorun::entry> autorun::parse_entries(const QString& text)
{
    // One piece with one empty part exists from the start, so last().last() is valid before the
    // first character; an empty text ends as that single part and gives no entry.
    QList<QStringList> pieces{QStringList{QString()}};
    bool part_start = true;
    for (int i = 0; i < text.size();) {
        const QChar c = text.at(i);
        if (part_start && c == quote) {
            part_start = false;
            QString& part = pieces.last().last();
            for (++i; i < text.size(); ++i) {
                if (text.at(i) == quote) {
                    if (i + 1 < text.size() && text.at(i + 1) == quote) {
                        part += quote;
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                part += text.at(i);
            }
            continue;
        }
        if (c == separator) {
            // The pair is tested before the single separator: in a;1;0;;b;0;1 it opens the second
            // entry instead of adding an empty part to the first.
            if (i + 1 < text.size() && text.at(i + 1) == separator) {
                pieces.append(QStringList{QString()});
                i += 2;
            } else {
                pieces.last().append(QString());
                ++i;
            }
            part_start = true;
            continue;
        }
        pieces.last().last() += c;
        part_start = false;
        ++i;
    }

    QList<entry> entries;
    for (const QStringList& parts : pieces) {
        if (parts.size() >= 3) {
            entries.append({parts.at(0), flag(parts.at(1)), flag(parts.at(2))});
        }
    }
    return entries;
}

}  // namespace scripting
