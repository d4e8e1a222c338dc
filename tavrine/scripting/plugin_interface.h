// The interface a plug-in's root object implements, declared to Qt's plug-in system under the
// id below. Plug-ins are built against this header alone: everything they hand back is a plain
// value of the command table's header. GUI thread only.
#pragma once

#include "scripting/cmd_id.h"
#include "scripting/cmddb.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtPlugin>

namespace plugins {

// The scripting API handed to a plug-in's initialize; the scripting API object implements it.
class sapi_interface;

// The interface version of this build; a plug-in loads when its version is above 2.
constexpr unsigned interface_version = 3;

class plugin_interface {
public:
    virtual ~plugin_interface() = default;

    virtual unsigned version() const = 0;
    // Called once, after the plug-in's commands and help entries are registered; the pointer
    // stays valid until the program ends. True: the plug-in is ready.
    virtual bool initialize(sapi_interface* api) = 0;
    // "en_US" or "ru_RU"; before registration and after every change of the language.
    virtual void set_language(const QString& locale) = 0;
    // Unique among the loaded plug-ins; the owner of everything the plug-in contributes.
    virtual QString identifier() const = 0;
    virtual QList<scripting::cmddb::command_def> commands() const = 0;
    virtual QList<scripting::cmddb::help_entry> help_entries() const = 0;
    virtual QString help_text(const scripting::cmddb::help_entry& entry) const = 0;
    virtual bool run_action(const scripting::action_ref& action) = 0;
    virtual bool execute(const scripting::cmd_id& command, const QStringList& args,
                         const QMap<QString, QString>& params) = 0;

protected:
    // For the plug-in's own use (for instance its commands by name); the tool never reads it.
    struct command_text {
        scripting::cmd_id id;
        QString text;
    };
    QMap<QString, command_text> commands_by_key_;
};

// Fixed answers for the tool's own functions; abstract, because it leaves version open.
class core_functions : public plugin_interface {
public:
    bool initialize(sapi_interface*) override { return true; }
    void set_language(const QString&) override { }
    QString identifier() const override { return QStringLiteral("Core functions"); }
    QList<scripting::cmddb::command_def> commands() const override { return {}; }
    QList<scripting::cmddb::help_entry> help_entries() const override { return {}; }
    QString help_text(const scripting::cmddb::help_entry&) const override { return {}; }
    bool run_action(const scripting::action_ref&) override { return true; }
    bool execute(const scripting::cmd_id&, const QStringList&, const QMap<QString, QString>&) override { return true; }
};

}  // namespace plugins

#define TAVRINE_PLUGIN_INTERFACE_ID "ru.morvik.services.tq.plugins.interface"
Q_DECLARE_INTERFACE(plugins::plugin_interface, TAVRINE_PLUGIN_INTERFACE_ID)
