// The Lua runtime: one Lua 5.3 state for the whole run with the standard libraries and the
// global table "tavrine", and a thread that runs one loaded chunk at a time. Load and start
// from the GUI thread; the chunk and the table's functions run on the runtime's own thread,
// and the signals are emitted there (receivers on other threads get them queued).
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>

struct lua_State;

class lua_runtime : public QThread {
    Q_OBJECT
public:
    // What the functions of the table call; bound by the core to the scripting API. They run on
    // the runtime's thread and may throw a QString, which ends the chunk with that text.
    struct sapi_bindings {
        std::function<QMap<QString, QVariant>()> caps;
        std::function<QString()> version;
        std::function<bool(const QUrl&, const QString&)> download_file;
        std::function<QString(const QUrl&)> url_text;
        std::function<QStringList()> pack_list;
        std::function<std::uint64_t()> devices_scan;
        std::function<std::uint64_t(const QString&)> devices_import;
        std::function<std::uint64_t(const QString&, bool)> devices_export;

        void assign(const sapi_bindings& other) { *this = other; }
    };

    // A function of the table: its C name and how many Lua arguments it needs at least.
    struct function_entry {
        QString name;
        std::int64_t min_args = 0;
    };

    lua_runtime();
    ~lua_runtime() override;
    lua_runtime(const lua_runtime&) = delete;
    lua_runtime& operator=(const lua_runtime&) = delete;

    // Set while no chunk runs.
    sapi_bindings bindings;

    // Creates the state and the table "tavrine" once; true when a state exists.
    bool init();
    bool is_initialized() const { return state_ != nullptr; }
    // Compile a chunk and leave it for start. Source text only: precompiled chunks are refused,
    // because Lua does not check their byte code. False also while a chunk runs, and without a
    // state.
    bool load_file(const QString& path);
    bool load_string(const QString& code);
    // Runs the loaded chunk on the runtime's thread; false without a state, without a loaded
    // chunk, or while a chunk runs.
    bool start();
    // A chunk runs (from start until it has ended, just before its completed signal).
    bool is_running() const { return busy_.load(); }

    // The table of the nine functions, keyed by their C function's address.
    static const QMap<const void*, function_entry>& function_table();

signals:
    void started();
    void completed(bool success);
    void error(const QString& message);
    void log(const QString& message);

protected:
    void run() override;

private:
    bool finish_load(int status);

    lua_State* state_ = nullptr;
    bool loaded_ = false;
    std::atomic<bool> busy_{false};
};
