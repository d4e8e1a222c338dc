// The identity of a command of the command language (owner plug-in and number) and the text
// reference of an action (owner and name). Plain values: any thread.
#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace scripting {

struct cmd_id {
    using value_type = std::uint64_t;

    cmd_id() = default;
    cmd_id(value_type value);  // NOLINT: a bare number names a built-in command
    cmd_id(QString owner, value_type value);

    // The id of a built-in command; the int is sign-extended as the enumeration's values are.
    static cmd_id make(int command);
    static value_type value_of(int command);

    // The value for a built-in command, 0 for a plug-in's command.
    value_type core_command() const;
    bool is_builtin() const;

    bool operator==(const cmd_id& other) const;
    bool operator!=(const cmd_id& other) const { return !(*this == other); }
    // Empty owners first; values are compared only between ids of the same owner.
    bool operator<(const cmd_id& other) const;

    QString owner;
    value_type value = 0;
};

struct action_ref {
    action_ref() = default;
    explicit action_ref(QString name);
    action_ref(QString owner, QString name);

    bool is_valid() const;

    QString owner;
    QString name;
};

// The separator of an action reference's text form.
const QString& action_separator();

}  // namespace scripting

// owner + "/" + name; the owner is always written, so a built-in reference starts with "/".
QString join_ident(const scripting::action_ref& ref);
// The reference a text stands for: a text without "/" is a built-in name; otherwise the first
// two non-empty pieces are owner and name, and fewer than two give an empty reference.
scripting::action_ref split_ident(const QString& text);

Q_DECLARE_METATYPE(scripting::cmd_id)
