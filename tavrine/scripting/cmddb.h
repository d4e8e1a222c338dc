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

    // Fills the flat table and the command tree with the built-in commands, replacing what
    // they held.
    static void build();

    // The flat name of the id's entry; empty when the table has none.
    static QString name_of(const cmd_id& id);
    // The first id in table order whose flat name is exactly the text; the no-command id when
    // none is.
    static cmd_id find_id(const QString& name);
    // The label the processor shows for an argument kind (translated in its context).
    static QString label_of(param_kind kind);
};

}  // namespace scripting
