// The tool's settings ("tq.config", INI): the user's own file over an optional site-wide file
// that an administrator keeps for every user of an installed tool. The user's file holds only
// what the user changed, so a site default changed later still reaches every user who left it
// alone. It stands where a QSettings stood and keeps its names; like a QSettings, one object is
// used by one thread at a time (the GUI thread).
#pragma once

#include "model/program/file_failure.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class settings_store {
public:
    // user_path: the file written (Qt saves it whole through a temporary file and a lock, and
    // merges what another instance saved meanwhile). site_path: read only; empty for none.
    explicit settings_store(const QString& user_path, const QString& site_path = QString());
    ~settings_store();
    settings_store(const settings_store&) = delete;
    settings_store& operator=(const settings_store&) = delete;

    // Why a site file that was named could not be used (unreadable or not an INI file, and then
    // the built-in defaults hold), in the interface language of the moment; empty when it is
    // used or none was named.
    QString site_problem() const;
    const QString& site_file_name() const { return site_path_; }
    // Why the user's file, which is there, could not be read (a folder, a link loop, no
    // permission), in the interface language of the moment; empty when it was read or is not made
    // yet.
    QString user_problem() const;

    // The user's value, else the site's, else fallback.
    QVariant value(const QString& key, const QVariant& fallback = QVariant()) const;
    // Stored in the user's file, except a value the user already reads from the site file for a
    // key the user's file does not hold: nothing changed, and storing it would pin today's site
    // default for good. A key the user's file holds keeps being stored, also at the site's value.
    void setValue(const QString& key, const QVariant& value);
    bool contains(const QString& key) const;
    // From the user's file only: the site's value, if any, is read again.
    void remove(const QString& key);
    void beginGroup(const QString& prefix);
    void endGroup();
    QString group() const { return user_.group(); }
    // The keys of both files, each once.
    QStringList childKeys() const;
    QStringList childGroups() const;
    QStringList allKeys() const;
    void sync();
    QSettings::Status status() const { return user_.status(); }
    QString fileName() const { return user_.fileName(); }

private:
    file_failure user_failure_;
    QSettings user_;
    QString site_path_;
    file_failure site_failure_;
    std::unique_ptr<QSettings> site_;
    QString site_problem_;
};
