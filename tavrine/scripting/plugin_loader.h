// Loads the plug-ins of the "plugins" folder, checks their interface version and the uniqueness
// of their identifiers, and keeps one record per file. It never unloads a library: instances
// belong to Qt's plug-in system and live until the program ends. GUI thread only.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

namespace plugins {

class plugin_interface;

class loader : public QObject {
    Q_OBJECT

public:
    enum status_code : int {
        unloaded = 0,
        found = 1,  // not a loadable Qt plug-in
        failed = 2,  // the root object does not implement the interface
        incompatible = 3,  // interface version 2 or lower
        duplicate = 4,  // another plug-in has the identifier
        loaded = 5,
        ready = 6,
    };

    struct record {
        bool built_in = false;
        plugin_interface* instance = nullptr;
        QString identifier;
        QString file;
        int status = unloaded;
    };

    struct entry {
        QString identifier;
        QString file;
        int status = unloaded;
    };

    loader();

    // Loads every file of the folder with the platform's shared-library suffix; returns how
    // many loaded.
    int load_folder(const QString& folder);
    // The plug-in's identifier, empty on failure (each failure is reported with its status).
    QString load_file(const QString& path);

    QString resolve(const QString& name) const;
    int status(const QString& name) const;
    plugin_interface* instance(const QString& name) const;
    void mark_ready(const QString& identifier);
    // Forgets the record (the caller removes the plug-in's commands first); false for a name
    // that resolves to nothing or a built-in record.
    bool unload(const QString& name);
    QList<entry> list(bool loaded_only) const;
    static QString status_text(int code);
    void register_builtin(const QString& identifier, plugin_interface* plugin);

signals:
    void message(const QString& text);

private:
    QString refuse(const QString& path, int code, plugin_interface* instance, const QString& reason);

    QMap<QString, record> records_;
    QMap<QString, QString> identifiers_;
};

}  // namespace plugins
