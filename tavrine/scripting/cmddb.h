// The vocabulary of the command language: the flat table (argument description of every
// command by id) and the command tree (the dotted words a user types, down to ids).
// Threads: the tables are changed on the GUI thread (build, plug-in commands) and read by the
// command processor's thread; every access goes through read_access or write_access, which
// hold one process-wide lock, so readers never see a half-changed table and never copy it.
#pragma once

#include "scripting/cmd_id.h"

#include <QCoreApplication>
#include <QList>
#include <QMap>
#include <QReadWriteLock>
#include <QString>

namespace plugins {
class plugin_interface;
}

namespace scripting {

class cmddb {
    Q_DECLARE_TR_FUNCTIONS(scripting::cmddb)

public:
    enum param_kind : int {
        file_name = 0,
        host = 1,
        identifier = 2,
        line = 3,
        list = 4,
        password = 5,
        port = 6,
        subnet = 7,
        type = 8,
        url = 9,
        user = 10,
        value = 11,
    };

    struct param {
        param_kind kind = value;
        bool required = true;
    };

    struct command {
        int min_args = 0;
        int max_args = 0;  // -1: no upper bound
        QList<param> params;
        int path_args = 0;
        QString name;
    };

    struct node;
    using tree_level = QMap<QString, node>;
    struct node {
        cmd_id id;
        tree_level children;
        bool hidden = false;
    };

    using flat_table = QMap<cmd_id, command>;

    // One command as a plug-in defines it; only the id's value is used, 0 makes a group.
    struct command_def {
        cmd_id id;
        cmddb::command command;
        QString word;
        QList<command_def> subcommands;
    };

    // One named action of the help catalogue: built-in ones are keyed by their flat name,
    // plug-in ones by join_ident of owner and name.
    struct help_entry : action_ref {
        QString text;
    };
    using help_catalogue = QMap<QString, help_entry>;

    // Holds the tables' lock for reading for as long as it lives; the references it gives stay
    // valid and unchanged until then. Re-entrant on one thread.
    class read_access {
    public:
        read_access();
        ~read_access();
        read_access(const read_access&) = delete;
        read_access& operator=(const read_access&) = delete;

        const flat_table& commands() const;
        const tree_level& tree() const;
    };

    // Holds the lock for writing: for building the tables and for adding or removing the
    // commands of a plug-in.
    class write_access {
    public:
        write_access();
        ~write_access();
        write_access(const write_access&) = delete;
        write_access& operator=(const write_access&) = delete;

        flat_table& commands();
        tree_level& tree();
    };

    // The help catalogue, under the same lock as the tables (cmddb_plugins.cpp).
    static help_catalogue help_texts();
    static action_ref builtin_help_ref(int command);
    // Sets the text of the entry keyed by the command's flat name, creating the entry.
    static void set_help_text(int command, const QString& text);

    // Plug-in commands and help entries (GUI thread). Registration never replaces a node that
    // is there; removal takes out exactly the nodes, flat entries and help entries that the
    // plug-in's registration added, so a built-in group it shadowed stays.
    static bool integrate_plugin(plugins::plugin_interface* plugin);
    static bool remove_plugin(plugins::plugin_interface* plugin);
    // Null: the built-in entries' texts; a plug-in: the texts of its entries in the catalogue.
    static void retranslate(plugins::plugin_interface* plugin);

    // Fills the flat table, the command tree and the built-in help catalogue (empty texts),
    // replacing what they held and forgetting every plug-in's registration.
    static void build();

    // The flat name of the id's entry; empty when the table has none.
    static QString name_of(const cmd_id& id);
    // The first id in table order whose flat name is exactly the text; the no-command id when
    // none is.
    static cmd_id find_id(const QString& name);
    // The label the processor shows for an argument kind (translated in its context).
    static QString label_of(param_kind kind);

private:
    // Part of build, under its write access: the five built-in help entries, no plug-in.
    static void reset_plugin_tables(write_access& access);
};

}  // namespace scripting
