// Variables, aliases and the resolution of references such as ${name}.
#include "scripting/cmd_processor.h"

#include <QMutexLocker>

#include <utility>

QMap<QString, QString> cmd_processor::aliases() const
{
    QMutexLocker lock(&data_mutex_);
    // A copy taken under the lock, so the caller can go through it while other threads change the
    // aliases.
    return aliases_;
}

QMap<QString, cmd_processor::variable> cmd_processor::variables() const
{
    QMutexLocker lock(&data_mutex_);
    return variables_;
}

bool cmd_processor::remove_alias(const QString& name)
{
    QMutexLocker lock(&data_mutex_);
    return aliases_.remove(name) > 0;
}

bool cmd_processor::delete_variable(const QString& name)
{
    QMutexLocker lock(&data_mutex_);
    // The history goes too; setting the name again starts with a new creation time.
    return variables_.remove(name) > 0;
}

void cmd_processor::set_variable(const QString& name, const QString& value)
{
    const QDateTime now = QDateTime::currentDateTime();
    QMutexLocker lock(&data_mutex_);
    auto it = variables_.find(name);
    if (it == variables_.end()) {
        variables_.insert(name, variable{value, {}, now, now});
        return;
    }
    it->changed = now;
    // Setting "1", "2" and "2" again leaves the value "2" and the history "1": a repeated value
    // only renews the changed time.
    if (it->value != value) {
        it->history.append(it->value);
        it->value = value;
    }
}

void cmd_processor::define_alias(const QString& name, const QString& expansion)
{
    QMutexLocker lock(&data_mutex_);
    aliases_.insert(name, expansion);
}

cmd_processor::compiled_handler cmd_processor::compile(const var_handler& handler)
{
    // The Unicode option lets \w match letters beyond ASCII in names. An empty separator is
    // compiled as well but not used, since resolve() tests the text first.
    return {handler, QRegularExpression(handler.pattern, QRegularExpression::UseUnicodePropertiesOption),
            QRegularExpression(handler.separator, QRegularExpression::UseUnicodePropertiesOption)};
}

QString cmd_processor::resolve(const QString& text, const QList<compiled_handler>& handlers, int depth,
                               resolution& state)
{
    // Depths 0 to 15 are resolved and 16 is refused. A variable a holding "${a}" gets there, and
    // the limit then leaves "${a}" in the text.
    if (depth > max_variable_depth) {
        state.reports.append(tr("Variable resolution depth (%1) reached for %2").arg(max_variable_depth).arg(text));
        state.limit_hit = true;
        return text;
    }
    QString working = text;
    int count = 0;
    for (const compiled_handler& entry : handlers) {
        while (!state.limit_hit) {
            // Each search starts again from the beginning of the changed text, so names can be
            // composed: with n set to 1, "${a${n}}" first becomes "${a1}", which is then looked
            // up.
            const QRegularExpressionMatch match = entry.pattern.match(working);
            if (!match.hasMatch()) {
                break;
            }
            // Besides the count per text, one command may look up at most as many references
            // as the per-text count allows at every depth, so references that each expand to
            // many more cannot multiply into a hang.
            if (count == max_variables_per_text || state.lookups >= max_lookups_per_command) {
                state.reports.append(
                    tr("Max amount of variables per line (%1) reached for %2").arg(max_variables_per_text).arg(text));
                state.limit_hit = true;
                break;
            }
            ++state.lookups;
            QString value;
            if (entry.handler.callback) {
                const QString reference = match.captured(1);
                const QStringList words = entry.handler.separator.isEmpty()
                    ? QStringList{reference}
                    : reference.split(entry.separator, Qt::KeepEmptyParts);
                const var_handler_resp answer = entry.handler.callback(words);
                if (!answer.found) {
                    state.reports.append(tr("Variable not found: %1").arg(reference));
                }
                // An unknown reference is reported and replaced by nothing. A found value is
                // resolved completely before it is inserted.
                value = resolve(answer.found ? answer.value : QString(), handlers, depth + 1, state);
            }
            // Leaves before the replacement, so a reference whose value could not be resolved
            // within the limits stays visible as written; replacements already made in this text
            // remain.
            if (state.limit_hit) {
                break;
            }
            working.replace(match.capturedStart(0), match.capturedLength(0), value);
            ++count;
        }
    }
    return working;
}
