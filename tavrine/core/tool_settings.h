// What commands, menus and the window's slots read and change of the program's settings and
// folders: single values, the store itself where a whole group is read or written at once, and
// the files the program keeps (packs, scripts, plug-ins). The start-up, which opens them,
// implements it. GUI thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

class settings_store;

class tool_settings {
public:
    // The store, for what reads or writes a whole group of values (the menus' options, the
    // autorun list, the scripting API).
    virtual settings_store& settings() = 0;
    virtual bool has_setting(const QString& key) const = 0;
    virtual QVariant setting(const QString& key, const QVariant& fallback = QVariant()) const = 0;
    virtual void change_setting(const QString& key, const QVariant& value) = 0;

    // The firmware packs found on this computer (without the cache file when without_cache).
    virtual QStringList pack_files(bool without_cache) const = 0;
    // A script's file as the autorun list names it, resolved against the program's folders.
    virtual QString script_file_path(const QString& path) const = 0;
    virtual QString plugins_dir() const = 0;
    // The program runs from its own folder, not installed.
    virtual bool portable() const = 0;

protected:
    ~tool_settings() = default;
};
