// The scripts that run at start-up: a run list worked off through the core's runner until the
// first refusal, and the stored list of entries in the settings group "Autorun". Plain object,
// GUI thread.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class settings_store;

namespace scripting {

class autorun {
public:
    struct entry {
        QString path;
        bool enabled = false;
        bool lua = false;

        bool operator==(const entry& other) const
        {
            return path == other.path && enabled == other.enabled && lua == other.lua;
        }
    };

    using runner = std::function<bool(const QString& path)>;

    explicit autorun(runner run);
    virtual ~autorun();

    void add(const QStringList& paths);
    // Runs the list in order; false at the first script the runner refuses, the rest do not run.
    bool run();

    static QList<entry> load_entries(settings_store& settings);
    static void save_entries(settings_store& settings, const QList<entry>& entries);
    // Entries as path;enabled;lua joined by ";;". A path that holds ";" (or starts with a
    // double quote) is written in double quotes with inner quotes doubled, so it comes back
    // whole; every other path is written as it is.
    static QString format_entries(const QList<entry>& entries);
    static QList<entry> parse_entries(const QString& text);

private:
    runner runner_;
    QStringList paths_;
};

}  // namespace scripting
