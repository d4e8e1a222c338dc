/*
 * Expands one static list of built-in commands into two lookup structures: a table keyed by
 * command id and a tree keyed by the words of each dotted path. build() fills both as locals, then
 * installs them under the write lock and has the plug-in side reset. Code elsewhere reaches the
 * shared tables through the access objects, which lock in their constructor and unlock in their
 * destructor. name_of and find_id take the read lock themselves, while label_of touches no table.
 */
#include "scripting/cmddb.h"

#include "scripting/commands.h"

#include <QStringList>

namespace scripting {

namespace {

// A function-local static is constructed on the first call, so the lock is ready even if another
// static initializer asks for it.
QReadWriteLock& table_lock()
{
    // Recursive: a reader may look up a name while it holds the lock for a walk of the tree.
    static QReadWriteLock lock(QReadWriteLock::Recursive);
    return lock;
}

cmddb::flat_table& flat()
{
    static cmddb::flat_table table;
    return table;
}

// Holds the first words of all paths; deeper words hang off each node's children.
cmddb::tree_level& top_level()
{
    static cmddb::tree_level level;
    return level;
}

using P = cmddb::param;
constexpr bool req = true;
constexpr bool opt = false;

// One row of the built-in list, in the form build() expands. In each row the number of required
// params equals min_args, and where max_args is bounded the params list has exactly max_args
// entries. With max_args -1 the list describes only the leading arguments: add_task takes 2 or
// more and names two. path_args is 1 exactly in the rows whose path ends in "*". Keep these
// relations when adding a row.
struct builtin {
    int value;
    const char* name;
    // Words joined by "."; an empty word (a child that takes any word) is written as "*".
    // Several paths for one command are separated by "|".
    const char* paths;
    int min_args;
    int max_args;
    QList<P> params;
    int path_args;
    bool hidden;
};

const QList<builtin>& builtins()
{
    // Each value must occur once, because build() inserts by id and a second row would replace the
    // first one's table entry. A path must also be unique, since a later row would take over the
    // node's id. One path may extend another: "aliases" is a command and also the parent of
    // "aliases.remove".
    static const QList<builtin> table = {
        {add_device,
         "add_device",
         "devices.add",
         1,
         4,
         {{cmddb::host, req}, {cmddb::port, opt}, {cmddb::user, opt}, {cmddb::password, opt}},
         0,
         false},
        {add_task, "add_task", "task.add", 2, -1, {{cmddb::identifier, req}, {cmddb::type, req}}, 0, false},
        {aliases, "aliases", "aliases", 0, 0, {}, 0, false},
        {apply_pack, "apply_pack", "pack.apply", 1, -1, {{cmddb::identifier, req}, {cmddb::list, opt}}, 0, false},
        {assign_addresses,
         "assign_addresses,",
         "devices.assign_addresses",
         2,
         2,
         {{cmddb::value, req}, {cmddb::value, req}},
         0,
         false},
        {attach_event, "attach_event", "events.attach", 1, -1, {{cmddb::identifier, req}}, 0, false},
        {caps, "caps", "caps", 0, 0, {}, 0, false},
        {change_device_ip,
         "change_device_ip",
         "devices.change_ip",
         2,
         3,
         {{cmddb::identifier, req}, {cmddb::host, req}, {cmddb::subnet, opt}},
         0,
         false},
        {check_devices, "check_devices", "devices.check", 2, -1, {{cmddb::type, req}, {cmddb::list, req}}, 0, false},
        {clear, "clear", "clean|clear", 0, 0, {}, 0, false},
        {clear_devices, "clear_devices", "devices.clear", 0, 0, {}, 0, false},
        {clear_log, "clear_log", "display.log.clear", 0, 0, {}, 0, false},
        {console_mono_font, "console_mono_font", "display.console.font.mono", 1, 1, {{cmddb::value, req}}, 0, false},
        {delete_variable, "delete_variable", "vars.delete", 1, 1, {{cmddb::identifier, req}}, 0, false},
        {describe_pack, "describe_pack", "pack.describe", 1, 1, {{cmddb::identifier, req}}, 0, false},
        {detach_event, "detach_event", "events.detach", 1, -1, {{cmddb::identifier, req}}, 0, false},
        {disable_client, "disable_client", "client.disable", 0, 0, {}, 0, false},
        {display_columns, "display_columns", "display.columns", 1, -1, {{cmddb::list, req}}, 0, false},
        {download_file, "download_file", "download_file", 2, 2, {{cmddb::url, req}, {cmddb::file_name, req}}, 0, false},
        {dump_task, "dump_task", "task.dump", 1, 1, {{cmddb::identifier, req}}, 0, false},
        {echo, "echo", "echo", 1, 1, {{cmddb::value, req}}, 0, false},
        {enable_client, "enable_client", "client.enable", 0, 0, {}, 0, false},
        {exit, "exit", "exit", 0, 0, {}, 0, false},
        {export_devices, "export_devices", "devices.export", 1, 1, {{cmddb::file_name, req}}, 0, false},
        {fix_devices, "fix_devices", "devices.fix", 0, 0, {}, 0, true},
        {import_devices, "import_devices", "devices.import", 1, 1, {{cmddb::file_name, req}}, 0, false},
        {limit_tasks, "limit_tasks", "task.limit", 1, 1, {{cmddb::value, req}}, 0, false},
        {list_attached_events, "list_attached_events", "events.list", 0, 0, {}, 0, false},
        {list_packs, "list_packs", "pack.list", 0, 0, {}, 0, false},
        {list_plugins, "list_plugins", "plugins.list", 0, 0, {}, 0, false},
        {list_tasks, "list_tasks", "task.list", 0, 0, {}, 0, false},
        {log, "log", "log", 1, 1, {{cmddb::line, req}}, 0, false},
        {log_filters, "log_filters", "display.log.filters.get", 0, 0, {}, 0, false},
        {macro_delete, "macro_delete", "macro.delete", 1, 1, {{cmddb::identifier, req}}, 0, false},
        {macro_list, "macro_list", "macro.list", 0, 0, {}, 0, false},
        {macro_record, "macro_record", "macro.record", 1, 1, {{cmddb::identifier, req}}, 0, false},
        {macro_run, "macro_run", "macro.run", 1, 1, {{cmddb::identifier, req}}, 0, false},
        {macro_show, "macro_show", "macro.show", 1, 1, {{cmddb::identifier, req}}, 0, false},
        {macro_stop, "macro_stop", "macro.stop", 0, 0, {}, 0, false},
        {network_get, "network_get", "network.get", 1, 1, {{cmddb::url, req}}, 0, true},
        {network_post, "network_post", "network.post", 1, 2, {{cmddb::url, req}, {cmddb::value, opt}}, 0, true},
        {notify_beep, "notify_beep", "notify.beep", 2, -1, {{cmddb::value, req}, {cmddb::value, req}}, 0, false},
        {notify_sound, "notify_sound", "notify.sound", 1, 1, {{cmddb::file_name, req}}, 0, false},
        {play_video, "play_video", "play", 1, 1, {{cmddb::url, req}}, 0, true},
        {plugin_load, "plugin_load", "plugins.load", 1, 1, {{cmddb::file_name, req}}, 0, false},
        {plugin_unload, "plugin_unload", "plugins.unload", 1, 1, {{cmddb::identifier, req}}, 0, false},
        {print, "print", "print", 1, -1, {{cmddb::value, req}}, 0, false},
        {reboot_device, "reboot_device", "devices.reboot", 1, 1, {{cmddb::identifier, req}}, 0, false},
        {register_devices, "register_devices", "devices.register", 1, -1, {{cmddb::identifier, req}}, 0, true},
        {remove_alias, "remove_alias", "aliases.remove", 1, 1, {{cmddb::identifier, req}}, 0, false},
        {reset_columns, "reset_columns", "display.columns.reset", 0, 0, {}, 0, false},
        {reset_device_configuration,
         "reset_device_configuration",
         "devices.reset_configuration",
         1,
         1,
         {{cmddb::identifier, req}},
         0,
         false},
        {run_lua_script, "run_lua_script", "script.lua.run", 1, 1, {{cmddb::file_name, req}}, 0, false},
        {run_task, "run_task", "task.run", 1, 1, {{cmddb::identifier, req}}, 0, false},
        {runline_lua_script, "runline_lua_script", "script.lua.runline", 1, 1, {{cmddb::line, req}}, 0, false},
        {scan_devices, "scan_devices", "devices.scan", 0, 1, {{cmddb::value, opt}}, 0, false},
        {set_log_filters, "set_log_filters", "display.log.filters.set", 0, -1, {}, 0, false},
        {settings_get,
         "settings_get",
         "settings.get.*",
         1,
         2,
         {{cmddb::identifier, req}, {cmddb::value, opt}},
         1,
         true},
        {settings_set,
         "settings_set",
         "settings.set.*",
         2,
         2,
         {{cmddb::identifier, req}, {cmddb::value, req}},
         1,
         true},
        {sleep, "sleep", "sleep", 1, 1, {{cmddb::value, req}}, 0, false},
        {stop, "stop", "stop", 0, 0, {}, 0, false},
        {toggle_log_display, "toggle_log_display", "display.log.toggle", 1, 1, {{cmddb::value, req}}, 0, false},
        {toggle_menu, "toggle_menu", "display.menu.*", 2, 2, {{cmddb::identifier, req}, {cmddb::value, req}}, 1, true},
        {toolbar, "toolbar", "display.toolbar.*", 2, 2, {{cmddb::identifier, req}, {cmddb::value, req}}, 1, true},
        {url_contents, "url_contents", "url_contents", 1, 1, {{cmddb::url, req}}, 0, false},
        {vars, "vars", "vars", 0, 0, {}, 0, false},
        {version, "version", "version", 0, 0, {}, 0, false},
        {view_image, "view_image", "view_image", 1, 1, {{cmddb::url, req}}, 0, true},
    };
    return table;
}

// Group nodes that are left out of the "?" listing.
const char* const hidden_groups[] = {"display", "network"};

// Splits a dotted path into tree keys: "settings.get.*" becomes "settings", "get" and an empty
// word.
QStringList path_words(const QString& path)
{
    QStringList words = path.split(QLatin1Char('.'));
    for (QString& word : words) {
        if (word == QLatin1String("*")) {
            word.clear();
        }
    }
    return words;
}

}  // namespace

// Waits while another thread holds the write lock. Nested objects on one thread are fine, as each
// constructor's lock is matched by one unlock in the destructor.
cmddb::read_access::read_access()
{
    table_lock().lockForRead();
}

cmddb::read_access::~read_access()
{
    table_lock().unlock();
}

// flat() is private to this file, so outside code needs a live access object to get this
// reference.
const cmddb::flat_table& cmddb::read_access::commands() const
{
    return flat();
}

const cmddb::tree_level& cmddb::read_access::tree() const
{
    return top_level();
}

// Must not be created on a thread that already holds a read_access, nor the other way round: Qt's
// recursive mode does not convert one kind of lock into the other, so the thread would wait for
// itself.
cmddb::write_access::write_access()
{
    table_lock().lockForWrite();
}

cmddb::write_access::~write_access()
{
    table_lock().unlock();
}

// Whoever inserts or removes a command here must make the matching change in tree(), since the
// tree stores only ids and name_of gives an empty name for an id without an entry.
cmddb::flat_table& cmddb::write_access::commands()
{
    return flat();
}

cmddb::tree_level& cmddb::write_access::tree()
{
    return top_level();
}

void cmddb::build()
{
    // Built outside the lock, so readers are held up only for the two assignments at the end and
    // see either the old contents or the new.
    flat_table table;
    tree_level top;
    for (const builtin& entry : builtins()) {
        const cmd_id id = cmd_id::make(entry.value);
        table.insert(
            id,
            command{entry.min_args, entry.max_args, entry.params, entry.path_args, QString::fromLatin1(entry.name)});
        // Each alternative gets its own node with the same id: "clean|clear" makes two top-level
        // words for one command, but only one table entry, named "clear".
        for (const QString& path : QString::fromLatin1(entry.paths).split(QLatin1Char('|'))) {
            tree_level* level = &top;
            // split() yields at least one word even for an empty path, so target is set before it
            // is dereferenced below.
            node* target = nullptr;
            for (const QString& word : path_words(path)) {
                // operator[] creates the node only when it is missing, so "devices.add" and
                // "devices.check" share one "devices" node. The pointers stay valid during the
                // walk because only the children of the latest node are changed.
                target = &(*level)[word];  // a group node until a command claims it
                level = &target->children;
            }
            // Only the last word's node receives the id. For "display.columns.reset" that is
            // "reset"; the "columns" node keeps the id that its own row gives it, whichever row
            // comes first.
            target->id = id;
            // Applies to the last word alone, so the groups above it stay visible unless the loop
            // below hides them.
            target->hidden = entry.hidden;
        }
    }
    // Runs after the rows so that the groups exist; operator[] would otherwise add a word that has
    // neither a command nor children.
    for (const char* group : hidden_groups) {
        top[QString::fromLatin1(group)].hidden = true;
    }

    // Held to the end of the function, so nothing called from here on may take the tables' lock
    // again, which rules out name_of and find_id.
    write_access access;
    access.commands() = table;
    access.tree() = top;
    // Has to follow the assignments, because it reads command names from the new table for the
    // built-in help entries. It also forgets all plug-in registrations, so plug-ins must be
    // integrated after build(), not before.
    reset_plugin_tables(access);
}

// Returns a copy of the string, which stays usable once the lock is released. Must not be called
// under a write_access on the same thread.
QString cmddb::name_of(const cmd_id& id)
{
    read_access access;
    return access.commands().value(id).name;
}

cmd_id cmddb::find_id(const QString& name)
{
    read_access access;
    const flat_table& table = access.commands();
    // The table is ordered by id, so a name needs a linear scan. It compares flat names, not typed
    // words: "clear" is found, "clean" is not. The comparison is case-sensitive.
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (it.value().name == name) {
            return it.key();
        }
    }
    return {};
}

// Names the "cmd_processor" context explicitly, because tr() would look the texts up under this
// class's own context. A new param_kind needs its own case here, or its label comes out empty.
QString cmddb::label_of(param_kind kind)
{
    switch (kind) {
    case file_name:
        return QCoreApplication::translate("cmd_processor", "file name");
    case host:
        return QCoreApplication::translate("cmd_processor", "host");
    case identifier:
        return QCoreApplication::translate("cmd_processor", "identifier");
    case line:
        return QCoreApplication::translate("cmd_processor", "line");
    case list:
        return QCoreApplication::translate("cmd_processor", "list");
    case password:
        return QCoreApplication::translate("cmd_processor", "password");
    case port:
        return QCoreApplication::translate("cmd_processor", "port");
    case subnet:
        return QCoreApplication::translate("cmd_processor", "subnet");
    case type:
        return QCoreApplication::translate("cmd_processor", "type");
    case url:
        return QCoreApplication::translate("cmd_processor", "URL");
    case user:
        return QCoreApplication::translate("cmd_processor", "user");
    case value:
        return QCoreApplication::translate("cmd_processor", "value");
    }
    // Reached only by a number outside the enumerators, cast to param_kind.
    return {};
}

}  // namespace scripting
