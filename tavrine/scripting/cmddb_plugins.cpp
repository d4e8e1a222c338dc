// The plug-in side of the command tables and the help catalogue. What a plug-in's registration
// added is remembered per plug-in, so that removing it takes out exactly that: a word it could
// not claim (a built-in group, another plug-in's command) is never touched, and the help
// entries it delivered go with it.
#include "scripting/cmddb.h"

#include "scripting/commands.h"
#include "scripting/plugin_interface.h"

#include <QSet>

namespace scripting {

namespace {

struct registration {
    QStringList top_words;  // top-level words whose nodes the plug-in inserted
    QList<cmd_id> ids;  // flat-table entries it inserted
};

// Both guarded by the tables' lock (read_access / write_access).
cmddb::help_catalogue& catalogue()
{
    static cmddb::help_catalogue table;
    return table;
}

QMap<QString, registration>& registrations()
{
    static QMap<QString, registration> table;
    return table;
}

// Which plug-in delivered each plug-in help entry, by key.
QMap<QString, QString>& help_deliverers()
{
    static QMap<QString, QString> table;
    return table;
}

const int builtin_help[] = {caps, clear, clear_devices, scan_devices, version};

cmd_id id_for(const QString& owner, const cmddb::command_def& def)
{
    return def.id.value != 0 ? cmd_id(owner, def.id.value) : cmd_id();
}

// Inserts the definition under its word unless the level holds the word already; returns
// whether it did. A group (value 0) has the no-command id and no flat-table entry.
bool register_command(const QString& owner, const cmddb::command_def& def, cmddb::tree_level& level,
                      cmddb::flat_table& flat, registration& added)
{
    if (level.contains(def.word)) {
        return false;
    }
    const cmd_id id = id_for(owner, def);
    cmddb::node& node = level[def.word];
    node.id = id;
    if (id.value != 0) {
        flat.insert(id, def.command);
        added.ids.append(id);
    }
    for (const cmddb::command_def& sub : def.subcommands) {
        register_command(owner, sub, node.children, flat, added);
    }
    return true;
}

}  // namespace

void cmddb::reset_plugin_tables(write_access& access)
{
    catalogue().clear();
    registrations().clear();
    help_deliverers().clear();
    for (int command : builtin_help) {
        // The lock is not taken again here: a reader's lock inside the writer's would wait.
        help_entry entry;
        entry.name = access.commands().value(cmd_id::make(command)).name;
        catalogue().insert(entry.name, entry);
    }
}

cmddb::help_catalogue cmddb::help_texts()
{
    read_access access;
    return catalogue();
}

action_ref cmddb::builtin_help_ref(int command)
{
    return action_ref(name_of(cmd_id::make(command)));
}

void cmddb::set_help_text(int command, const QString& text)
{
    const action_ref ref = builtin_help_ref(command);
    write_access access;
    help_entry& entry = catalogue()[ref.name];
    entry.owner = ref.owner;
    entry.name = ref.name;
    entry.text = text;
}

bool cmddb::integrate_plugin(plugins::plugin_interface* plugin)
{
    if (plugin == nullptr) {
        return false;
    }
    // Ask the plug-in before the lock is taken: its code must not run under the tables' lock.
    const QString owner = plugin->identifier();
    if (owner.isEmpty()) {
        return false;  // its commands would take the ids of built-in ones
    }
    const QList<command_def> defs = plugin->commands();
    const QList<help_entry> entries = plugin->help_entries();

    write_access access;
    registration& added = registrations()[owner];
    for (const command_def& def : defs) {
        if (register_command(owner, def, access.tree(), access.commands(), added)) {
            added.top_words.append(def.word);
        }
    }
    for (const help_entry& entry : entries) {
        const QString key = join_ident(entry);
        catalogue().insert(key, entry);
        help_deliverers().insert(key, owner);
    }
    return true;
}

bool cmddb::remove_plugin(plugins::plugin_interface* plugin)
{
    if (plugin == nullptr) {
        return false;
    }
    const QString owner = plugin->identifier();
    write_access access;
    const registration added = registrations().take(owner);
    for (const QString& word : added.top_words) {
        access.tree().remove(word);
    }
    for (const cmd_id& id : added.ids) {
        access.commands().remove(id);
    }
    for (auto it = help_deliverers().begin(); it != help_deliverers().end();) {
        if (it.value() == owner) {
            catalogue().remove(it.key());
            it = help_deliverers().erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

void cmddb::retranslate(plugins::plugin_interface* plugin)
{
    if (plugin == nullptr) {
        set_help_text(caps, tr("Print software capabilities"));
        set_help_text(clear, tr("Clear output"));
        set_help_text(clear_devices, tr("Clear device list"));
        set_help_text(scan_devices, tr("Scan for devices"));
        set_help_text(version, tr("Print software version"));
        return;
    }
    QList<std::pair<QString, QString>> texts;
    for (const help_entry& entry : plugin->help_entries()) {
        texts.append({join_ident(entry), plugin->help_text(entry)});
    }
    write_access access;
    for (const auto& [key, text] : texts) {
        auto it = catalogue().find(key);
        if (it != catalogue().end()) {
            it->text = text;
        }
    }
}

}  // namespace scripting
