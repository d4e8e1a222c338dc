// The Lua runtime: one Lua 5.3 state for the whole run with the standard libraries and the
// global table "tavrine", and a thread that runs one loaded chunk at a time. Load, start and
// stop from the GUI thread; the chunk and the table's functions run on the runtime's own
// thread, and the signals are emitted there (receivers on other threads get them queued).
// A script may do what the command language may (the tool's functions, files), but it cannot
// start programs, load native code or byte code, read the environment or end the process:
// those parts of the standard libraries are taken out (see the README). Its file functions keep
// away from the running system's files (/proc, /sys, /dev and devices anywhere), and it sets no
// finalizer (__gc), which Lua would run where the stop cannot reach it.
#pragma once

#include <QMap>
#include <QMutex>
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

    // How many Lua instructions run between two looks at the stop request.
    static constexpr int stop_check_instructions = 1000;

    lua_runtime();
    // Stops a chunk that still runs (stop) and waits for it. Destroy a runtime only when no
    // chunk runs or stop returned true.
    ~lua_runtime() override;
    lua_runtime(const lua_runtime&) = delete;
    lua_runtime& operator=(const lua_runtime&) = delete;

    // Set while no chunk runs.
    sapi_bindings bindings;

    // Creates the state and the table "tavrine" once; true when a state exists.
    bool init();
    bool is_initialized() const { return state_ != nullptr; }
    // Compile a chunk and leave it for start. Source text only: precompiled chunks are refused,
    // because Lua does not check their byte code, and a file must be a regular file of at
    // most max_script_bytes. False also while a chunk runs, and without a state; load_error
    // then says why.
    bool load_file(const QString& path);
    bool load_string(const QString& code);
    QString load_error() const { return load_error_; }
    // Runs the loaded chunk on the runtime's thread; false without a state, without a loaded
    // chunk, or while a chunk runs.
    bool start();
    // A chunk runs (from start until it has ended, just before its completed signal).
    bool is_running() const { return busy_.load(); }

    // Ends the running chunk at its next Lua instruction, also one that catches the error and
    // goes on, and one in the message handler of an xpcall (which is not called once the stop
    // is under way); a chunk inside a C function ends when the call returns (the tool's own
    // network and scan operations give up at once). Nothing starts afterwards. Any thread.
    void request_stop() { stop_.store(true); }
    bool stop_requested() const { return stop_.load(); }
    // request_stop, then waits up to wait_ms for the chunk to end while serving the calls it
    // makes to the GUI thread. False when it did not end (it is blocked in a C function): the
    // runtime is then abandoned, no function of the table calls its binding any more, and the
    // owner must leave the object alone, as its thread still runs. GUI thread.
    bool stop(int wait_ms);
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
    friend class lua_binding_call;

    bool finish_load(int status);

    lua_State* state_ = nullptr;
    bool loaded_ = false;
    QString load_error_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> stop_{false};
    // A binding call under way on the runtime's thread, and whether the runtime was abandoned;
    // guarded by gate_mutex_, so that no binding is called once the owner may go.
    QMutex gate_mutex_;
    bool in_binding_ = false;
    bool abandoned_ = false;
};
