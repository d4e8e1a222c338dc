/*
 * Compares and orders command ids by owner and number, and turns action references into text and
 * back. An empty owner is what marks a built-in command, so it decides what core_command() returns
 * and puts those ids first in sorted order.
 */
#include "scripting/cmd_id.h"

#include <QStringList>

#include <utility>

namespace scripting {

cmd_id::cmd_id(value_type value) : value(value) { }

cmd_id::cmd_id(QString owner, value_type value) : owner(std::move(owner)), value(value) { }

cmd_id cmd_id::make(int command)
{
    return cmd_id(value_of(command));
}

cmd_id::value_type cmd_id::value_of(int command)
{
    // Widened as a signed number first, so -1 becomes the 64-bit value with every bit set, not
    // 4294967295.
    return static_cast<value_type>(static_cast<std::int64_t>(command));
}

cmd_id::value_type cmd_id::core_command() const
{
    return owner.isEmpty() ? value : 0;
}

bool cmd_id::is_builtin() const
{
    return owner.isEmpty();
}

bool cmd_id::operator==(const cmd_id& other) const
{
    return value == other.value && owner == other.owner;
}

bool cmd_id::operator<(const cmd_id& other) const
{
    if (owner == other.owner) {
        return value < other.value;
    }
    return owner < other.owner;
}

action_ref::action_ref(QString name) : name(std::move(name)) { }

action_ref::action_ref(QString owner, QString name) : owner(std::move(owner)), name(std::move(name)) { }

bool action_ref::is_valid() const
{
    return !name.isEmpty();
}

const QString& action_separator()
{
    static const QString separator = QStringLiteral("/");
    return separator;
}

}  // namespace scripting

QString join_ident(const scripting::action_ref& ref)
{
    return ref.owner + scripting::action_separator() + ref.name;
}

scripting::action_ref split_ident(const QString& text)
{
    const QString& separator = scripting::action_separator();
    if (!text.contains(separator, Qt::CaseSensitive)) {
        return scripting::action_ref(text);
    }
    // Empty pieces are skipped and those past the second are ignored: "a//b/c" gives owner a and
    // name b.
    const QStringList pieces = text.split(separator, Qt::SkipEmptyParts, Qt::CaseSensitive);
    if (pieces.size() < 2) {
        return {};
    }
    return scripting::action_ref(pieces.at(0), pieces.at(1));
}
