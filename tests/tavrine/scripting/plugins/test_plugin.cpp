// A plug-in for the loader's tests, built several times with different definitions:
// TEST_PLUGIN_IDENT (identifier), TEST_PLUGIN_VERSION (interface version), and
// TEST_PLUGIN_SHADOW (its commands claim the built-in group "devices" and the other plug-in's
// word "greet"). It uses only the
// interface's header, as a plug-in built outside the tool would.
#include "scripting/plugin_interface.h"

#include <QObject>

namespace {

scripting::cmd_id id_of(scripting::cmd_id::value_type value)
{
    scripting::cmd_id id;
    id.value = value;
    return id;
}

scripting::cmddb::command_def def(const char* word, scripting::cmd_id::value_type value, int min_args,
                                  QList<scripting::cmddb::command_def> subcommands = {})
{
    scripting::cmddb::command_def d;
    d.id = id_of(value);
    d.command.min_args = min_args;
    d.command.max_args = min_args;
    d.command.name = QStringLiteral("plugin_") + QString::fromLatin1(word);
    d.word = QString::fromLatin1(word);
    d.subcommands = subcommands;
    return d;
}

scripting::cmddb::help_entry help(const char* name)
{
    scripting::cmddb::help_entry entry;
    entry.owner = QStringLiteral(TEST_PLUGIN_IDENT);
    entry.name = QString::fromLatin1(name);
    return entry;
}

}  // namespace

class test_plugin : public QObject, public plugins::plugin_interface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TAVRINE_PLUGIN_INTERFACE_ID)
    Q_INTERFACES(plugins::plugin_interface)

public:
    unsigned version() const override { return TEST_PLUGIN_VERSION; }
    bool initialize(plugins::sapi_interface*) override { return true; }
    void set_language(const QString& locale) override { locale_ = locale; }
    QString identifier() const override { return QStringLiteral(TEST_PLUGIN_IDENT); }

    QList<scripting::cmddb::command_def> commands() const override
    {
#ifdef TEST_PLUGIN_SHADOW
        return {def("devices", 0, 0, {def("extra", 1, 0)}), def("shadow_cmd", 3, 1), def("greet", 9, 0)};
#else
        return {def("greet", 7, 1), def("tools", 0, 0, {def("one", 1, 0), def("two", 2, 2)})};
#endif
    }

    QList<scripting::cmddb::help_entry> help_entries() const override
    {
        return {help("hello"), help("bye")};
    }

    QString help_text(const scripting::cmddb::help_entry& entry) const override
    {
        return entry.name + QStringLiteral(" in ") + locale_;
    }

    bool run_action(const scripting::action_ref& action) override
    {
        return action.name == QLatin1String("hello");
    }

    // Succeeds for its own commands when every named parameter has a value.
    bool execute(const scripting::cmd_id& command, const QStringList&, const QMap<QString, QString>& params) override
    {
        for (const QString& value : params) {
            if (value.isEmpty()) {
                return false;
            }
        }
        return command.owner == identifier() && command.value != 0;
    }

private:
    QString locale_;
};

#include "test_plugin.moc"
