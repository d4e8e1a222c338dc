// The tool's settings ("tq.config", INI): the user's own file over an optional site-wide file
// that an administrator keeps for every user of an installed tool. The user's file holds only
// what the user changed, so a site default changed later still reaches every user who left it
// alone; what the user removes of the site's entries is recorded there as removed, so that it
// stays removed. It stands where a QSettings stood and keeps its names; like a QSettings, one
// object is used by one thread at a time (the GUI thread).
//
// Changes are kept here until they are saved: soon after they are made (from the event loop),
// on sync() and when the store goes. A save happens only when the file's disk and the process's
// file-size limit have room for the whole file, as Qt writes it whole and would otherwise leave
// a file cut short behind; a save that fails leaves the file as it was.
#pragma once

#include "model/program/file_failure.h"

#include <QMap>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class settings_store {
public:
    // user_path: the file written (Qt saves it whole through a temporary file and a lock, and
    // merges what another instance saved meanwhile). site_path: read only; empty for none.
    explicit settings_store(const QString& user_path, const QString& site_path = QString());
    // Saves what is left unsaved; a failure then is not reported.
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

    // The user's value, else the site's, else fallback; fallback too for an entry the user
    // removed.
    QVariant value(const QString& key, const QVariant& fallback = QVariant()) const;
    // Stored in the user's file, except a value the user already reads from the site file for a
    // key the user's file does not hold: nothing changed, and storing it would pin today's site
    // default for good. A key the user's file holds keeps being stored, also at the site's value;
    // one the user removed and now sets to the site's value follows the site again.
    void setValue(const QString& key, const QVariant& value);
    bool contains(const QString& key) const;
    // Removes the key and every key under it (every key of the current group for an empty key)
    // from the user's file; those the site's file gives are recorded there as removed.
    void remove(const QString& key);
    void beginGroup(const QString& prefix);
    void endGroup();
    QString group() const { return user_.group(); }
    // The keys of both files, each once, without the removed ones.
    QStringList childKeys() const;
    QStringList childGroups() const;
    QStringList allKeys() const;
    // Saves what changed; false with save_failure() when it could not be saved (it is tried
    // again at the next save).
    bool sync();
    QSettings::Status status() const { return save_failure_.isEmpty() ? QSettings::NoError : QSettings::AccessError; }
    const QString& fileName() const { return user_path_; }
    // Why the last save failed, in the system's words; empty after one that succeeded.
    const QString& save_failure() const { return save_failure_; }
    // Called with save_failure() the first time a save fails, and not again.
    void on_first_save_failure(std::function<void(const QString& cause)> tell) { tell_failure_ = std::move(tell); }

private:
    // A change not yet saved, by the key's full path: a value, the user's value removed, or the
    // site's entry recorded as removed (an invalid value, which the file keeps as such).
    struct change {
        bool removed = false;
        QVariant value;
    };
    enum class user_state { none, held, removed };

    QString full_key(const QString& key) const;
    // What the user's side holds for the key (unsaved changes first); held fills value.
    user_state state_of(const QString& key, QVariant* value = nullptr) const;
    // The keys under the current group that the user's side holds, and those it records as
    // removed.
    void user_keys(QStringList& held, QStringList& removed) const;
    void change_later(const QString& key, const change& c);
    // Why the file's disk or the file-size limit has no room for the file with the unsaved
    // changes; empty when it has.
    QString room_problem() const;
    // Why the user's file could not be written, as the system says it.
    QString write_problem() const;
    void failed(const QString& cause);

    file_failure user_failure_;
    // The user's file is there but cannot be read: it is neither read (Qt would take it as empty,
    // and opening a FIFO would hold the program for ever) nor written over.
    bool user_unread_;
    QString user_path_;
    QSettings user_;
    QString site_path_;
    file_failure site_failure_;
    std::unique_ptr<QSettings> site_;
    QString site_problem_;
    QMap<QString, change> unsaved_;
    bool save_planned_ = false;
    QString save_failure_;
    std::function<void(const QString&)> tell_failure_;
};
