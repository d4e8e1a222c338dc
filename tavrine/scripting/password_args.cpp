#include "scripting/password_args.h"

#include "scripting/cmd_processor.h"
#include "scripting/cmddb.h"
#include "scripting/commands.h"

#include <QRegularExpression>
#include <QSet>
#include <QUuid>

namespace scripting {

namespace {

void collect(const QString& line, const QMap<QString, QString>& aliases, int depth, QSet<QString>& out);

// The password arguments of the records, conditionals and substitutions included, and of the
// commands that an alias being defined stands for.
void collect(const QList<cmd_processor::command_record>& records, const QMap<QString, QString>& aliases, int depth,
             QSet<QString>& out)
{
    for (const cmd_processor::command_record& r : records) {
        for (const QList<cmd_processor::command_record>& block : r.blocks)
            collect(block, aliases, depth, out);
        if (r.kind == cmd_processor::record_kind::definition &&
            r.command == cmd_id::make(scripting::alias_definition) && !r.params.isEmpty()) {
            collect(r.params.first(), aliases, depth + 1, out);
            continue;
        }
        if (r.kind != cmd_processor::record_kind::command)
            continue;
        cmddb::command entry;
        {
            cmddb::read_access access;
            entry = access.commands().value(r.command);
        }
        if (entry.params.isEmpty())
            continue;
        for (int i = 0; i < r.args.size(); ++i) {
            // Arguments past the described ones are of the last kind when the command takes any
            // number of them.
            if (i >= entry.params.size() && entry.max_args >= 0)
                break;
            const cmddb::param& p = entry.params.at(std::min(i, static_cast<int>(entry.params.size()) - 1));
            if (p.kind == cmddb::password && !r.args.at(i).isEmpty())
                out.insert(r.args.at(i));
        }
    }
}

void collect(const QString& line, const QMap<QString, QString>& aliases, int depth, QSet<QString>& out)
{
    if (depth > cmd_processor::max_alias_depth)
        return;
    QList<cmd_processor::command_record> records;
    for (const cmd_processor::queued_line& piece : cmd_processor::split_line({QUuid(), line})) {
        cmd_processor::parse_result parsed = cmd_processor::parse(piece, aliases, 0);
        if (parsed.record)
            records.append(std::move(*parsed.record));
    }
    collect(records, aliases, depth, out);
}

}  // namespace

const QString& password_mask()
{
    static const QString mask = QStringLiteral("******");
    return mask;
}

QString mask_password_args(const QString& line, const QMap<QString, QString>& aliases)
{
    QSet<QString> secrets;
    collect(line, aliases, 0, secrets);
    QString shown = line;
    for (const QString& secret : secrets) {
        // The password as a word of its own, quoted or not, never inside another word.
        const QRegularExpression word(
            QStringLiteral("(?<![^\\s\"'(=])%1(?![^\\s\"');])").arg(QRegularExpression::escape(secret)));
        shown.replace(word, password_mask());
    }
    return shown;
}

}  // namespace scripting
